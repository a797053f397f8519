#pragma once

#include <atomic>

#include "audio/AudioBuffer.h"

class MixedWAVRecorder;
class RealtimePipeline;
class TimelineManager;

// What happens to every buffer of a recording's two streams once it has arrived: its stream's count, the shared
// sample clock, the stream's live pipeline, its level, the microphone's diagnostics, and its samples to the
// recorders. A buffer's recorder writes are one queued call to the writer thread, where all three recorders
// live: so each recorder receives each stream's samples in capture order.
//
// Thread rule: handleMicBuffer() runs on the microphone's capture thread, handleMeetingBuffer() on the
// playback-stream source's thread, one buffer at a time each. The engine sets the pipelines and the remote flag
// on the GUI thread before capture begins and clears them only after it has ended; they are atomics so a buffer
// in flight reads them whole. The levels and counts may be read from any thread.
class CaptureBufferRouter
{
public:
    CaptureBufferRouter(
        TimelineManager& timeline, MixedWAVRecorder& mixed, MixedWAVRecorder& local, MixedWAVRecorder& remote);

    /// Counts and frame totals back to 0, for a new recording.
    void reset();
    void setPipelines(RealtimePipeline* mic, RealtimePipeline* meeting);
    /// Whether the microphone is captured in this recording: then it alone moves the sample clock.
    void setMicDrivesClock(bool on) { m_micDrivesClock.store(on); }
    /// Whether the meeting audio also goes to the remote recorder.
    void setRecordsRemote(bool on) { m_recordsRemote.store(on); }

    /// One microphone buffer (16 kHz mono float).
    void handleMicBuffer(const AudioBuffer& buffer);
    /// One buffer of the mixed meeting-audio stream.
    void handleMeetingBuffer(const AudioBuffer& buffer);

    /// 3 x RMS of channel 0, at most 1; 0 for an empty buffer.
    static float level(const AudioBuffer& buffer);

    float micLevel() const { return m_micLevel.load(std::memory_order_relaxed); }
    float meetingLevel() const { return m_meetingLevel.load(std::memory_order_relaxed); }
    qint64 micBufferCount() const { return m_micBufferCount.load(); }
    qint64 meetingBufferCount() const { return m_meetingBufferCount.load(); }
    /// Microphone frames handled since reset(): what paces the meeting-audio stream.
    qint64 micFrames() const { return m_micFrames.load(std::memory_order_acquire); }

private:
    void logMicDiagnostics(qint64 count, qsizetype frames, float level, double time) const;

    TimelineManager& m_timeline;
    MixedWAVRecorder& m_mixed;
    MixedWAVRecorder& m_local;
    MixedWAVRecorder& m_remote;
    std::atomic<RealtimePipeline*> m_micPipeline { nullptr };
    std::atomic<RealtimePipeline*> m_meetingPipeline { nullptr };
    std::atomic<bool> m_recordsRemote { false };
    std::atomic<bool> m_micDrivesClock { false };
    std::atomic<qint64> m_micBufferCount { 0 };
    std::atomic<qint64> m_meetingBufferCount { 0 };
    std::atomic<qint64> m_micFrames { 0 };
    std::atomic<float> m_micLevel { 0 };
    std::atomic<float> m_meetingLevel { 0 };
};

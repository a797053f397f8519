#pragma once

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <QList>

#include "SampleRate.h"
#include "transcript/TaggedSegment.h"

// The windows of the windowed live diarization: a stream's samples collected and diarized 10 s at a time, each
// window starting 5 s after the one before. Consecutive windows share 5 s; each stretch of audio is handed over
// once, by the first window that diarizes it: later windows hand over only what lies past the end of the last
// window handed over, with segments cut at that boundary.
//
// Thread rule: a plain value; used by one thread at a time (the diarization manager's worker).
class DiarizationWindows
{
public:
    static constexpr qsizetype windowLength = 10 * kStreamSampleRate;
    static constexpr qsizetype windowStep = 5 * kStreamSampleRate;
    static constexpr double sampleRate = kStreamSampleRate;

    /// Diarizes one window that starts at the given stream time: its segments on the stream's timeline, or none
    /// when the window failed.
    using Diarize = std::function<std::optional<QList<TaggedSegment>>(std::span<const float> window, double start)>;
    /// Receives the segments one window hands over, never an empty list.
    using HandOver = std::function<void(QList<TaggedSegment> segments)>;

    /// Starts a recording: nothing buffered, and the next buffer's start time becomes the windows' time base.
    void reset();
    /// Ends a recording: the buffered samples are dropped; the time base stays until the next reset().
    void clear();

    /// Adds one buffer and runs every window it completes, in order. Only the first buffer's start time is
    /// used: later buffers are taken as contiguous.
    void append(std::span<const float> samples, double startTime, const Diarize& diarize, const HandOver& handOver);

    /// Stream time of the first buffered sample.
    double bufferStartTime() const { return m_bufferStartTime; }
    qsizetype bufferedSamples() const { return qsizetype(m_sampleBuffer.size()); }

private:
    std::vector<float> m_sampleBuffer;
    double m_bufferStartTime = 0;
    bool m_isFirstChunk = true;
    double m_lastEmittedTime = 0;
    bool m_isFirstDiarChunk = true;
};

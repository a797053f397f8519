/*
 * Takes each captured buffer through two stages. On the capture thread it is counted, stamped with
 * the shared timeline's time, handed to its live pipeline if one is set, and measured for level.
 * Its samples are then converted and queued to the recorders' thread, so file writing never holds
 * up capture. The two streams meet only in the timeline and the mixed recorder; their counts,
 * levels and pipelines are separate atomics.
 */
#include "recording/CaptureBufferRouter.h"

#include <algorithm>
#include <cmath>

#include <QMetaObject>

#include "audio/MeetingAudioConverter.h"
#include "base/LogStore.h"
#include "live/RealtimePipeline.h"
#include "live/TimelineManager.h"
#include "recording/MixedWAVRecorder.h"

CaptureBufferRouter::CaptureBufferRouter(
    TimelineManager& timeline, MixedWAVRecorder& mixed, MixedWAVRecorder& local, MixedWAVRecorder& remote)
    : m_timeline(timeline)
    , m_mixed(mixed)
    , m_local(local)
    , m_remote(remote)
{ }

// Levels, pipelines and both flags keep their values. With the count back at 0, the next
// microphone buffer is number 1 and logs the first-buffer message again.
void CaptureBufferRouter::reset()
{
    m_micBufferCount.store(0);
    m_meetingBufferCount.store(0);
    m_micFrames.store(0, std::memory_order_release);
}

// The pipelines are not owned. A null one skips live processing for its stream, while levels and
// recording go on.
void CaptureBufferRouter::setPipelines(RealtimePipeline* mic, RealtimePipeline* meeting)
{
    m_micPipeline.store(mic);
    m_meetingPipeline.store(meeting);
}

void CaptureBufferRouter::handleMicBuffer(const AudioBuffer& buffer)
{
    const qint64 count = m_micBufferCount.fetch_add(1) + 1;
    // Read before the clock advances, so the pipeline gets the time at which this buffer starts,
    // not ends.
    const double time = m_timeline.currentAudioTime();
    m_timeline.advance(std::uint32_t(buffer.frameLength()));
    m_micFrames.fetch_add(buffer.frameLength(), std::memory_order_release);
    if (RealtimePipeline* pipeline = m_micPipeline.load())
        pipeline->processBuffer(buffer, time);
    const float micLevel = level(buffer);
    m_micLevel.store(micLevel, std::memory_order_relaxed);
    logMicDiagnostics(count, buffer.frameLength(), micLevel, time);

    QList<float> samples = MeetingAudioConverter::toFloatArray(buffer);
    if (samples.isEmpty())
        return;
    MixedWAVRecorder* mixed = &m_mixed;
    MixedWAVRecorder* local = &m_local;
    // The queued call owns its samples, so the capture buffer may be reused at once. It runs on
    // the thread of `mixed`; `local` must outlive it too.
    QMetaObject::invokeMethod(
        mixed,
        [mixed, local, samples = std::move(samples)] {
            mixed->writeMicSamples(samples);
            local->writeSamples(samples);
        },
        Qt::QueuedConnection);
}

void CaptureBufferRouter::handleMeetingBuffer(const AudioBuffer& buffer)
{
    m_meetingBufferCount.fetch_add(1);
    const double time = m_timeline.currentAudioTime();
    // With both streams advancing the clock, time would run about twice as fast, so meeting audio
    // moves it only when the microphone does not.
    if (!m_micDrivesClock.load())
        m_timeline.advance(std::uint32_t(buffer.frameLength()));
    if (RealtimePipeline* pipeline = m_meetingPipeline.load())
        pipeline->processBuffer(buffer, time);
    m_meetingLevel.store(level(buffer), std::memory_order_relaxed);

    // The mixed meeting-audio stream is made in the recorders' format already.
    QList<float> samples = MeetingAudioConverter::toFloatArray(buffer);
    if (samples.isEmpty())
        return;
    MixedWAVRecorder* mixed = &m_mixed;
    // Decided as the buffer arrives: a later change of the flag leaves writes already queued as
    // they are.
    MixedWAVRecorder* remote = m_recordsRemote.load() ? &m_remote : nullptr;
    QMetaObject::invokeMethod(
        mixed,
        [mixed, remote, samples = std::move(samples)] {
            mixed->writeMeetingSamples(samples);
            if (remote)
                remote->writeSamples(samples);
        },
        Qt::QueuedConnection);
}

float CaptureBufferRouter::level(const AudioBuffer& buffer)
{
    const qsizetype frames = buffer.frameLength();
    if (frames == 0)
        return 0;
    const int channels = std::max(1, buffer.format().channels);
    double sum = 0;
    if (buffer.format().sampleFormat == SampleFormat::Float32) {
        const QList<float>& s = buffer.floatSamples();
        for (qsizetype i = 0; i < frames; ++i) {
            // Samples are interleaved, so the stride picks channel 0: indexes 0, 2, 4 for stereo.
            const double v = s[i * channels];
            sum += v * v;
        }
    } else {
        const QList<qint16>& s = buffer.int16Samples();
        for (qsizetype i = 0; i < frames; ++i) {
            const double v = double(s[i * channels]) / 32768.0;
            sum += v * v;
        }
    }
    const double rms = std::sqrt(sum / double(frames));
    // An RMS of 0.2 gives 0.6; from one third upwards the level stays at 1.
    return float(std::min(1.0, 3.0 * rms));
}

void CaptureBufferRouter::logMicDiagnostics(qint64 count, qsizetype frames, float level, double time) const
{
    LogStore& log = LogStore::shared();
    if (count == 1) {
        log.log(QStringLiteral("First mic buffer received (frames: %1, level: %2)")
                    .arg(frames)
                    .arg(QString::asprintf("%.4f", double(level))),
            LogStore::Category::Audio, LogStore::Level::Info);
    } else if (count % 250 == 0) {
        log.log(QStringLiteral("Mic buffer #%1 (level: %2, time: %3s)")
                    .arg(count)
                    .arg(QString::asprintf("%.4f", double(level)), QString::asprintf("%.1f", time)),
            LogStore::Category::Audio, LogStore::Level::Debug);
    }
    // Checked apart from the messages above, so buffer 250 can log both. The first check falls on
    // buffer 100, as 50 is excluded, then on every 50th.
    if (count > 50 && count % 50 == 0 && level < 0.0001f) {
        log.log(QStringLiteral("Mic level near zero at buffer #%1 (level: %2). Mic may have stopped providing audio.")
                    .arg(count)
                    .arg(QString::asprintf("%.6f", double(level))),
            LogStore::Category::Audio, LogStore::Level::Warning);
    }
}

/*
 * Turns separate playback streams into one run of buffers for the router. attach() opens a capture
 * for each newly matched stream, onBuffer() adds what arrives to the mixer at the position `pace`
 * gives, and tick() hands on the part that is due, captures or not. They share m_captures, keyed
 * by stream index: attach() fills it, onFinished() and stop() empty it, and updateWarning()
 * derives the warning from it. start() has to come first, since attach() does nothing until
 * m_running is set.
 */
#include "recording/MeetingAudioCapture.h"

#include <cmath>
#include <utility>

#include "audio/MeetingAudioConverter.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "base/Logging.h"
#include "recording/CaptureBufferRouter.h"

namespace
{
// Below this a capture's sample is silence (about -80 dBFS).
constexpr float kSilenceLevel = 0.0001f;
} // namespace

// The silence limit is kept in frames, to compare with counted audio: 10000 ms at 16 kHz is 160000
// frames, if the clock leaves the interval unscaled.
MeetingAudioCapture::MeetingAudioCapture(PlaybackStreamSource& source, QList<MeetingApplication> applications,
    CaptureBufferRouter& router, std::function<qint64()> pace, const Clock& clock)
    : m_source(source)
    , m_applications(std::move(applications))
    , m_router(router)
    , m_pace(std::move(pace))
    , m_silenceWarningFrames(clock.timerInterval(kSilenceWarningAfter).count() * kStreamSampleRate / 1000)
    , m_tick(this)
    , m_relist(this)
{
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &MeetingAudioCapture::tick);
    // Starting a running timer restarts it, so several captures ending close together lead to one
    // new listing, after the last of them.
    m_relist.setSingleShot(true);
    m_relist.setInterval(kRelistDelayMs);
    connect(&m_relist, &QTimer::timeout, this, &MeetingAudioCapture::attach);
}

// Covers destruction without stop(): the captures end, but the rest of the stream is not handed
// on. After stop() there is nothing left to do here.
MeetingAudioCapture::~MeetingAudioCapture()
{
    if (m_running)
        m_source.setWatchingNewStreams(false);
    for (auto& [index, capture] : m_captures) {
        if (capture.stream)
            m_source.stopCapture(capture.stream);
    }
}

void MeetingAudioCapture::start()
{
    m_running = true;
    m_capturedAnyStream = false;
    // Position 0 is the start of the recording: the stream begins with the silence before the first capture.
    m_mixer.reset(0);
    // Watching and connecting come before the first listing, so a stream that appears in between
    // is not missed.
    m_source.setWatchingNewStreams(true);
    connect(&m_source, &PlaybackStreamSource::playbackStreamsChanged, this, &MeetingAudioCapture::attach);
    attach();
    m_tick.start();
}

void MeetingAudioCapture::stop(std::optional<qint64> end)
{
    // value_or() evaluates its argument, so m_pace() is called even when `end` is given.
    const qint64 last = end.value_or(m_pace());
    m_running = false;
    m_tick.stop();
    m_relist.stop();
    disconnect(&m_source, nullptr, this, nullptr);
    m_source.setWatchingNewStreams(false);
    for (auto& [index, capture] : m_captures) {
        if (capture.stream) {
            // Disconnected before it is stopped: a `finished` signal arriving during the stop
            // would make onFinished() erase from the map this loop walks.
            disconnect(capture.stream, nullptr, this, nullptr);
            m_source.stopCapture(capture.stream);
        }
    }
    m_captures.clear();
    // The stream ends where the recording ends, also when nothing played at the end.
    const QList<float> rest = m_mixer.flush(last);
    if (!rest.isEmpty())
        m_router.handleMeetingBuffer(AudioBuffer(MeetingAudioConverter::targetFormat(), rest));
}

void MeetingAudioCapture::setApplications(QList<MeetingApplication> applications)
{
    m_applications = std::move(applications);
    attach();
}

// The first match in list order wins. The pointer leads into m_applications and is valid until
// setApplications() replaces the list.
const MeetingApplication* MeetingAudioCapture::applicationOf(const PlaybackStreamInfo& stream) const
{
    for (const MeetingApplication& application : m_applications) {
        if (application.matches(stream))
            return &application;
    }
    return nullptr;
}

// May run at any time and repeatedly: a stream already captured just gets its flags refreshed.
void MeetingAudioCapture::attach()
{
    if (!m_running)
        return;
    for (const PlaybackStreamInfo& info : m_source.listPlaybackStreams()) {
        const MeetingApplication* application = applicationOf(info);
        if (!application)
            continue;
        auto known = m_captures.find(info.index);
        if (known != m_captures.end()) {
            known->second.corked = info.corked;
            known->second.muted = info.muted;
            continue;
        }
        auto started = m_source.startCapture(info.index, MeetingAudioConverter::targetFormat());
        // A stream that fails to start gets no entry, so the next listing tries it again.
        if (!started) {
            LogStore::shared().log(QStringLiteral("Cannot capture the audio of %1: %2")
                                       .arg(application->applicationName, started.error().description()),
                LogStore::Category::Audio, LogStore::Level::Warning);
            continue;
        }
        AudioBufferStream* stream = started.value();
        const quint32 index = info.index;
        // The entry is made before the signals are connected, because onBuffer() ignores an index
        // it does not find.
        m_captures[index] = Capture { stream, application->applicationName, info.corked, info.muted, 0 };
        m_capturedAnyStream = true;
        connect(stream, &AudioBufferStream::bufferReceived, this,
            [this, index](const AudioBuffer& buffer) { onBuffer(index, buffer); });
        connect(stream, &AudioBufferStream::finished, this, [this, index] { onFinished(index); });
        qCInfo(lcAudio) << "Capturing playback stream" << index << "of" << application->applicationName;
    }
    updateWarning();
}

void MeetingAudioCapture::onBuffer(quint32 index, const AudioBuffer& buffer)
{
    auto found = m_captures.find(index);
    if (found == m_captures.end())
        return;
    const QList<float>& samples = buffer.floatSamples();
    const auto inFrames = [](std::chrono::steady_clock::time_point time) {
        const std::chrono::duration<double> since = time.time_since_epoch();
        return qint64(std::llround(since.count() * kStreamSampleRate));
    };
    std::optional<qint64> capturedAt;
    std::optional<qint64> nowAt;
    // Both times are set or neither; without them the mixer places the fragment by its predecessor
    // or by the present.
    if (const auto time = buffer.captureTime()) {
        capturedAt = inFrames(*time);
        nowAt = inFrames(std::chrono::steady_clock::now());
    }
    const qint64 moved = m_mixer.add(index, samples, m_pace(), capturedAt, nowAt);

    Capture& capture = found->second;
    // Its place in the stream was written already (the capture paused, or its audio came late on a busy machine):
    // the audio goes on after that much silence.
    if (moved > 0)
        LogStore::shared().log(
            QStringLiteral("Meeting audio of %1 came after its place in the stream: moved %2 ms later")
                .arg(capture.application)
                .arg(moved * 1000 / kStreamSampleRate),
            LogStore::Category::Audio, LogStore::Level::Info);
    bool silent = true;
    for (float sample : samples) {
        if (std::abs(sample) >= kSilenceLevel) {
            silent = false;
            break;
        }
    }
    const qint64 before = capture.silentFrames;
    // Counts silence in a row: one audible sample or a paused stream sets it back to 0. With
    // 320-frame buffers the limit of 160000 is reached at the 500th.
    capture.silentFrames = silent && !capture.corked ? capture.silentFrames + buffer.frameLength() : 0;
    // The warning is worked out again when the count crosses the limit in either direction, not
    // for each buffer.
    if ((before >= m_silenceWarningFrames) != (capture.silentFrames >= m_silenceWarningFrames))
        updateWarning();
}

void MeetingAudioCapture::onFinished(quint32 index)
{
    m_captures.erase(index);
    // The mixer forgets the track too, so a later capture under the same index is placed as a new
    // one.
    m_mixer.removeCapture(index);
    // Listed again before the warning tells of no capture: a stream moved to other speakers comes back at once.
    if (m_running)
        m_relist.start();
    updateWarning();
}

void MeetingAudioCapture::tick()
{
    // The amount follows the position, not the tick count, so a late tick catches up. Starting
    // from 0 with an allowance of 2400 frames, nothing is due up to position 2400, and at 2720 the
    // first 320 frames are.
    const QList<float> due = m_mixer.take(m_pace());
    if (!due.isEmpty())
        m_router.handleMeetingBuffer(AudioBuffer(MeetingAudioConverter::targetFormat(), due));
}

void MeetingAudioCapture::updateWarning()
{
    QString warning;
    // While a new listing is pending the warning is held back; the timer is no longer active when
    // it fires, so attach() then reports what is still missing.
    if (m_running && m_captures.empty() && !m_relist.isActive())
        warning
            = QStringLiteral("No meeting audio found: only the microphone is recorded until a meeting app plays sound");
    // The first capture in index order with a problem gives the text, and muted goes before
    // silent, as it explains the silence.
    for (const auto& [index, capture] : m_captures) {
        if (capture.muted) {
            warning = QStringLiteral("%1 is muted: its meeting audio records silence").arg(capture.application);
            break;
        }
        if (capture.silentFrames >= m_silenceWarningFrames) {
            warning
                = QStringLiteral("%1 is playing but its meeting audio captures only silence").arg(capture.application);
            break;
        }
    }
    // Unchanged text ends here, so repeated calls neither log nor emit again. A cleared warning is
    // emitted as an empty string but not logged.
    if (warning == m_warning)
        return;
    m_warning = warning;
    if (!warning.isEmpty())
        LogStore::shared().log(warning, LogStore::Category::Audio, LogStore::Level::Warning);
    emit warningChanged(warning);
}

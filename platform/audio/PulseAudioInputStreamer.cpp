/*
 * Keeps one consumer stream of mono float audio running while the captures behind it come and go.
 * start() settles on a device and opens a PulseCaptureStream that writes into a new
 * AudioBufferStream. If the server ends that capture, followVanishedDevice() notes where its audio
 * stopped, and resumeCapture() tries for another, repeated by the m_retry timer, while fillGap()
 * adds silence. A set m_gapFilledUntil marks a stream without a capture. start(), selectDevice()
 * and stop() go through haltCapture(), which finishes the consumer's stream.
 */
#include "PulseAudioInputStreamer.h"

#include <algorithm>
#include <chrono>

#include "base/Logging.h"
#include "detail/ServerFailure.h"

namespace
{

using Kind = AudioInputStreamerError::Kind;

using audio::detail::failure;

// The uid is the name that sourceByName() and the capture options later take. A source without a
// name gets its index as text, so index 7 becomes "7".
AudioDevice deviceFrom(const SourceInfo& source, const QString& fallbackName)
{
    return { source.index, source.description.isEmpty() ? fallbackName : source.description,
        source.name.isEmpty() ? QString::number(source.index) : source.name, source.channels };
}

QList<AudioDevice> inputDevicesOf(const QList<SourceInfo>& sources)
{
    QList<AudioDevice> devices;
    for (const SourceInfo& source : sources) {
        // A monitor records what an output plays: it is no input device.
        if (!source.isMonitor && source.channels >= 1)
            devices.append(deviceFrom(source, QStringLiteral("Unknown Device")));
    }
    return devices;
}

} // namespace

// Signals are connected before the first attempt to connect, so none emitted meanwhile is missed.
// A failure here is not final: start() and selectDevice() try again through ensureServer().
PulseAudioInputStreamer::PulseAudioInputStreamer(QObject* parent)
    : AudioInputStreamer(parent)
    , m_context(new PulseAudioContext(this))
    , m_retry(this)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &PulseAudioInputStreamer::resumeCapture);
    // The new list is asked for without waiting: the owner's thread (often the GUI's) never waits for it.
    connect(m_context, &PulseAudioContext::devicesChanged, m_context, &PulseAudioContext::requestSources);
    connect(m_context, &PulseAudioContext::sourcesListed, this,
        [this](const QList<SourceInfo>& sources) { emit devicesChanged(inputDevicesOf(sources)); });
    if (const int error = m_context->ensureConnected()) {
        qCCritical(lcAudioInputStreamer, "Failed to connect to the sound server: PulseAudio error %d (%s)", error,
            pa_strerror(error));
        return;
    }
    qCInfo(lcAudioInputStreamer, "Connected to the sound server");
}

PulseAudioInputStreamer::~PulseAudioInputStreamer()
{
    // The context is a child, deleted by the QObject base destructor after this body. Closing a
    // capture needs the context's main-loop lock, so it has to happen here.
    stop();
}

// A server that was not there (or restarted) is tried again; a desktop's sound server comes and goes.
bool PulseAudioInputStreamer::ensureServer()
{
    if (m_context->isReady())
        return true;
    if (const int error = m_context->ensureConnected()) {
        qCCritical(lcAudioInputStreamer, "Failed to connect to the sound server: PulseAudio error %d (%s)", error,
            pa_strerror(error));
        return false;
    }
    return true;
}

// The capture may be the sender of the signal being handled: it is closed now and deleted later.
void PulseAudioInputStreamer::retireCapture()
{
    if (!m_capture)
        return;
    // close() delivers the last audio and may emit moved() while doing so, and that handler reads
    // m_capture. The pointer is therefore cleared last, and the signals are disconnected only
    // after the close.
    m_capture->close();
    m_capture->disconnect(this);
    m_capture->deleteLater();
    m_capture = nullptr;
}

// Returns null with the PulseAudio error in `error`. Signals are connected only once open() has
// succeeded, so a capture that failed has no receiver here and can be deleted at once.
PulseCaptureStream* PulseAudioInputStreamer::openCapture(
    const PulseCaptureStream::Options& options, AudioBufferStream* stream, int& error)
{
    auto* capture = new PulseCaptureStream(*m_context, options, stream, this);
    error = capture->open();
    if (error) {
        delete capture;
        return nullptr;
    }
    connect(capture, &PulseCaptureStream::ended, this, &PulseAudioInputStreamer::followVanishedDevice);
    connect(capture, &PulseCaptureStream::moved, this, [this] {
        qCInfo(lcAudioInputStreamer, "Capture moved by the server to %s", qUtf8Printable(m_capture->deviceName()));
    });
    return capture;
}

// Ends the capture and the consumer's stream, and resets the retry state; callers need not check
// whether anything runs. The order counts: the capture's last audio goes in first, then the
// silence still owed, and only then finish().
void PulseAudioInputStreamer::haltCapture()
{
    retireCapture();
    m_retry.stop();
    // Stopped while no capture ran: the stream still reaches the present.
    if (m_gapFilledUntil && m_stream)
        fillGap(std::chrono::steady_clock::now());
    m_gapFilledUntil.reset();
    m_retryDelay = kRetryFirst;
    if (m_interrupted) {
        m_interrupted = false;
        emit captureInterrupted(false);
    }
    m_isRunning = false;
    if (m_stream) {
        AudioBufferStream* stream = m_stream;
        m_stream.clear();
        stream->finish();
        stream->deleteLater();
    }
}

// Makes the device current but starts no capture: a running one is halted, and the caller has to
// call start() again. If the lookup fails, the former device stays current and the next start()
// negotiates for it anew.
Expected<void, AudioInputStreamerError> PulseAudioInputStreamer::selectDevice(const AudioDevice& device)
{
    haltCapture();
    m_isInitialized = false;
    if (!ensureServer())
        return failure(Kind::AudioUnitNotInitialized);
    const auto source = m_context->sourceByName(device.uid);
    if (!source)
        return failure(Kind::DeviceSelectionFailed, source.error());
    if (!*source)
        return failure(Kind::DeviceSelectionFailed, PA_ERR_NOENTITY);
    m_currentDevice = device;
    qCInfo(lcAudioInputStreamer, "Selected input device: %s (ID: %u, channels: %ld)", qUtf8Printable(device.name),
        device.audioDeviceID, long(device.inputChannels));
    return negotiateFormat();
}

// Sets nothing on the server: it checks that the current device still exists, logs its format and
// marks the streamer initialized. The conversion is requested later, by the format start() puts in
// the options. m_currentDevice must be set.
Expected<void, AudioInputStreamerError> PulseAudioInputStreamer::negotiateFormat()
{
    const auto answer = m_context->sourceByName(m_currentDevice->uid);
    if (!answer)
        return failure(Kind::FormatNegotiationFailed, answer.error());
    const std::optional<SourceInfo>& source = *answer;
    if (!source)
        return failure(Kind::FormatNegotiationFailed, PA_ERR_NOENTITY);
    qCInfo(lcAudioInputStreamer, "Device native format: %f Hz, %u ch, formatID: %u", source->sampleRate,
        unsigned(source->channels), unsigned(source->sampleFormat));
    qCInfo(lcAudioInputStreamer, "Format negotiated: device %fHz/%uch -> output %fHz/1ch (resampler: %s)",
        source->sampleRate, unsigned(source->channels), m_requestedSampleRate,
        source->sampleRate != m_requestedSampleRate ? "true" : "false");
    m_isInitialized = true;
    return {};
}

Expected<AudioBufferStream*, AudioInputStreamerError> PulseAudioInputStreamer::start(double sampleRate)
{
    // Comes before haltCapture(), so when the server cannot be reached an existing stream is left
    // as it was.
    if (!ensureServer())
        return failure(Kind::AudioUnitNotInitialized);
    haltCapture();
    if (m_requestedSampleRate != sampleRate)
        m_isInitialized = false;
    m_requestedSampleRate = sampleRate;
    if (!m_currentDevice) {
        const auto answer = queryDefaultInput();
        if (!answer)
            return failure(Kind::StartFailed, answer.error());
        const std::optional<AudioDevice>& device = *answer;
        if (!device)
            return failure(Kind::NoInputDeviceAvailable);
        if (auto selected = selectDevice(*device); !selected)
            return makeUnexpected(selected.error());
    }
    if (!m_isInitialized) {
        if (auto negotiated = negotiateFormat(); !negotiated)
            return makeUnexpected(negotiated.error());
    }

    auto* stream = new AudioBufferStream(this);
    PulseCaptureStream::Options options;
    options.device = m_currentDevice->uid;
    options.format = { sampleRate, 1, SampleFormat::Float32 };
    int error = 0;
    m_capture = openCapture(options, stream, error);
    if (!m_capture) {
        delete stream;
        return failure(Kind::StartFailed, error);
    }
    m_stream = stream;
    m_isRunning = true;
    qCInfo(lcAudioInputStreamer, "AudioInputStreamer started (sampleRate: %f, device: %s)", sampleRate,
        qUtf8Printable(m_currentDevice ? m_currentDevice->name : QStringLiteral("unknown")));
    return stream;
}

// The server ended the capture instead of moving it: go on recording from the default input, into the same
// consumer stream. Where none opens (the server went away with it, or no input is left), the stream goes on with
// silence until one does.
void PulseAudioInputStreamer::followVanishedDevice()
{
    if (!m_capture || !m_stream)
        return;
    // These values are read before the old capture is retired. An empty device name selects the
    // server's default source. The gap starts where the recorded audio ended, not now: if that was
    // at 5.00 s and this runs at 5.08 s, 80 ms of silence are already owed.
    m_resumeOptions = m_capture->options();
    m_resumeOptions.device.clear();
    m_resumeOptions.startsAt.reset();
    m_gapStart = m_capture->endedAt().value_or(std::chrono::steady_clock::now());
    m_gapFilledUntil = m_gapStart;
    m_retryDelay = kRetryFirst;
    // Retiring delivers what the old capture still held, so that audio enters the stream ahead of
    // the silence.
    retireCapture();
    resumeCapture();
}

void PulseAudioInputStreamer::resumeCapture()
{
    if (!m_stream || !m_gapFilledUntil)
        return;
    // Quietly: the first failure is logged below, not every try.
    int error = m_context->isReady() ? 0 : m_context->ensureConnected();
    // The new capture covers the time from now on (with silence where its source is slow to deliver); the time
    // without one goes into the stream as silence, ahead of anything the new capture delivers.
    const auto openedAt = std::chrono::steady_clock::now();
    m_resumeOptions.startsAt = openedAt;
    m_capture = error == 0 ? openCapture(m_resumeOptions, m_stream, error) : nullptr;
    // On success the silence stops at openedAt, because the new capture accounts for the time
    // spent opening it. On failure nothing else covers that time, so it is filled too.
    fillGap(m_capture ? openedAt : std::chrono::steady_clock::now());
    if (!m_capture) {
        if (!m_interrupted) {
            qCWarning(lcAudioInputStreamer,
                "Capture ended: no input can be recorded (PulseAudio error %d); "
                "silence stands in until capture can be reopened",
                error);
            m_interrupted = true;
            emit captureInterrupted(true);
        }
        // The waits double up to the limit: 100, 200, 400, 800, then 1000 ms for each further try.
        m_retry.start(m_retryDelay);
        m_retryDelay = std::min(m_retryDelay * 2, kRetryLast);
        return;
    }
    const std::chrono::duration<double> gap = *m_gapFilledUntil - m_gapStart;
    m_gapFilledUntil.reset();
    m_retryDelay = kRetryFirst;
    qCWarning(lcAudioInputStreamer,
        "Capture reopened after %.0f ms without one; %lld frames of silence put in their place", 1000.0 * gap.count(),
        static_cast<long long>(gap.count() * m_resumeOptions.format.sampleRate));
    qCInfo(lcAudioInputStreamer, "Capture goes on from %s", qUtf8Printable(m_capture->deviceName()));
    if (m_interrupted) {
        m_interrupted = false;
        emit captureInterrupted(false);
    }
}

void PulseAudioInputStreamer::fillGap(std::chrono::steady_clock::time_point until)
{
    const AudioFormat& format = m_resumeOptions.format;
    const std::chrono::duration<double> gap = until - *m_gapFilledUntil;
    const auto frames = qsizetype(std::max(0.0, gap.count()) * format.sampleRate);
    if (frames <= 0)
        return;
    // Whole frames only; the remainder goes with the next piece, so the silence never drifts from the clock.
    *m_gapFilledUntil += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(double(frames) / format.sampleRate));
    m_stream->yield(AudioBuffer(format, QList<float>(frames * format.channels, 0.0f)));
}

void PulseAudioInputStreamer::stop()
{
    haltCapture();
    qCInfo(lcAudioInputStreamer, "AudioInputStreamer stopped");
}

QList<AudioDevice> PulseAudioInputStreamer::listInputDevices()
{
    QList<AudioDevice> devices;
    if (!m_context->isReady())
        return devices;
    const auto sources = m_context->sources();
    if (!sources) {
        audio::detail::logServerError(lcAudioInputStreamer(), "Listing input devices", sources.error());
        return devices;
    }
    return inputDevicesOf(*sources);
}

std::optional<AudioDevice> PulseAudioInputStreamer::defaultInputDevice()
{
    const auto answer = queryDefaultInput();
    if (!answer) {
        audio::detail::logServerError(lcAudioInputStreamer(), "Finding the default input device", answer.error());
        return std::nullopt;
    }
    return *answer;
}

// A server that is not ready, or names no default, counts as having no device rather than as an
// error. start() reports the first as NoInputDeviceAvailable and the second as StartFailed.
Expected<std::optional<AudioDevice>, int> PulseAudioInputStreamer::queryDefaultInput()
{
    if (!m_context->isReady())
        return std::optional<AudioDevice>();
    const auto server = m_context->serverInfo();
    if (!server)
        return makeUnexpected(server.error());
    if (server->defaultSourceName.isEmpty())
        return std::optional<AudioDevice>();
    const auto source = m_context->sourceByName(server->defaultSourceName);
    if (!source)
        return makeUnexpected(source.error());
    // Without a microphone the server may name an output's monitor as its default source, which
    // would record the computer's own sound.
    if (!*source || (*source)->isMonitor || (*source)->channels < 1)
        return std::optional<AudioDevice>();
    return std::optional<AudioDevice>(deviceFrom(**source, QStringLiteral("Default Input")));
}

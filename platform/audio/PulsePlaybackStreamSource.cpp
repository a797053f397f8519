/*
 * Lists the server's playback streams and captures single ones, all through one shared context
 * that is connected again when it drops. A capture request goes from stream index to sink to that
 * sink's monitor source, and ends as a pair of objects: the buffer stream handed to the caller and
 * the capture that fills it. The pair is torn down in one place, whether the caller stops it, the
 * server ends it or the source is destroyed. Beside this, a set of latency holds is matched to the
 * current outputs whenever watching, the device list or the connection changes.
 */
#include "PulsePlaybackStreamSource.h"

#include <algorithm>

#include "base/Logging.h"
#include "detail/ServerFailure.h"

using audio::detail::failure;

PulsePlaybackStreamSource::PulsePlaybackStreamSource(QObject* parent)
    : PlaybackStreamSource(parent)
    , m_context(new PulseAudioContext(this))
    , m_reconnect(this)
{
    connect(m_context, &PulseAudioContext::playbackStreamsChanged, this, &PlaybackStreamSource::playbackStreamsChanged);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &PulsePlaybackStreamSource::reconnect);
    // A failed try to connect again ends that way too: the tries already under way go on.
    connect(m_context, &PulseAudioContext::disconnected, this, [this] {
        // A retry is already pending, so its timer and its grown delay stay as they are.
        if (m_reconnect.isActive())
            return;
        qCWarning(lcAudio, "Lost the connection to the sound server; connecting again");
        // The holds ended with the connection; the new server's outputs get theirs once connected.
        m_latencyHolds.clear();
        m_reconnectDelay = kRetryFirst;
        m_reconnect.start(m_reconnectDelay);
    });
    // An output that appears while watching is held too; one that went is let go.
    connect(m_context, &PulseAudioContext::devicesChanged, this, [this] {
        if (m_watching)
            updateLatencyHolds();
    });
    // Comes after the connections above, so signals raised by this first attempt find their
    // handlers. A failure is only logged here, because later calls try again.
    ensureServer();
}

PulsePlaybackStreamSource::~PulsePlaybackStreamSource()
{
    // keys() returns a copy, so endCapture() may remove entries while the loop runs. The context
    // is a child object, deleted only by the base destructor, so the captures can still close
    // against it here.
    for (AudioBufferStream* stream : m_captures.keys())
        endCapture(stream);
}

// Calls that need the server come through here first, so one of them may restore the connection
// before the retry timer fires. The pending timer still runs reconnect(), which then finds the
// context ready and only refreshes the holds and tells the users.
int PulsePlaybackStreamSource::ensureServer()
{
    if (m_context->isReady())
        return 0;
    const int error = m_context->ensureConnected();
    if (error)
        qCWarning(
            lcAudio, "Failed to connect to the sound server: PulseAudio error %d (%s)", error, pa_strerror(error));
    return error;
}

// The streams of the new server are news for the users, also where another call connected first.
void PulsePlaybackStreamSource::reconnect()
{
    if (!m_context->isReady() && m_context->ensureConnected() != 0) {
        // The delay doubles up to the cap: 100, 200, 400, 800, then 1000 ms, as 1600 is cut to
        // kRetryLast.
        m_reconnectDelay = std::min(m_reconnectDelay * 2, kRetryLast);
        m_reconnect.start(m_reconnectDelay);
        return;
    }
    qCInfo(lcAudio, "Connected to the sound server again");
    updateLatencyHolds();
    emit playbackStreamsChanged();
}

QList<PlaybackStreamInfo> PulsePlaybackStreamSource::listPlaybackStreams()
{
    // A failure becomes an empty list, which looks the same as no streams playing; callers that
    // must tell them apart use tryListPlaybackStreams().
    return tryListPlaybackStreams().valueOr(QList<PlaybackStreamInfo>());
}

Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> PulsePlaybackStreamSource::tryListPlaybackStreams()
{
    if (const int error = ensureServer())
        return failure(AudioInputStreamerError::Kind::AudioUnitNotInitialized, error);
    auto streams = m_context->playbackStreams();
    if (!streams) {
        audio::detail::logServerError(lcAudio(), "Listing playback streams", streams.error());
        return failure(AudioInputStreamerError::Kind::StartFailed, streams.error());
    }
    return std::move(streams).value();
}

QString PulsePlaybackStreamSource::defaultSinkMonitorSource()
{
    if (ensureServer())
        return {};
    const auto server = m_context->serverInfo();
    // A failed server query passes its error on into sources, so the one check below covers both
    // queries and *server is read only when it holds a value.
    const auto sources = server ? m_context->sources() : makeUnexpected(server.error());
    if (!sources) {
        audio::detail::logServerError(lcAudio(), "Finding the default output's monitor", sources.error());
        return {};
    }
    return defaultSinkMonitorName(*server, *sources);
}

Expected<AudioBufferStream*, AudioInputStreamerError> PulsePlaybackStreamSource::startCapture(
    quint32 index, const AudioFormat& format)
{
    if (ensureServer())
        return failure(AudioInputStreamerError::Kind::AudioUnitNotInitialized);
    const auto streams = m_context->playbackStreams();
    if (!streams)
        return failure(AudioInputStreamerError::Kind::StartFailed, streams.error());
    std::optional<PlaybackStreamInfo> target;
    for (const PlaybackStreamInfo& stream : *streams) {
        if (stream.index == index)
            target = stream;
    }
    // The index comes from an earlier listing, and the stream may have ended since.
    if (!target)
        return failure(AudioInputStreamerError::Kind::StartFailed, PA_ERR_NOENTITY);
    const auto answer = m_context->sinkByIndex(target->sinkIndex);
    if (!answer)
        return failure(AudioInputStreamerError::Kind::StartFailed, answer.error());
    // Two layers: the outer one tells whether the server answered, the inner one whether the sink
    // exists.
    const std::optional<SinkInfo>& sink = *answer;
    if (!sink || sink->monitorSourceName.isEmpty())
        return failure(AudioInputStreamerError::Kind::StartFailed, PA_ERR_NOENTITY);

    PulseCaptureStream::Options options;
    options.device = sink->monitorSourceName;
    options.format = format;
    options.monitorStreamIndex = index;
    options.dontMove = true;
    auto* stream = new AudioBufferStream(this);
    auto* capture = new PulseCaptureStream(*m_context, options, stream, this);
    if (const int error = capture->open()) {
        // Nobody else has seen either object yet, so both can be deleted at once; the capture goes
        // first because it refers to the stream.
        delete capture;
        delete stream;
        return failure(AudioInputStreamerError::Kind::StartFailed, error);
    }
    connect(capture, &PulseCaptureStream::ended, this, [this, stream] { endCapture(stream); });
    // Callers know only the buffer stream, so it is the key that leads back to its capture.
    m_captures.insert(stream, capture);
    return stream;
}

void PulsePlaybackStreamSource::setWatchingNewStreams(bool watching)
{
    // While disconnected this only records the wish; reconnect() runs the update again once the
    // server is back.
    m_watching = watching;
    updateLatencyHolds();
}

void PulsePlaybackStreamSource::updateLatencyHolds()
{
    // Holds that stopped recording go first; otherwise a dead one would still match its monitor's
    // name below and keep that output from getting a new hold.
    std::erase_if(m_latencyHolds, [](const auto& hold) { return !hold->isRecording(); });
    if (!m_watching || !m_context->isReady()) {
        m_latencyHolds.clear();
        return;
    }
    const auto sources = m_context->sources();
    if (!sources) {
        audio::detail::logServerError(lcAudio(), "Listing the outputs to hold", sources.error());
        // The holds that still record are kept, and the next change of devices tries again.
        return;
    }
    for (const SourceInfo& source : *sources) {
        if (!source.isMonitor)
            continue;
        const bool held = std::any_of(m_latencyHolds.cbegin(), m_latencyHolds.cend(),
            [&source](const auto& hold) { return hold->monitorName() == source.name; });
        if (held)
            continue;
        auto hold = std::make_unique<audio::detail::SinkLatencyHold>(*m_context, source);
        // Optional: without the hold, a stream that starts on that output may lose its first block.
        if (const int error = hold->open()) {
            qCWarning(lcAudio, "Cannot hold the latency of %s: PulseAudio error %d (%s)", qUtf8Printable(source.name),
                error, pa_strerror(error));
            // The hold that failed is destroyed here and the other outputs still get theirs. As it
            // was not stored, the next update tries this output again.
            continue;
        }
        m_latencyHolds.push_back(std::move(hold));
    }
}

void PulsePlaybackStreamSource::stopCapture(AudioBufferStream* stream)
{
    endCapture(stream);
}

// Taking the entry out first makes a second call for the same stream, or one for an unknown
// stream, do nothing. close() must come before finish(), because it still delivers what the ring
// holds into the stream. Both objects are deleted later, since this can run inside the capture's
// own ended() signal; the caller's stream pointer is therefore valid only until control returns to
// the event loop.
void PulsePlaybackStreamSource::endCapture(AudioBufferStream* stream)
{
    PulseCaptureStream* capture = m_captures.take(stream);
    if (!capture)
        return;
    capture->close();
    capture->disconnect(this);
    capture->deleteLater();
    stream->finish();
    stream->deleteLater();
}

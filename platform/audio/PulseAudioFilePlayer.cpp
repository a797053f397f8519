/*
 * Plays an Opus file on a PulseAudio stream: a decoder thread fills a ring of floats, and fill()
 * moves them from there into the server's buffer. The server's write callback calls fill() and
 * wakes the decoder, which tops up the ring and calls fill() itself. Seeks, the end of the file
 * and the final drain pass between the threads as fields under the main-loop lock. play() must
 * have opened a session before the other controls do anything, and closeSession() stops the
 * decoder before it touches the stream. The end of playback reaches the owner's thread through a
 * Wakeup and reportEnd().
 */
#include "PulseAudioFilePlayer.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "PulseAudioContext.h"
#include "base/Logging.h"
#include "base/SpscRing.h"
#include "detail/Wakeup.h"
#include "meetingaudio/OpusFileReader.h"

namespace
{
constexpr int kRingMilliseconds = 500;
// Enough for a decoder thread starved for a while on a loaded machine; pause (cork) and seek (flush) act at once
// whatever it is.
constexpr int kTargetLatencyMilliseconds = 200;
// One decoder read: opusfile gives at most one packet (120 ms at most) per call anyway.
constexpr int kReadFrames = 2048;
} // namespace

// One opened file and its playback stream. The fields under "main-loop lock" are read and written only while
// holding it; the reader belongs to the decoder thread once that has started.
struct PulseAudioFilePlayer::Session
{
    Session(OpusFileReader fileReader, pa_threaded_mainloop* loop, audio::detail::Wakeup* wake)
        : reader(std::move(fileReader))
        , channels(reader.channels())
        , totalSeconds(reader.durationSeconds())
        , mainloop(loop)
        , wakeup(wake)
        , ring(size_t(OpusFileReader::kSampleRate) * size_t(reader.channels()) * kRingMilliseconds / 1000)
    { }

    void decodeLoop();
    void fill();
    void discardRing();

    // Must stay ahead of channels, totalSeconds and ring: members are built in the order of
    // declaration, and those three are computed from the reader once it has been moved in.
    OpusFileReader reader;
    const int channels;
    const double totalSeconds;
    pa_threaded_mainloop* const mainloop;
    audio::detail::Wakeup* const wakeup; // wake() only: any thread
    // Producer: the decoder thread. Consumer: whoever holds the main-loop lock (write callback or decoder).
    SpscRing<float> ring;
    pa_stream* stream = nullptr;
    std::thread decoder;
    // Atomic because reportEnd() takes it on the owner's thread without the main-loop lock.
    std::atomic<bool> ended { false };

    // Main-loop lock.
    bool quit = false;
    bool seekPending = false;
    bool decoderAtEnd = false;
    // Starts true to match PA_STREAM_START_CORKED; otherwise the first setCorked(false) would see
    // no change and the stream would stay silent.
    bool corked = true;
    // The target of the last seek, in frames for the decoder and in seconds for currentTime();
    // timeBase is the stream's clock at that moment.
    qint64 seekFrame = 0;
    double seekPoint = 0;
    pa_usec_t timeBase = 0;
    // Set while a drain is under way, which keeps fill() from asking for a second one.
    pa_operation* drain = nullptr;
};

// Decoder thread: decodes outside the lock, hands over and waits under it.
void PulseAudioFilePlayer::Session::decodeLoop()
{
    std::vector<float> chunk(size_t(kReadFrames) * size_t(channels));
    // Both count samples, not frames: `filled` is what the chunk holds, `handed` how much of it is
    // already in the ring. A stereo read of 2048 frames gives 4096; if the ring takes 1000, the
    // other 3096 wait for room.
    size_t filled = 0;
    size_t handed = 0;
    bool atEnd = false;
    for (;;) {
        std::optional<qint64> seekTo;
        {
            MainloopLock lock(mainloop);
            for (;;) {
                if (quit)
                    return;
                // Looked at before handing over anything, so samples from the old position in the
                // chunk and the ring are dropped, not played after the jump.
                if (seekPending) {
                    seekPending = false;
                    seekTo = seekFrame;
                    discardRing();
                    filled = handed = 0;
                    atEnd = false;
                    decoderAtEnd = false;
                    // Leaves the locked scope, so that the seek in the file does not hold up the
                    // main-loop thread.
                    break;
                }
                if (handed < filled) {
                    handed += ring.push(chunk.data() + handed, filled - handed, size_t(channels));
                    // The write callback may have come while the ring was empty and found nothing
                    // to give, so the decoder has to push new samples to the server itself.
                    fill();
                }
                if (handed < filled || atEnd) {
                    // Woken by the write callback (room in the ring), a seek or the end.
                    pa_threaded_mainloop_wait(mainloop);
                    continue;
                }
                break;
            }
        }
        if (seekTo) {
            if (auto seeked = reader.seek(*seekTo); !seeked)
                qCWarning(lcAudio, "Playback seek failed: %s", qUtf8Printable(seeked.error()));
            // Back to the top, where quitting or a newer seek is noticed before anything is
            // decoded.
            continue;
        }
        auto read = reader.read(chunk.data(), kReadFrames);
        if (!read)
            qCWarning(lcAudio, "Playback decoding failed: %s", qUtf8Printable(read.error()));
        if (!read || *read == 0) {
            // What was decoded still plays; then the stream drains.
            atEnd = true;
            MainloopLock lock(mainloop);
            // If a seek came in during read(), this end belongs to the old position and is not
            // announced; the next round takes up the seek and clears atEnd.
            if (!seekPending) {
                decoderAtEnd = true;
                fill();
            }
            continue;
        }
        filled = size_t(*read) * size_t(channels);
        handed = 0;
    }
}

// Under the main-loop lock (main-loop thread or decoder thread): ring to server, then the drain at the end. No
// allocation of ours.
void PulseAudioFilePlayer::Session::fill()
{
    // During a pending seek the ring may still hold samples from the old position, so nothing is
    // written until the decoder has emptied it.
    if (!stream || seekPending || pa_stream_get_state(stream) != PA_STREAM_READY)
        return;
    const size_t frameBytes = sizeof(float) * size_t(channels);
    size_t writable = pa_stream_writable_size(stream);
    while (writable >= frameBytes && ring.available() >= size_t(channels)) {
        // Cut down to whole frames so that the channels stay aligned: with 6 channels a frame is
        // 24 bytes, and 1000 writable bytes become 984.
        size_t bytes = std::min(writable, ring.available() * sizeof(float));
        bytes -= bytes % frameBytes;
        void* data = nullptr;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
            break;
        // pa_stream_begin_write() may change `bytes` to the size of the buffer it offers, so the
        // limits are applied again.
        bytes = std::min(bytes, ring.available() * sizeof(float));
        bytes -= bytes % frameBytes;
        // A write that was begun must be either written or cancelled; here not even one frame
        // fits.
        if (bytes == 0) {
            pa_stream_cancel_write(stream);
            break;
        }
        const size_t samples = ring.pop(static_cast<float*>(data), bytes / sizeof(float));
        pa_stream_write(stream, data, samples * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        writable -= samples * sizeof(float);
    }
    // The drain reports when the server has played everything it holds, so it is asked for only
    // after the last decoded sample has left the ring.
    if (decoderAtEnd && ring.available() == 0 && !drain && !ended.load())
        drain = pa_stream_drain(stream, &PulseAudioFilePlayer::drainCallback, this);
}

// Popping makes the caller the ring's consumer, so this runs under the main-loop lock, like
// fill().
void PulseAudioFilePlayer::Session::discardRing()
{
    float sink[256];
    while (ring.pop(sink, std::size(sink)) > 0) { }
}

PulseAudioFilePlayer::PulseAudioFilePlayer(QObject* parent)
    : QObject(parent)
    , m_context(new PulseAudioContext(this))
    , m_wakeup(new audio::detail::Wakeup(this))
{
    connect(m_wakeup, &audio::detail::Wakeup::woken, this, &PulseAudioFilePlayer::reportEnd);
}

PulseAudioFilePlayer::~PulseAudioFilePlayer()
{
    closeSession();
}

void PulseAudioFilePlayer::setStateHandler(StateHandler handler)
{
    m_stateHandler = std::move(handler);
}

Expected<void, QString> PulseAudioFilePlayer::play(const QString& path)
{
    // Opened before the old session is closed: a file that cannot be opened leaves the current
    // playback as it was.
    auto reader = OpusFileReader::open(path);
    if (!reader)
        return makeUnexpected(reader.error());
    // The old stream must be gone before ensureConnected(), which may replace the context it was
    // made on.
    closeSession();
    if (const int error = m_context->ensureConnected())
        return makeUnexpected(
            QStringLiteral("Cannot reach the sound server: %1").arg(QString::fromUtf8(pa_strerror(error))));

    auto session = std::make_unique<Session>(std::move(reader).value(), m_context->mainloop(), m_wakeup);
    // Held until play() returns, apart from the wait below, which gives it up while asleep. The
    // new decoder thread therefore cannot get past its first lock until m_session is set.
    MainloopLock lock(m_context->mainloop());
    const pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, uint32_t(OpusFileReader::kSampleRate),
        uint8_t(session->channels) };
    if (!pa_sample_spec_valid(&spec))
        return makeUnexpected(QStringLiteral("Cannot play a file of %1 channels").arg(session->channels));
    session->stream = pa_stream_new(m_context->context(), "Meeting recording", &spec, nullptr);
    if (!session->stream)
        return makeUnexpected(QString::fromUtf8(pa_strerror(pa_context_errno(m_context->context()))));
    pa_stream_set_state_callback(session->stream, &PulseAudioFilePlayer::stateCallback, session.get());
    pa_stream_set_write_callback(session->stream, &PulseAudioFilePlayer::writeCallback, session.get());

    pa_buffer_attr attr {};
    attr.maxlength = uint32_t(-1);
    // 200 ms, as 200,000 µs, turned into bytes for this rate and channel count. A field set to
    // uint32_t(-1) leaves the choice to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(kTargetLatencyMilliseconds * PA_USEC_PER_MSEC, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    // Started corked: play() is followed at once by the caller's seek, and the file's first moments must not
    // sound before it.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING
        | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_START_CORKED);
    bool ready = pa_stream_connect_playback(session->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
    if (ready) {
        pa_stream* stream = session->stream;
        // The wait ends on failure as well as on success, so the state is checked once more after
        // it.
        ready = m_context->waitForServer([stream] {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        }) && pa_stream_get_state(stream) == PA_STREAM_READY;
    }
    if (!ready) {
        // Read before the cleanup below can change it. Zero means libpulse reported no error, and
        // the message then gives a timeout as the cause.
        const int error = pa_context_errno(m_context->context());
        // Both callbacks point at the session, which is destroyed on return.
        pa_stream_set_state_callback(session->stream, nullptr, nullptr);
        pa_stream_set_write_callback(session->stream, nullptr, nullptr);
        pa_stream_disconnect(session->stream);
        pa_stream_unref(session->stream);
        return makeUnexpected(QStringLiteral("Cannot open a playback stream: %1")
                                  .arg(QString::fromUtf8(pa_strerror(error ? error : PA_ERR_TIMEOUT))));
    }
    // Moving the unique_ptr leaves the Session itself in place, so this pointer holds until
    // closeSession() has joined the thread.
    Session* raw = session.get();
    session->decoder = std::thread([raw] { raw->decodeLoop(); });
    m_session = std::move(session);
    // The start is queued behind the caller's current work, so a seek made right after play()
    // comes first. pause(), resume() and stop() clear the flag, and the queued call then does
    // nothing: a pause() straight after play() stays a pause.
    m_startPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_startPending) {
                m_startPending = false;
                setCorked(false);
            }
        },
        Qt::QueuedConnection);
    return {};
}

void PulseAudioFilePlayer::resume()
{
    m_startPending = false;
    setCorked(false);
}

void PulseAudioFilePlayer::pause()
{
    m_startPending = false;
    setCorked(true);
}

void PulseAudioFilePlayer::stop()
{
    m_startPending = false;
    closeSession();
}

void PulseAudioFilePlayer::setCorked(bool corked)
{
    if (!m_session)
        return;
    MainloopLock lock(m_context->mainloop());
    if (m_session->corked == corked)
        return;
    // Records what was asked for without waiting for the server, so repeated calls send no further
    // requests.
    m_session->corked = corked;
    if (pa_operation* op = pa_stream_cork(m_session->stream, corked ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(op);
}

bool PulseAudioFilePlayer::seek(double seconds)
{
    if (!m_session)
        return false;
    Session& s = *m_session;
    // Kept within the file: 75 s in a file of 60 s becomes 60, and a negative time becomes 0.
    const double target = std::clamp(seconds, 0.0, s.totalSeconds);
    MainloopLock lock(m_context->mainloop());
    // Only notes the request: the reader belongs to the decoder thread, which does the actual
    // seek. Until then the flag also stops fill() from writing old samples behind the flush.
    s.seekPending = true;
    s.seekFrame = qint64(target * OpusFileReader::kSampleRate);
    s.seekPoint = target;
    s.decoderAtEnd = false;
    s.ended = false;
    // A drain begun at the old end would otherwise finish later and report a stop after the user
    // has jumped back.
    if (s.drain) {
        pa_operation_cancel(s.drain);
        pa_operation_unref(s.drain);
        s.drain = nullptr;
    }
    // Drops what the server has already buffered, so the old position is not heard for the rest of
    // the latency.
    if (pa_operation* op = pa_stream_flush(s.stream, nullptr, nullptr))
        pa_operation_unref(op);
    pa_usec_t now = 0;
    // The stream's clock is not set back to the target, so its present value becomes the zero
    // point for currentTime().
    s.timeBase = pa_stream_get_time(s.stream, &now) == 0 ? now : 0;
    // Wakes the decoder, which may be asleep on a full ring or at the end of the file.
    pa_threaded_mainloop_signal(m_context->mainloop(), 0);
    return true;
}

std::optional<double> PulseAudioFilePlayer::currentTime() const
{
    if (!m_session)
        return std::nullopt;
    const Session& s = *m_session;
    MainloopLock lock(m_context->mainloop());
    pa_usec_t now = 0;
    double played = 0;
    // Time played since the last seek. After a seek to 30 s with timeBase 12,000,000 µs, a clock
    // of 14,500,000 µs gives 2.5 s, so the position is 32.5 s. A clock not yet past the base
    // counts as nothing played.
    if (pa_stream_get_time(s.stream, &now) == 0 && now > s.timeBase)
        played = double(now - s.timeBase) / 1e6;
    return std::min(s.seekPoint + played, s.totalSeconds);
}

std::optional<double> PulseAudioFilePlayer::totalTime() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->totalSeconds;
}

// Owner's thread: quits the decoder, then ends the stream; no callback of it runs after this.
void PulseAudioFilePlayer::closeSession()
{
    if (!m_session)
        return;
    Session& s = *m_session;
    {
        // The scope must end before join(): the decoder needs this lock to see `quit` and leave.
        MainloopLock lock(m_context->mainloop());
        s.quit = true;
        pa_threaded_mainloop_signal(m_context->mainloop(), 0);
    }
    // Once the decoder is gone, only the main-loop thread can still use the stream, and the lock
    // below keeps that out.
    if (s.decoder.joinable())
        s.decoder.join();
    {
        MainloopLock lock(m_context->mainloop());
        // Cancelled while the session still exists, because drainCallback() would be given a
        // pointer to it.
        if (s.drain) {
            pa_operation_cancel(s.drain);
            pa_operation_unref(s.drain);
            s.drain = nullptr;
        }
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_write_callback(s.stream, nullptr, nullptr);
        // After a lost connection there is nothing left to disconnect from; the reference is given
        // up either way.
        if (m_context->context() && pa_context_get_state(m_context->context()) == PA_CONTEXT_READY)
            pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
    }
    m_session.reset();
}

// Owner's thread, after a wake from the main loop: the drain finished or the stream failed.
void PulseAudioFilePlayer::reportEnd()
{
    // Taking the flag and clearing it in one step gives one report per end. A late wake does
    // nothing if the session is closed, or if seek() has cleared the flag in the meantime.
    if (m_session && m_session->ended.exchange(false) && m_stateHandler)
        m_stateHandler(PlaybackState::Stopped);
}

// Main-loop thread, lock held.
void PulseAudioFilePlayer::writeCallback(pa_stream*, size_t, void* userdata)
{
    // The size passed in is not used; fill() asks the stream how much it can take at that moment.
    auto* s = static_cast<Session*>(userdata);
    s->fill();
    // The ring may have room again, which is what the decoder waits for.
    pa_threaded_mainloop_signal(s->mainloop, 0);
}

// Main-loop thread, lock held.
void PulseAudioFilePlayer::stateCallback(pa_stream* stream, void* userdata)
{
    auto* s = static_cast<Session*>(userdata);
    // The stream failed or was ended from outside: closeSession() removes this callback before it
    // disconnects.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        s->ended = true;
        s->wakeup->wake();
    }
    pa_threaded_mainloop_signal(s->mainloop, 0);
}

// Main-loop thread, lock held.
void PulseAudioFilePlayer::drainCallback(pa_stream*, int success, void* userdata)
{
    auto* s = static_cast<Session*>(userdata);
    // The finished operation is released here, and the null lets fill() ask for another drain
    // after a later seek.
    if (s->drain) {
        pa_operation_unref(s->drain);
        s->drain = nullptr;
    }
    // A drain that did not succeed is not the end of the file, so it is not reported as one.
    if (success) {
        s->ended = true;
        s->wakeup->wake();
    }
}

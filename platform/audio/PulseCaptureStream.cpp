/*
 * Records float audio through libpulse and yields it, stamped with capture times, on the owner's
 * thread. open() connects the stream under the main-loop lock; from then on readCallback() copies
 * samples into the drain, whose wake-up brings deliver() to the owner's thread to take the
 * finished buffers. The state and moved callbacks only set flags and wake, and deliver() turns
 * those into signals after the audio. Capture times rest on m_originNs, the estimated moment of
 * the first sample.
 */
#include "PulseCaptureStream.h"

#include <chrono>

#include "PulseAudioContext.h"

namespace
{

// The steady clock's count (CLOCK_MONOTONIC, in nanoseconds); no allocation, no lock.
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts interleaved samples, not frames: at 16000 Hz, 1000 ms of ring would be 16000 samples in
// mono and 32000 in stereo.
size_t ringSamples(const AudioFormat& format)
{
    return size_t(format.sampleRate * format.channels * PulseCaptureStream::kRingMilliseconds / 1000);
}

} // namespace

PulseCaptureStream::PulseCaptureStream(
    PulseAudioContext& context, Options options, AudioBufferStream* output, QObject* parent)
    : QObject(parent)
    , m_context(context)
    , m_options(std::move(options))
    , m_output(output)
    , m_wakeup(new audio::detail::Wakeup(this))
{
    m_options.format.sampleFormat = SampleFormat::Float32;
    // The lambda holds the Wakeup itself, which stays valid for the drain's whole life: it is a
    // QObject child, deleted after the members.
    audio::detail::Wakeup* wakeup = m_wakeup;
    m_drain = std::make_unique<audio::detail::CaptureDrain>(
        m_options.format, ringSamples(m_options.format), [wakeup] { wakeup->wake(); });
    connect(m_wakeup, &audio::detail::Wakeup::woken, this, &PulseCaptureStream::deliver);
}

PulseCaptureStream::~PulseCaptureStream()
{
    close();
}

int PulseCaptureStream::open()
{
    close();
    MainloopLock lock(m_context.mainloop());
    pa_context* context = m_context.context();
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
        return PA_ERR_BADSTATE;

    const pa_sample_spec spec { PA_SAMPLE_FLOAT32LE, uint32_t(m_options.format.sampleRate),
        uint8_t(m_options.format.channels) };
    if (!pa_sample_spec_valid(&spec))
        return PA_ERR_INVALID;
    pa_proplist* props = pa_proplist_new();
    // PipeWire otherwise records a down-mix about 3 dB hot, beyond full scale.
    pa_proplist_sets(props, "channelmix.normalize", "true");
    m_stream = pa_stream_new_with_proplist(context, "Orvane capture", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!m_stream)
        return pa_context_errno(context);
    if (m_options.monitorStreamIndex)
        pa_stream_set_monitor_stream(m_stream, *m_options.monitorStreamIndex);

    pa_stream_set_state_callback(m_stream, &PulseCaptureStream::stateCallback, this);
    pa_stream_set_read_callback(m_stream, &PulseCaptureStream::readCallback, this);
    pa_stream_set_moved_callback(m_stream, &PulseCaptureStream::movedCallback, this);

    // The server's default fragment is seconds long; a small one keeps live audio live.
    pa_buffer_attr attr {};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // For 20 ms of mono float at 16000 Hz this gives 320 frames of 4 bytes, 1280 bytes.
    attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMilliseconds * PA_USEC_PER_MSEC, &spec));
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY);
    if (m_options.dontMove)
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    const QByteArray device = m_options.device.toUtf8();
    // Reset while the lock is held and before connecting, since the callbacks use these fields as
    // soon as the main loop runs again. The drain is started first for the same reason.
    m_ended = false;
    m_endedAt = 0;
    m_lastCallbackNs = 0;
    m_samplesRead = 0;
    m_originNs = 0;
    m_startsAtNs = m_options.startsAt
        ? std::chrono::duration_cast<std::chrono::nanoseconds>(m_options.startsAt->time_since_epoch()).count()
        : 0;
    m_drain->start();
    if (pa_stream_connect_record(m_stream, device.isEmpty() ? nullptr : device.constData(), &attr, flags) < 0) {
        const int error = pa_context_errno(context);
        releaseStream(false);
        return error;
    }
    const bool settled = m_context.waitForServer([this] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    // After a timeout the connection is still pending and has to be disconnected; a stream that
    // failed by itself is only released.
    if (!settled) {
        releaseStream(true);
        return PA_ERR_TIMEOUT;
    }
    if (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        const int error = pa_context_errno(context);
        releaseStream(false);
        return error ? error : PA_ERR_UNKNOWN;
    }
    // Set only now, so a failure during opening is returned as an error and never emitted as
    // ended(). The lock is still held, so no state change slips in between.
    m_open = true;
    return 0;
}

// Can be called repeatedly. The stream goes first so nothing more is produced, then the drain
// stops, then the rest is delivered. With m_open already false, deliver() emits no ended() for a
// close the owner asked for.
void PulseCaptureStream::close()
{
    if (m_stream) {
        MainloopLock lock(m_context.mainloop());
        releaseStream(m_context.context() && pa_context_get_state(m_context.context()) == PA_CONTEXT_READY);
    }
    m_open = false;
    m_drain->stop();
    deliver();
}

// Under the main-loop lock: no callback of this stream runs after this.
void PulseCaptureStream::releaseStream(bool disconnect)
{
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
    if (disconnect)
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

QString PulseCaptureStream::deviceName() const
{
    if (!m_stream)
        return {};
    MainloopLock lock(m_context.mainloop());
    const char* name = pa_stream_get_device_name(m_stream);
    return name ? QString::fromUtf8(name) : QString();
}

// Main-loop thread: copy, count, wake. No allocation, no lock, no QObject.
void PulseCaptureStream::readCallback(pa_stream* stream, size_t, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const qint64 now = monotonicNs();
    if (self->m_lastCallbackNs != 0) {
        const qint64 gap = now - self->m_lastCallbackNs;
        if (gap > self->m_largestGapNs.load(std::memory_order_relaxed))
            self->m_largestGapNs.store(gap, std::memory_order_relaxed);
    }
    self->m_lastCallbackNs = now;

    if (self->m_startsAtNs != 0) {
        // The first audio was recorded when what is readable now began.
        const auto readable = std::uint64_t(pa_stream_readable_size(stream) / sizeof(float));
        const qint64 late = now - self->audioNs(readable) - self->m_startsAtNs;
        // Up to two fragments of delay pass as normal delivery. If the first callback runs 130 ms
        // after the start with 20 ms readable, `late` is 110 ms, and 1760 frames of silence go in
        // at 16000 Hz, so the audio still begins at startsAt.
        if (late > 2 * kFragmentMilliseconds * 1'000'000LL) {
            const auto channels = std::uint64_t(self->m_options.format.channels);
            const auto frames = std::uint64_t(double(late) * self->m_options.format.sampleRate / 1e9);
            self->m_drain->produceSilence(size_t(frames * channels));
            self->m_samplesRead += frames * channels;
        }
        self->m_startsAtNs = 0;
    }
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        const size_t samples = bytes / sizeof(float);
        // A hole in the server's buffer is silence of that length.
        if (data)
            self->m_drain->produce(static_cast<const float*>(data), samples);
        else
            self->m_drain->produceSilence(samples);
        // Lost samples too: the drain puts zeros in their place, so every sample read takes its place in time.
        self->m_samplesRead += samples;
        // Needed after data and holes alike: without it the next peek would return the same
        // fragment.
        pa_stream_drop(stream);
    }
    // A late callback makes the origin look later than it was, so the smallest estimate is kept.
    // In 16000 Hz mono, 320 samples read at 20 ms give origin 0; 640 read at 55 ms give 15 ms,
    // which is ignored. Zero means not known yet.
    const qint64 origin = now - self->audioNs(self->m_samplesRead);
    const qint64 known = self->m_originNs.load(std::memory_order_relaxed);
    if (known == 0 || origin < known)
        self->m_originNs.store(origin, std::memory_order_relaxed);
    self->m_drain->wake();
}

// Takes interleaved samples: 32000 of them in 16000 Hz stereo last one second.
qint64 PulseCaptureStream::audioNs(std::uint64_t samples) const
{
    const double perSecond = m_options.format.sampleRate * m_options.format.channels;
    return qint64(double(samples) * 1e9 / perSecond);
}

void PulseCaptureStream::stateCallback(pa_stream* stream, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->m_open.load()) {
        // The audio ends with the last sample read: what the server held after it is gone with the stream. When
        // that sample was recorded follows from the stream's origin, not from when its callback got to run,
        // which on a busy machine may be long after.
        const qint64 origin = self->m_originNs.load(std::memory_order_relaxed);
        const qint64 end = origin != 0 ? origin + self->audioNs(self->m_samplesRead) : monotonicNs();
        // Stored before m_ended, so whoever handles ended() finds the time in endedAt().
        self->m_endedAt.store(end);
        self->m_ended = true;
        self->m_wakeup->wake();
    }
    pa_threaded_mainloop_signal(self->m_context.mainloop(), 0);
}

// Several moves before the next deliver() merge into one moved(), emitted on the owner's thread.
void PulseCaptureStream::movedCallback(pa_stream*, void* userdata)
{
    auto* self = static_cast<PulseCaptureStream*>(userdata);
    self->m_moved = true;
    self->m_wakeup->wake();
}

std::optional<std::chrono::steady_clock::time_point> PulseCaptureStream::endedAt() const
{
    const auto ticks = m_endedAt.load();
    if (ticks == 0)
        return std::nullopt;
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(ticks)));
}

// Owner's thread: hands on what the drain thread has made, then the server's news.
void PulseCaptureStream::deliver()
{
    const qint64 origin = m_originNs.load(std::memory_order_relaxed);
    for (AudioBuffer& buffer : m_drain->takeBuffers()) {
        if (origin != 0) {
            // Each buffer is placed by the frames delivered before it: after 3200 frames at 16000
            // Hz, the next one starts 200 ms after the origin.
            const std::chrono::nanoseconds at(
                origin + audioNs(std::uint64_t(m_framesDelivered) * m_options.format.channels));
            buffer.setCaptureTime(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(at)));
        }
        m_framesDelivered += buffer.frameLength();
        if (m_output)
            m_output->yield(buffer);
    }
    // News follows the audio taken above. ended() comes last because its receiver may close this
    // capture; m_open is cleared with it, so one opening reports its end at most once.
    if (m_moved.exchange(false))
        emit moved();
    if (m_ended.exchange(false) && m_open.exchange(false))
        emit ended();
}

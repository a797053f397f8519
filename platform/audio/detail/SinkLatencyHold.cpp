/*
 * Keeps a PulseAudio record stream with a short fragment open on a monitor source and throws its
 * audio away. open() connects the stream under the main-loop lock and waits for it to become
 * ready, with stateCallback() signalling the main loop; readCallback() then drains it on the
 * main-loop thread. A failed connect and the destructor both end in release(), which needs the
 * lock held and m_stream set.
 */
#include "detail/SinkLatencyHold.h"

#include "PulseAudioContext.h"

namespace audio::detail
{

SinkLatencyHold::SinkLatencyHold(PulseAudioContext& context, const SourceInfo& monitor)
    : m_context(context)
    , m_monitor(monitor.name)
    // The monitor's own format: the server converts nothing for a stream whose audio is dropped.
    , m_spec { pa_sample_format_t(monitor.sampleFormat), uint32_t(monitor.sampleRate), uint8_t(monitor.channels) }
{ }

SinkLatencyHold::~SinkLatencyHold()
{
    if (m_stream) {
        MainloopLock lock(m_context.mainloop());
        release();
    }
}

int SinkLatencyHold::open()
{
    MainloopLock lock(m_context.mainloop());
    pa_context* context = m_context.context();
    if (!context || pa_context_get_state(context) != PA_CONTEXT_READY)
        return PA_ERR_BADSTATE;
    if (!pa_sample_spec_valid(&m_spec))
        return PA_ERR_INVALID;
    m_stream = pa_stream_new(context, "Orvane capture: short output latency", &m_spec, nullptr);
    if (!m_stream)
        return pa_context_errno(context);
    pa_stream_set_state_callback(m_stream, &SinkLatencyHold::stateCallback, this);
    pa_stream_set_read_callback(m_stream, &SinkLatencyHold::readCallback, this);
    // A value of -1 leaves the choice to the server; only the fragment is asked for. At 48000 Hz
    // with two 16-bit channels, 20 ms is 960 frames of 4 bytes, so 3840 bytes.
    pa_buffer_attr attr {};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMilliseconds * PA_USEC_PER_MSEC, &m_spec));
    // The output may still suspend while nothing plays: it resumes with the short latency.
    const auto flags
        = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    const QByteArray device = m_monitor.toUtf8();
    if (pa_stream_connect_record(m_stream, device.constData(), &attr, flags) < 0) {
        // Read before release(), whose calls could change the context's last error.
        const int error = pa_context_errno(context);
        release();
        return error;
    }
    const bool settled = m_context.waitForServer([this] {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        // A wait that ran out gets its own code. An error of 0 becomes PA_ERR_UNKNOWN below,
        // because 0 means success to the caller.
        const int error = settled ? pa_context_errno(context) : PA_ERR_TIMEOUT;
        release();
        return error ? error : PA_ERR_UNKNOWN;
    }
    return 0;
}

bool SinkLatencyHold::isRecording() const
{
    if (!m_stream)
        return false;
    MainloopLock lock(m_context.mainloop());
    return pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

// Under the main-loop lock: no callback of this stream runs after this.
void SinkLatencyHold::release()
{
    // Cleared first, so that the disconnect below does not call back into this object.
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_read_callback(m_stream, nullptr, nullptr);
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY)
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

// Main-loop thread: drop, nothing else.
void SinkLatencyHold::readCallback(pa_stream* stream, size_t, void*)
{
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // A hole in the stream gives null data with a size above 0 and must be dropped too; a size
        // of 0 means nothing to drop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        pa_stream_drop(stream);
    }
}

void SinkLatencyHold::stateCallback(pa_stream*, void* userdata)
{
    auto* self = static_cast<SinkLatencyHold*>(userdata);
    pa_threaded_mainloop_signal(self->m_context.mainloop(), 0);
}

} // namespace audio::detail

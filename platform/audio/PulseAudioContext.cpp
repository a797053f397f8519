#include "PulseAudioContext.h"

#include <QString>

namespace orvane::audio
{

namespace
{

// One answer item handed from the main-loop thread to the waiting caller.
template <typename Info> struct QueryState
{
    pa_threaded_mainloop* loop;
    const Info* item = nullptr;
    bool done = false;
};

// List callbacks: each item waits on the main-loop thread until the caller has copied it (accept).
template <typename Info> void listCallback(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* state = static_cast<QueryState<Info>*>(userdata);
    if (eol != 0 || !info) {
        state->done = true;
        pa_threaded_mainloop_signal(state->loop, 0);
        return;
    }
    state->item = info;
    pa_threaded_mainloop_signal(state->loop, 1);
}

void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* state = static_cast<QueryState<pa_server_info>*>(userdata);
    if (info) {
        state->item = info;
        pa_threaded_mainloop_signal(state->loop, 1);
    }
    state->done = true;
    pa_threaded_mainloop_signal(state->loop, 0);
}

QString text(const char* s)
{
    return s ? QString::fromUtf8(s) : QString();
}

QString proplistText(const pa_proplist* list, const char* key)
{
    return list ? text(pa_proplist_gets(list, key)) : QString();
}

AudioFormat formatOf(const pa_sample_spec& spec)
{
    const bool isInt16 = spec.format == PA_SAMPLE_S16LE;
    return { double(spec.rate), int(spec.channels), isInt16 ? SampleFormat::Int16 : SampleFormat::Float32 };
}

} // namespace

PulseAudioContext::PulseAudioContext(QObject* parent)
    : QObject(parent)
    , m_mainloop(pa_threaded_mainloop_new())
    , m_wakeup(new detail::Wakeup(this))
{
    connect(m_wakeup, &detail::Wakeup::woken, this, &PulseAudioContext::dispatchEvents);
    pa_threaded_mainloop_set_name(m_mainloop, "app.orvane.Orvane.pulse");
    pa_threaded_mainloop_start(m_mainloop);
}

PulseAudioContext::~PulseAudioContext()
{
    {
        MainloopLock lock(m_mainloop);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseAudioContext::dropContext()
{
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

bool PulseAudioContext::isReady() const
{
    MainloopLock lock(m_mainloop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

int PulseAudioContext::ensureConnected()
{
    MainloopLock lock(m_mainloop);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return 0;
    dropContext();

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.orvane.Orvane");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Orvane", props);
    pa_proplist_free(props);
    if (!m_context)
        return PA_ERR_INTERNAL;
    pa_context_set_state_callback(m_context, &PulseAudioContext::stateCallback, this);
    pa_context_set_subscribe_callback(m_context, &PulseAudioContext::subscribeCallback, this);

    // The server address comes from the environment and client.conf; a missing server is not started.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int error = pa_context_errno(m_context);
        dropContext();
        return error ? error : PA_ERR_CONNECTIONREFUSED;
    }
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            const int error = pa_context_errno(m_context);
            dropContext();
            return error ? error : PA_ERR_CONNECTIONREFUSED;
        }
        pa_threaded_mainloop_wait(m_mainloop);
    }
    const auto mask = pa_subscription_mask_t(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT);
    if (pa_operation* op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(op);
    m_events.fetch_and(~unsigned(DisconnectedBit));
    return 0;
}

// Main-loop thread: wake waiters; tell the owner when the connection is gone.
void PulseAudioContext::stateCallback(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseAudioContext*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        self->m_events.fetch_or(DisconnectedBit);
        self->m_wakeup->wake();
    }
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
}

// Main-loop thread: only bits and a wake.
void PulseAudioContext::subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
{
    auto* self = static_cast<PulseAudioContext*>(userdata);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    unsigned bits = 0;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        bits = DevicesBit;
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        bits = DevicesBit;
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        bits = PlaybackBit;
    if (bits) {
        self->m_events.fetch_or(bits);
        self->m_wakeup->wake();
    }
}

void PulseAudioContext::dispatchEvents()
{
    const unsigned bits = m_events.exchange(0);
    if (bits & DisconnectedBit)
        emit disconnected();
    if (bits & DevicesBit)
        emit devicesChanged();
    if (bits & PlaybackBit)
        emit playbackStreamsChanged();
}

template <typename Info, typename Issue, typename Copy> bool PulseAudioContext::query(Issue&& issue, Copy&& copy)
{
    MainloopLock lock(m_mainloop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return false;
    QueryState<Info> state { m_mainloop };
    pa_operation* op = issue(m_context, &state);
    if (!op)
        return false;
    while (!state.done) {
        if (state.item) {
            copy(*state.item);
            state.item = nullptr;
            pa_threaded_mainloop_accept(m_mainloop);
            continue;
        }
        if (pa_operation_get_state(op) != PA_OPERATION_RUNNING)
            break;
        pa_threaded_mainloop_wait(m_mainloop);
    }
    const bool completed = state.done;
    pa_operation_unref(op);
    return completed;
}

std::optional<ServerInfo> PulseAudioContext::serverInfo()
{
    std::optional<ServerInfo> result;
    query<pa_server_info>(
        [](pa_context* c, auto* state) { return pa_context_get_server_info(c, &serverInfoCallback, state); },
        [&](const pa_server_info& info) {
            result = ServerInfo { text(info.default_source_name), text(info.default_sink_name) };
        });
    return result;
}

namespace
{

SourceInfo copySource(const pa_source_info& info)
{
    return { info.index, text(info.name), text(info.description), int(info.channel_map.channels),
        double(info.sample_spec.rate), int(info.sample_spec.format), info.monitor_of_sink != PA_INVALID_INDEX };
}

} // namespace

QList<SourceInfo> PulseAudioContext::sources()
{
    QList<SourceInfo> result;
    query<pa_source_info>(
        [](pa_context* c, auto* state) {
            return pa_context_get_source_info_list(c, &listCallback<pa_source_info>, state);
        },
        [&](const pa_source_info& info) { result.append(copySource(info)); });
    return result;
}

std::optional<SourceInfo> PulseAudioContext::sourceByName(const QString& name)
{
    std::optional<SourceInfo> result;
    const QByteArray utf8 = name.toUtf8();
    query<pa_source_info>(
        [&](pa_context* c, auto* state) {
            return pa_context_get_source_info_by_name(c, utf8.constData(), &listCallback<pa_source_info>, state);
        },
        [&](const pa_source_info& info) { result = copySource(info); });
    return result;
}

std::optional<SinkInfo> PulseAudioContext::sinkByIndex(quint32 index)
{
    std::optional<SinkInfo> result;
    query<pa_sink_info>(
        [&](pa_context* c, auto* state) {
            return pa_context_get_sink_info_by_index(c, index, &listCallback<pa_sink_info>, state);
        },
        [&](const pa_sink_info& info) {
            result = SinkInfo { info.index, text(info.name), text(info.monitor_source_name) };
        });
    return result;
}

QList<PlaybackStreamInfo> PulseAudioContext::playbackStreams()
{
    QList<PlaybackStreamInfo> result;
    query<pa_sink_input_info>(
        [](pa_context* c, auto* state) {
            return pa_context_get_sink_input_info_list(c, &listCallback<pa_sink_input_info>, state);
        },
        [&](const pa_sink_input_info& info) {
            PlaybackStreamInfo stream;
            stream.index = info.index;
            stream.sinkIndex = info.sink;
            stream.name = text(info.name);
            stream.applicationName = proplistText(info.proplist, PA_PROP_APPLICATION_NAME);
            stream.processBinary = proplistText(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            stream.processId = proplistText(info.proplist, PA_PROP_APPLICATION_PROCESS_ID).toLongLong();
            stream.corked = info.corked != 0;
            stream.muted = info.mute != 0;
            stream.format = formatOf(info.sample_spec);
            result.append(stream);
        });
    return result;
}

} // namespace orvane::audio

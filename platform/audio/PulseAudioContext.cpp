/*
 * Keeps a libpulse connection on its own main-loop thread and turns its callbacks into blocking
 * answers or Qt signals. A blocking query takes the main-loop lock, issues an operation with a
 * QueryState and sleeps in waitForServer(), which gives up the lock while it waits so that the
 * callbacks can fill the state and signal. The listing that does not block fills the same kind of
 * state but ends in a Wakeup, which leads to dispatchEvents(); server events take that route too,
 * as bits in m_events. Queries need an ensureConnected() that succeeded first: without a ready
 * context they return PA_ERR_BADSTATE.
 */
#include "PulseAudioContext.h"

#include <memory>
#include <utility>

#include <QString>

#include "base/SpscRing.h"
#include "detail/ServerItem.h"

namespace audio::detail
{

// The answer to one query: records made on the caller's thread, filled by the callbacks on the main-loop
// thread. Callbacks and the caller both touch it under the main-loop lock only. `wakeup`, when set, tells the
// owner's thread that the answer is complete (a query nobody waits for).
struct QueryState
{
    explicit QueryState(pa_threaded_mainloop* loop, Wakeup* wakeup = nullptr)
        : loop(loop)
        , wakeup(wakeup)
        , items(PulseAudioContext::kMaxItems)
    { }
    pa_threaded_mainloop* loop;
    Wakeup* wakeup;
    SpscRing<ServerItem> items;
    bool done = false;
    bool overflow = false;
};

} // namespace audio::detail

namespace
{

using audio::detail::QueryState;
using audio::detail::ServerItem;

// Main-loop thread: copy, signal, never wait.
void keep(QueryState* state, const ServerItem& item)
{
    // A full ring loses this item, so the flag makes the whole answer count as failed; a caller
    // never takes a shortened list for a complete one.
    if (state->items.push(&item, 1) == 0)
        state->overflow = true;
}

// `done` is set before the signal, and both happen under the main-loop lock, so a waiter that
// wakes finds it set. For a blocking query `wakeup` is null and the signal alone ends the wait.
void finish(QueryState* state)
{
    state->done = true;
    pa_threaded_mainloop_signal(state->loop, 0);
    if (state->wakeup)
        state->wakeup->wake();
}

// The strings in `info` live only as long as the callback, hence the copies. The overloads put
// different things into the same slots (otherIndex is the monitored sink here, but the sink played
// to for a sink input), so whoever reads an item must know which overload made it.
ServerItem itemOf(const pa_source_info& info)
{
    ServerItem item {};
    item.index = info.index;
    item.otherIndex = info.monitor_of_sink;
    item.rate = info.sample_spec.rate;
    item.channels = int(info.channel_map.channels);
    item.sampleFormat = int(info.sample_spec.format);
    item.texts[0].assign(info.name);
    item.texts[1].assign(info.description);
    return item;
}

ServerItem itemOf(const pa_sink_info& info)
{
    ServerItem item {};
    item.index = info.index;
    item.texts[0].assign(info.name);
    item.texts[1].assign(info.monitor_source_name);
    return item;
}

ServerItem itemOf(const pa_sink_input_info& info)
{
    ServerItem item {};
    item.index = info.index;
    item.otherIndex = info.sink;
    item.rate = info.sample_spec.rate;
    item.channels = int(info.sample_spec.channels);
    item.sampleFormat = int(info.sample_spec.format);
    item.corked = info.corked != 0;
    item.muted = info.mute != 0;
    item.texts[0].assign(info.name);
    // A client need not set these properties: pa_proplist_gets() gives null for a missing key, the
    // same value used here when there is no property list at all.
    item.texts[1].assign(info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_NAME) : nullptr);
    item.texts[2].assign(info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_BINARY) : nullptr);
    item.texts[3].assign(info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID) : nullptr);
    return item;
}

ServerItem itemOf(const pa_server_info& info)
{
    ServerItem item {};
    item.texts[0].assign(info.default_source_name);
    item.texts[1].assign(info.default_sink_name);
    return item;
}

// libpulse calls this once per item with eol 0, then once more with a positive eol at the end or a
// negative one on failure. Both endings finish the query, so a lookup of an unknown name or index
// ends with `done` set and no items, which sourceByName() and sinkByIndex() return as an empty
// optional.
template <typename Info> void listCallback(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* state = static_cast<QueryState*>(userdata);
    if (eol != 0 || !info) {
        finish(state);
        return;
    }
    keep(state, itemOf(*info));
}

// Called once. On failure `info` is null and the query ends without an item, which serverInfo()
// turns into PA_ERR_NOENTITY.
void serverInfoCallback(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* state = static_cast<QueryState*>(userdata);
    if (info)
        keep(state, itemOf(*info));
    finish(state);
}

// Runs on the main-loop thread; `userdata` is the pair on the stack of waitForServer(). The signal
// is needed because the waiter looks at the flag only after it has been woken.
void deadlineCallback(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata)
{
    auto* passed = static_cast<std::pair<pa_threaded_mainloop*, bool>*>(userdata);
    passed->second = true;
    pa_threaded_mainloop_signal(passed->first, 0);
}

AudioFormat formatOf(int rate, int channels, int format)
{
    const bool isInt16 = format == PA_SAMPLE_S16LE;
    return { double(rate), channels, isInt16 ? SampleFormat::Int16 : SampleFormat::Float32 };
}

SourceInfo sourceOf(const ServerItem& item)
{
    return { item.index, item.texts[0].toString(), item.texts[1].toString(), item.channels, double(item.rate),
        item.sampleFormat, item.otherIndex != PA_INVALID_INDEX };
}

} // namespace

// A monitor source is named after its sink: for the default sink "speakers" this looks for
// "speakers.monitor". The isMonitor test keeps out an ordinary source that happens to bear such a
// name.
QString defaultSinkMonitorName(const ServerInfo& server, const QList<SourceInfo>& sources)
{
    for (const SourceInfo& source : sources) {
        if (source.isMonitor && source.name == server.defaultSinkName + u".monitor")
            return source.name;
    }
    return {};
}

PulseAudioContext::PulseAudioContext(QObject* parent)
    : QObject(parent)
    , m_mainloop(pa_threaded_mainloop_new())
    , m_wakeup(new audio::detail::Wakeup(this))
{
    // Connected before the main-loop thread starts, so no wake can come before there is a
    // receiver.
    connect(m_wakeup, &audio::detail::Wakeup::woken, this, &PulseAudioContext::dispatchEvents);
    pa_threaded_mainloop_set_name(m_mainloop, "app.orvane.Orvane.pulse");
    pa_threaded_mainloop_start(m_mainloop);
}

PulseAudioContext::~PulseAudioContext()
{
    {
        // The context is dropped while the loop still runs, so this needs the lock. The scope must
        // end before pa_threaded_mainloop_stop(), which waits for the loop thread: with the lock
        // still held here, that thread could not finish.
        MainloopLock lock(m_mainloop);
        dropContext();
    }
    pa_threaded_mainloop_stop(m_mainloop);
    pa_threaded_mainloop_free(m_mainloop);
}

// The caller holds the main-loop lock. Does nothing harmful when there is no context, so each
// failure path of ensureConnected() can call it.
void PulseAudioContext::dropContext()
{
    // A cancelled operation calls back no more: its state may go.
    if (m_listingOp) {
        pa_operation_cancel(m_listingOp);
        pa_operation_unref(m_listingOp);
        m_listingOp = nullptr;
    }
    m_listing.reset();
    if (!m_context)
        return;
    // The callbacks go first: disconnecting moves the context to TERMINATED, and stateCallback()
    // would report this deliberate end as a lost connection.
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

bool PulseAudioContext::isReady() const
{
    // The state changes on the main-loop thread, so even this read takes the lock.
    MainloopLock lock(m_mainloop);
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY;
}

int PulseAudioContext::ensureConnected()
{
    MainloopLock lock(m_mainloop);
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return 0;
    // A libpulse context that failed or ended cannot be connected again, so whatever is left of
    // the old one is replaced by a new one.
    dropContext();

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Orvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "app.orvane.Orvane");
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop), "Orvane", props);
    pa_proplist_free(props);
    if (!m_context)
        return PA_ERR_INTERNAL;
    // Set before connecting, so that no state change goes by without waking the wait below.
    pa_context_set_state_callback(m_context, &PulseAudioContext::stateCallback, this);
    pa_context_set_subscribe_callback(m_context, &PulseAudioContext::subscribeCallback, this);

    // The server address comes from the environment and client.conf; a missing server is not started.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // The error is read before dropContext() releases the context that holds it.
        const int error = pa_context_errno(m_context);
        dropContext();
        return error ? error : PA_ERR_CONNECTIONREFUSED;
    }
    // Settled means ready or failed. The states in between (connecting, authorizing, setting the
    // name) keep the wait going until the deadline.
    const bool settled = waitForServer([this] {
        const pa_context_state_t state = pa_context_get_state(m_context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!settled) {
        dropContext();
        return PA_ERR_TIMEOUT;
    }
    if (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
        const int error = pa_context_errno(m_context);
        dropContext();
        return error ? error : PA_ERR_CONNECTIONREFUSED;
    }
    const auto mask = pa_subscription_mask_t(
        PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK_INPUT);
    // Nobody waits for the outcome: giving up the reference does not cancel the operation, which
    // goes on in the background.
    if (pa_operation* op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(op);
    // Forgets a loss noted for an earlier connection, which would otherwise be reported against
    // this one. Other events stay: with bits 5 (devices and disconnected), 1 (devices) remains.
    m_events.fetch_and(~unsigned(DisconnectedBit));
    return 0;
}

// Main-loop thread: wake waiters; tell the owner when the connection is gone.
void PulseAudioContext::stateCallback(pa_context* context, void* userdata)
{
    auto* self = static_cast<PulseAudioContext*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        // The bit is set before the wake, so that dispatchEvents(), run by that wake, finds it.
        self->m_events.fetch_or(DisconnectedBit);
        self->m_wakeup->wake();
    }
    // Sent for every state, good or bad: ensureConnected() sleeps until a signal makes it look at
    // the state again.
    pa_threaded_mainloop_signal(self->m_mainloop, 0);
}

// Main-loop thread: only bits and a wake.
void PulseAudioContext::subscribeCallback(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
{
    auto* self = static_cast<PulseAudioContext*>(userdata);
    const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    unsigned bits = 0;
    // Changes to an existing source, such as its volume, do not alter the list of devices and are
    // left out; new and removed sources count. A server event covers the default source and sink.
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind != PA_SUBSCRIPTION_EVENT_CHANGE)
        bits = DevicesBit;
    else if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
        bits = DevicesBit;
    else if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        bits = PlaybackBit;
    if (bits) {
        // Bits add up until the owner takes them, so a burst of events of one kind may end in a
        // single signal.
        self->m_events.fetch_or(bits);
        self->m_wakeup->wake();
    }
}

void PulseAudioContext::requestSources()
{
    MainloopLock lock(m_mainloop);
    // One listing at a time: further requests while it runs are merged into one repeat, however
    // many there are.
    if (m_listingOp) {
        m_listAgain = true;
        return;
    }
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return;
    // The state must exist before the operation is issued, because the callback writes into it.
    // The lock is held throughout, so no callback runs before m_listingOp is set.
    m_listing = std::make_unique<QueryState>(m_mainloop, m_wakeup);
    m_listingOp = pa_context_get_source_info_list(m_context, &listCallback<pa_source_info>, m_listing.get());
    if (!m_listingOp)
        m_listing.reset();
}

// Owner's thread: a complete answer to requestSources() becomes sourcesListed(); one asked for meanwhile goes out.
void PulseAudioContext::collectSources()
{
    QList<SourceInfo> sources;
    {
        MainloopLock lock(m_mainloop);
        // dispatchEvents() comes here on every wake, whatever caused it, so an absent or
        // unfinished listing is normal. The wake is sent from inside the last callback; taking the
        // lock waits until the loop has finished that round and marked the operation as ended.
        if (!m_listingOp || pa_operation_get_state(m_listingOp) == PA_OPERATION_RUNNING)
            return;
        const bool complete = m_listing->done && !m_listing->overflow;
        ServerItem item;
        while (m_listing->items.pop(&item, 1) == 1)
            sources.append(sourceOf(item));
        pa_operation_unref(m_listingOp);
        m_listingOp = nullptr;
        m_listing.reset();
        if (!complete)
            return;
    }
    // m_listingOp is null by now, so requestSources() issues a new listing instead of just setting
    // the flag again.
    if (std::exchange(m_listAgain, false))
        requestSources();
    // Emitted after the lock is released, so slots do not hold up the main-loop thread.
    emit sourcesListed(sources);
}

void PulseAudioContext::dispatchEvents()
{
    collectSources();
    // Takes and clears all bits in one step. An event that arrives after this sets its bit anew
    // and sends its own wake, so none is lost between reading and clearing.
    const unsigned bits = m_events.exchange(0);
    if (bits & DisconnectedBit)
        emit disconnected();
    if (bits & DevicesBit)
        emit devicesChanged();
    if (bits & PlaybackBit)
        emit playbackStreamsChanged();
}

bool PulseAudioContext::waitForServer(const std::function<bool()>& done)
{
    // The deadline timer needs a context; without one the condition is checked once and there is
    // no wait.
    if (!m_context)
        return done();
    std::pair<pa_threaded_mainloop*, bool> passed { m_mainloop, false };
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop);
    // An absolute time on the monotonic clock in microseconds: 3000 ms * 1000 is 3,000,000 µs from
    // now.
    const pa_usec_t when = pa_rtclock_now() + pa_usec_t(kServerTimeout.count()) * PA_USEC_PER_MSEC;
    pa_time_event* deadline = pa_context_rttime_new(m_context, when, &deadlineCallback, &passed);
    // Checked before the first wait, because a signal is not remembered: one sent earlier would
    // not end a wait that starts later.
    bool held = done();
    // The loop has one signal for everything, streams and queries alike, so waking up says nothing
    // about this condition; it is tested again each time. pa_threaded_mainloop_wait() releases the
    // lock while it sleeps and holds it again on return.
    while (!held && !passed.second) {
        pa_threaded_mainloop_wait(m_mainloop);
        held = done();
    }
    // The timer points at `passed` on this stack, so it must be gone before the function returns.
    // The lock is still held, so it cannot fire in between.
    if (deadline)
        api->time_free(deadline);
    return held;
}

// Issues one query and waits (bounded) for its end; `take` then gets every item on this thread.
template <typename Issue, typename Take> int PulseAudioContext::query(Issue&& issue, Take&& take)
{
    MainloopLock lock(m_mainloop);
    if (!m_context || pa_context_get_state(m_context) != PA_CONTEXT_READY)
        return PA_ERR_BADSTATE;
    // Both the state and its ring are allocated here, before the operation starts, which leaves
    // the callbacks nothing to allocate.
    auto state = std::make_unique<QueryState>(m_mainloop);
    pa_operation* op = issue(m_context, state.get());
    if (!op)
        return pa_context_errno(m_context);
    // An operation can also end without its last callback, when the connection breaks; waiting for
    // `done` alone would then last until the deadline.
    const bool answered
        = waitForServer([&] { return state->done || pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // A cancelled operation calls back no more: the state may go.
    if (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answered)
        return PA_ERR_TIMEOUT;
    // The operation ended but its final callback never came: the connection went away during the
    // query.
    if (!state->done)
        return PA_ERR_CONNECTIONTERMINATED;
    if (state->overflow)
        return PA_ERR_TOOLARGE;
    ServerItem item;
    // Items are handed over only once the answer is known to be complete, so `take` never sees
    // part of a failed one.
    while (state->items.pop(&item, 1) == 1)
        take(item);
    return 0;
}

Expected<ServerInfo, int> PulseAudioContext::serverInfo()
{
    std::optional<ServerInfo> result;
    // The slots follow the itemOf() for pa_server_info: text 0 is the default source, text 1 the
    // default sink.
    const int error = query(
        [](pa_context* c, QueryState* state) { return pa_context_get_server_info(c, &serverInfoCallback, state); },
        [&](const ServerItem& item) {
            result = ServerInfo { item.texts[0].toString(), item.texts[1].toString() };
        });
    if (error)
        return makeUnexpected(error);
    if (!result)
        return makeUnexpected(int(PA_ERR_NOENTITY));
    return *result;
}

Expected<QList<SourceInfo>, int> PulseAudioContext::sources()
{
    QList<SourceInfo> result;
    const int error = query(
        [](pa_context* c, QueryState* state) {
            return pa_context_get_source_info_list(c, &listCallback<pa_source_info>, state);
        },
        [&](const ServerItem& item) { result.append(sourceOf(item)); });
    if (error)
        return makeUnexpected(error);
    return result;
}

Expected<std::optional<SourceInfo>, int> PulseAudioContext::sourceByName(const QString& name)
{
    std::optional<SourceInfo> result;
    // Kept in a local variable so that the pointer passed to libpulse stays valid while the
    // request is made.
    const QByteArray utf8 = name.toUtf8();
    const int error = query(
        [&](pa_context* c, QueryState* state) {
            return pa_context_get_source_info_by_name(c, utf8.constData(), &listCallback<pa_source_info>, state);
        },
        [&](const ServerItem& item) { result = sourceOf(item); });
    // An unknown name is an answer, not a failure.
    if (error && error != PA_ERR_NOENTITY)
        return makeUnexpected(error);
    return result;
}

Expected<std::optional<SinkInfo>, int> PulseAudioContext::sinkByIndex(quint32 index)
{
    std::optional<SinkInfo> result;
    const int error = query(
        [&](pa_context* c, QueryState* state) {
            return pa_context_get_sink_info_by_index(c, index, &listCallback<pa_sink_info>, state);
        },
        [&](const ServerItem& item) {
            result = SinkInfo { item.index, item.texts[0].toString(), item.texts[1].toString() };
        });
    if (error && error != PA_ERR_NOENTITY)
        return makeUnexpected(error);
    return result;
}

Expected<QList<PlaybackStreamInfo>, int> PulseAudioContext::playbackStreams()
{
    QList<PlaybackStreamInfo> result;
    const int error = query(
        [](pa_context* c, QueryState* state) {
            return pa_context_get_sink_input_info_list(c, &listCallback<pa_sink_input_info>, state);
        },
        [&](const ServerItem& item) {
            PlaybackStreamInfo stream;
            stream.index = item.index;
            stream.sinkIndex = item.otherIndex;
            stream.name = item.texts[0].toString();
            stream.applicationName = item.texts[1].toString();
            stream.processBinary = item.texts[2].toString();
            // The process id arrives as text: "1234" becomes 1234, and an empty or non-numeric
            // text becomes 0.
            stream.processId = item.texts[3].toString().toLongLong();
            stream.corked = item.corked;
            stream.muted = item.muted;
            stream.format = formatOf(int(item.rate), item.channels, item.sampleFormat);
            result.append(stream);
        });
    if (error)
        return makeUnexpected(error);
    return result;
}

/*
 * Decides whether the X11 PRIMARY selection was made in the window that has the keyboard focus,
 * and reads its text only then. Each focus change gets a server time through an empty property
 * write on a window of its own; check() compares this history with the time the selection's owner
 * reports and with later key and button presses. Replies and events share one connection, so code
 * that waits for one event passes the others to handle(), and the socket notifier brings in those
 * that arrive between checks.
 */
#include "X11FocusedSelection.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <poll.h>

#include <QDeadlineTimer>
#include <QSocketNotifier>

#include "X11InputActivity.h"
#include "base/Logging.h"

namespace
{

// xcb allocates replies with malloc, so they must go back through free() and not delete.
struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// A window tree deeper than this is not one a window manager builds; the walk up stops there.
constexpr int kMaxTreeDepth = 64;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    // The 0 has the server create an atom that does not exist yet, so XCB_ATOM_NONE here means
    // that the request failed.
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Server times wrap after 49 days: later means less than half the range ahead.
bool isLater(xcb_timestamp_t time, xcb_timestamp_t than)
{
    // The unsigned difference survives the wrap: 5 against 0xFFFFFFF0 gives 21, so 5 is later.
    // Equal times are not later.
    return int32_t(time - than) > 0;
}

} // namespace

X11FocusedSelection::X11FocusedSelection(const QByteArray& displayName, QObject* parent)
    : QObject(parent)
{
    int screenNumber = 0;
    xcb_connection_t* connection
        = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect() returns a connection object even when it fails, and that object still has to
    // be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qCInfo(lcVoiceCommand, "Selection check: the X11 display could not be opened");
        return;
    }
    m_connection = connection;
    // With a resource mask of 0x001FFFFF, the ids 0x02A00003 and 0x02A00011 both keep 0x02A00000
    // outside it, so they belong to one client.
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    // Every client's resource ids share the bits outside this mask: they say which client made a window.
    m_clientBits = ~setup->resource_id_mask;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    m_root = screens.data->root;

    m_stampAtom = internAtom(m_connection, "_ORVANE_FOCUS_STAMP");
    m_timestampAtom = internAtom(m_connection, "TIMESTAMP");
    m_answerAtom = internAtom(m_connection, "_ORVANE_SELECTION_TIME");
    m_utf8Atom = internAtom(m_connection, "UTF8_STRING");
    m_incrAtom = internAtom(m_connection, "INCR");
    m_window = xcb_generate_id(m_connection);
    // The values must follow the order of the mask bits: override-redirect first, then the event
    // mask. Property changes on this window carry both the focus stamps and the pieces of a long
    // selection.
    const uint32_t values[] = { 1, XCB_EVENT_MASK_PROPERTY_CHANGE };
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);

    // New top-levels are watched as they are made; those already there now.
    const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Asked for before the tree is read: a window made in between is then in the tree or announced
    // by an event, and watching one twice does no harm.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            if (children[i] != m_window)
                watchForFocus(children[i]);
        }
    }
    // The first stamp opens the history. A selection made before it matches no entry, so check()
    // answers beforeFocus for it.
    focusMovedTo(topLevelOf(settledFocus()));
    m_input = std::make_unique<X11InputActivity>(displayName);
    if (!m_input->isOpen())
        qCInfo(lcVoiceCommand,
            "Selection check: the X server reports no raw input (XInput 2.1); a selection cleared "
            "with a key or a click is not noticed");

    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11FocusedSelection::readEvents);
    // Sends the first stamp and the watch requests, which may still sit in xcb's output buffer.
    xcb_flush(m_connection);
}

X11FocusedSelection::~X11FocusedSelection()
{
    // The notifier goes before the connection, whose descriptor it watches.
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

// The order matters: settledFocus() first handles the events that are waiting, so the focus and
// its history are up to date before the owner's time is compared with them. The owner is asked
// late, because that can wait for another program.
X11FocusedSelection::Verdict X11FocusedSelection::check()
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return Verdict::noDisplay;
    const xcb_window_t focus = settledFocus();
    if (focus == XCB_WINDOW_NONE || focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return Verdict::noFocus;
    const xcb_window_t top = topLevelOf(focus);
    if (top == XCB_WINDOW_NONE)
        return Verdict::noFocus;
    // No event told of this move, so its time is unknown and no selection can be judged against
    // it. The check is refused, but the change is recorded for the next one.
    if (top != m_focusTop) {
        focusMovedTo(top);
        // Stamped before this press is answered: the server has the change's time once the round trip is back,
        // so whatever is selected after the press is later than it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        readEvents();
        return Verdict::unseenFocusChange;
    }
    // The latest change has no time yet, so the newest history entry would name an earlier window.
    if (m_pendingStamps > 0)
        return Verdict::unseenFocusChange;

    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, XCB_ATOM_PRIMARY), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return Verdict::noOwner;
    // The focused window and the selection's window (often a hidden one of the same program) are one client's.
    if ((owner->owner & m_clientBits) != (focus & m_clientBits))
        return Verdict::otherClient;

    // An empty result has two causes: m_timedOut tells an owner that did not answer from one that
    // gave no usable time.
    const std::optional<xcb_timestamp_t> taken = selectionTime();
    if (m_timedOut)
        return Verdict::noAnswer;
    // XCB_CURRENT_TIME is 0, a placeholder in the protocol and not a moment to compare with.
    if (!taken || *taken == XCB_CURRENT_TIME)
        return Verdict::noTimestamp;
    if (focusedAt(*taken) != top)
        return Verdict::beforeFocus;
    return pressedInSince(top, *taken) ? Verdict::changedSince : Verdict::fresh;
}

// Walks from the newest change back to the first one older than the given time. With A focused at
// 1000 and B at 5000, time 4000 gives A and 6000 gives B; exactly 5000 still gives A. A time at or
// before the oldest kept entry gives no window.
xcb_window_t X11FocusedSelection::focusedAt(xcb_timestamp_t time) const
{
    for (auto change = m_focusHistory.rbegin(); change != m_focusHistory.rend(); ++change) {
        if (isLater(time, change->second))
            return change->first;
    }
    return XCB_WINDOW_NONE;
}

bool X11FocusedSelection::pressedInSince(xcb_window_t top, xcb_timestamp_t time)
{
    // Without raw input no press can be known, so the selection passes as unchanged.
    if (!m_input->isOpen())
        return false;
    m_input->catchUp();
    // A check runs while the push-to-talk shortcut is held: the keys down now are its own, and so are their earlier
    // presses with the same modifiers (an earlier press about the same selection).
    for (const X11InputActivity::Press& press : m_input->presses()) {
        if (press.isKey && !press.released)
            m_shortcutKeys.emplace(press.keycode, press.modifiers);
    }
    // A second pass, because earlier presses of a shortcut key can stand in the list before the
    // one held now, which the first pass had to find.
    for (const X11InputActivity::Press& press : m_input->presses()) {
        // Presses up to the selection's own time cannot have changed it afterwards, and the ones
        // still held are left out.
        if (!isLater(press.time, time) || !press.released)
            continue;
        if (press.isKey && m_shortcutKeys.contains({ press.keycode, press.modifiers }))
            continue;
        // A key goes to the window that had the focus at that time; a click carries the window it
        // hit.
        if (press.isKey ? focusedAt(press.time) == top : press.topLevel == top)
            return true;
    }
    return false;
}

X11FocusedSelection::Reading X11FocusedSelection::read()
{
    Reading reading { check(), {} };
    if (reading.verdict != Verdict::fresh)
        return reading;
    // Keeps a refusal apart from silence: only an owner that answered is asked again for Latin-1,
    // so a silent one does not cost a second wait.
    bool answered = true;
    std::optional<QByteArray> text = selectionText(m_utf8Atom, answered);
    if (answered && !text) {
        // Older programs offer Latin-1 text only.
        if (std::optional<QByteArray> latin = selectionText(XCB_ATOM_STRING, answered))
            reading.text = QString::fromLatin1(*latin);
    } else if (text) {
        reading.text = QString::fromUtf8(*text);
    }
    // Tested before the empty text, since a transfer that broke off leaves the text empty too.
    if (!answered)
        reading.verdict = Verdict::noAnswer;
    else if (reading.text.isEmpty())
        reading.verdict = Verdict::noText;
    return reading;
}

// Gives the reason as a clause whose "it" is the selection. The switch has no default, so a
// compiler can warn when a new verdict is not handled; the return after it covers values outside
// the enum.
QString X11FocusedSelection::describe(Verdict verdict)
{
    switch (verdict) {
    case Verdict::fresh:
        return QStringLiteral("it was made in the focused window");
    case Verdict::noDisplay:
        return QStringLiteral("there is no X11 display");
    case Verdict::noFocus:
        return QStringLiteral("no window has the keyboard focus");
    case Verdict::noOwner:
        return QStringLiteral("nothing is selected");
    case Verdict::otherClient:
        return QStringLiteral("it belongs to another window than the focused one");
    case Verdict::unseenFocusChange:
        return QStringLiteral("the focused window has only just changed");
    case Verdict::beforeFocus:
        return QStringLiteral("it was made while another window had the focus");
    case Verdict::noTimestamp:
        return QStringLiteral("its owner does not say when it was made");
    case Verdict::noAnswer:
        return QStringLiteral("its owner did not answer in time");
    case Verdict::noText:
        return QStringLiteral("it holds no text");
    case Verdict::changedSince:
        return QStringLiteral("a key or a click went into that window after it was made");
    }
    return {};
}

void X11FocusedSelection::readEvents()
{

    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        handle(*event);
        std::free(event);
    }
    // The socket of a broken connection stays readable, so the notifier would fire without end.
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
    // handle() may have queued watch requests and stamps; without a flush they could wait in the
    // output buffer and the stamps would stay unanswered.
    xcb_flush(m_connection);
}

void X11FocusedSelection::handle(const xcb_generic_event_t& event)
{
    switch (event.response_type & 0x7f) {
    case XCB_CREATE_NOTIFY: {
        const auto& created = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (created.parent == m_root && created.window != m_window)
            watchForFocus(created.window);
        break;
    }
    case XCB_FOCUS_IN: {
        const auto& focusIn = reinterpret_cast<const xcb_focus_in_event_t&>(event);
        // A grab's FocusOut/FocusIn pair is no move of the focus; the pointer's and the root's details name no
        // window the user works in.
        if (focusIn.mode == XCB_NOTIFY_MODE_GRAB || focusIn.mode == XCB_NOTIFY_MODE_UNGRAB)
            break;
        if (focusIn.detail == XCB_NOTIFY_DETAIL_POINTER || focusIn.detail == XCB_NOTIFY_DETAIL_POINTER_ROOT
            || focusIn.detail == XCB_NOTIFY_DETAIL_NONE)
            break;
        // A client window watched since its creation keeps its watch after a window manager puts
        // it into a frame. The walk up then finds the frame, which is what m_focusTop holds.
        const xcb_window_t top = topLevelOf(focusIn.event);
        if (top != XCB_WINDOW_NONE && top != m_focusTop)
            focusMovedTo(top);
        break;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        // The test for 0 keeps the count from dropping below zero. If the focus moves to A and
        // then B before any answer, two stamps are pending: the first answer leaves 1 and records
        // nothing, the second records B with its own time.
        if (property.window != m_window || property.atom != m_stampAtom || m_pendingStamps == 0)
            break;
        // Only the stamp of the latest change counts: the one asked for last answers last.
        if (--m_pendingStamps == 0) {
            m_focusHistory.emplace_back(m_focusTop, property.time);
            // The oldest change is forgotten first; a selection from before the kept history then
            // counts as made before the focus.
            if (m_focusHistory.size() > kFocusHistory)
                m_focusHistory.pop_front();
            emit focusChanged();
        }
        break;
    }
    default:
        // Errors (a watched window that went before its request) and other events change nothing here.
        break;
    }
}

// Needs no reply. If the window is already gone, the server sends an error, which arrives as an
// event and which handle() ignores.
void X11FocusedSelection::watchForFocus(xcb_window_t window)
{
    const uint32_t mask = XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
}

// Appending zero bytes leaves the property's content as it is, yet the server still reports a
// change with its current time, and handle() takes that as the time of the move. The request is
// only queued here; a later flush or round trip sends it.
void X11FocusedSelection::focusMovedTo(xcb_window_t topLevel)
{
    m_focusTop = topLevel;
    ++m_pendingStamps;
    xcb_change_property(m_connection, XCB_PROP_MODE_APPEND, m_window, m_stampAtom, XCB_ATOM_STRING, 8, 0, nullptr);
}

// Climbs one parent per round trip until the parent is the root. For a focused child inside a
// client inside a frame it returns the frame. The root itself, a window that is gone and a tree
// that is too deep all give XCB_WINDOW_NONE.
xcb_window_t X11FocusedSelection::topLevelOf(xcb_window_t window)
{
    for (int depth = 0; depth < kMaxTreeDepth && window != XCB_WINDOW_NONE && window != m_root; ++depth) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

// The focus as the server has it, once every event and stamp sent before it is handled here: a round trip
// brings them all into the connection's queue.
xcb_window_t X11FocusedSelection::settledFocus()
{
    xcb_window_t focus = XCB_WINDOW_NONE;
    // An event handled in one round may ask for a new stamp, which the next round trip brings
    // back. The limit of three keeps a focus that moves constantly from holding the caller; stamps
    // may then still be pending, which check() tests for.
    for (int round = 0; round < 3; ++round) {
        const Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection)) {
            handle(*event);
            std::free(event);
        }
        if (m_pendingStamps == 0)
            break;
    }
    // Windows the events named are watched from now, whatever the caller asks next.
    xcb_flush(m_connection);
    return focus;
}

// Asks the owner to convert the selection and waits for its notice. No value means no answer in
// time or a lost connection, XCB_ATOM_NONE means that the owner refused, and otherwise the result
// names the property that holds the data.
std::optional<xcb_atom_t> X11FocusedSelection::ask(xcb_atom_t target)
{
    // Removes what an earlier request left, so that old data cannot be read as this answer.
    xcb_delete_property(m_connection, m_window, m_answerAtom);
    xcb_convert_selection(m_connection, m_window, XCB_ATOM_PRIMARY, target, m_answerAtom, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    // One deadline for the whole wait: unrelated events that keep arriving do not extend it.
    const QDeadlineTimer deadline(kOwnerAnswerWait);
    std::optional<xcb_selection_notify_event_t> answer;
    while (!answer) {
        xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
        if (!event) {
            if (xcb_connection_has_error(m_connection) || deadline.hasExpired())
                break;
            pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
            ::poll(&fd, 1, int(deadline.remainingTime()));
            continue;
        }
        // The cast is only relied on once the type matches. This notice is sent by a client, which
        // sets the top bit: type 31 arrives as 159 and the mask brings back 31. Comparing the
        // target keeps a late answer to an earlier request from being taken for this one.
        const auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(*event);
        if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY && notify.requestor == m_window
            && notify.target == target)
            answer = notify;
        else
            handle(*event);
        std::free(event);
    }
    if (!answer) {
        m_timedOut = true;
        qCInfo(lcVoiceCommand, "Selection check: the selection's owner did not answer in time");
        return std::nullopt;
    }
    return answer->property;
}

// The owner's answer to TIMESTAMP: when it took the selection. Events that come meanwhile are handled as usual.
std::optional<xcb_timestamp_t> X11FocusedSelection::selectionTime()
{
    // ask() only ever sets this flag, so it is cleared here before check() reads it.
    m_timedOut = false;
    const std::optional<xcb_atom_t> property = ask(m_timestampAtom);
    if (!property || *property == XCB_ATOM_NONE)
        return std::nullopt;
    // Lengths are counted in units of 4 bytes, so 1 is exactly one timestamp. The read also
    // deletes the property.
    const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 1, m_window, m_answerAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4)
        return std::nullopt;
    xcb_timestamp_t time = 0;
    std::memcpy(&time, xcb_get_property_value(value.get()), sizeof time);
    return time;
}

// Returns the text for one target. `answered` turns false only when the owner stays silent; a
// refusal, an unsuitable format or a text that is too long gives no value but leaves it true.
std::optional<QByteArray> X11FocusedSelection::selectionText(xcb_atom_t target, bool& answered)
{
    const std::optional<xcb_atom_t> property = ask(target);
    answered = property.has_value();
    if (!property || *property == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_property_reply_t> value(xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 1, m_window, m_answerAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTextBytes / 4),
        nullptr));
    if (!value)
        return std::nullopt;
    // Such a property announces a transfer in pieces and holds no text itself.
    if (value->type == m_incrAtom)
        return incrementalText(answered);
    // Bytes left over mean that the text exceeds the limit: it is refused whole rather than cut
    // short.
    if (value->format != 8 || value->bytes_after > 0)
        return std::nullopt;
    return QByteArray(
        static_cast<const char*>(xcb_get_property_value(value.get())), xcb_get_property_value_length(value.get()));
}

// The INCR protocol: the owner writes the text in pieces, each once the last was deleted, and ends with an empty
// one. Deleting the INCR property (done by the read before this) asked for the first.
std::optional<QByteArray> X11FocusedSelection::incrementalText(bool& answered)
{
    QByteArray text;
    for (;;) {
        // Each piece gets a fresh deadline, so a long text may take longer in all as long as its
        // owner keeps writing.
        const QDeadlineTimer deadline(kOwnerAnswerWait);
        // The notice for the INCR property itself came before the owner's answer and was passed
        // over in ask(), so the first new value seen here is the first piece.
        bool written = false;
        while (!written) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection) || deadline.hasExpired()) {
                    answered = false;
                    qCInfo(lcVoiceCommand, "Selection check: the selection's owner did not answer in time");
                    return std::nullopt;
                }
                pollfd fd { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
                ::poll(&fd, 1, int(deadline.remainingTime()));
                continue;
            }
            // Deleting a piece is reported for the same property as well; only a new value ends
            // the wait.
            const auto& property = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && property.window == m_window
                && property.atom == m_answerAtom)
                written = property.state == XCB_PROPERTY_NEW_VALUE;
            else
                handle(*event);
            std::free(event);
        }
        const Reply<xcb_get_property_reply_t> piece(xcb_get_property_reply(m_connection,
            xcb_get_property(m_connection, 1, m_window, m_answerAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTextBytes / 4),
            nullptr));
        // The format matters only for a piece with content, since the empty one that ends the
        // transfer may have any.
        if (!piece || (piece->format != 8 && xcb_get_property_value_length(piece.get()) > 0))
            return std::nullopt;
        const int length = xcb_get_property_value_length(piece.get());
        if (length == 0)
            return text;
        // The limit holds for the sum of the pieces, and is tested before the append so that the
        // text never grows past it.
        if (piece->bytes_after > 0 || text.size() + length > kMaxTextBytes) {
            qCInfo(lcVoiceCommand, "Selection check: the selection is too long to use");
            // Deleting stops the owner: it writes the next piece only once this one is gone, and then gives up.
            return std::nullopt;
        }
        text.append(static_cast<const char*>(xcb_get_property_value(piece.get())), length);
    }
}

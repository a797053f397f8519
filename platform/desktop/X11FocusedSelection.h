#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

class QSocketNotifier;
class X11InputActivity;

// Whether the X server's PRIMARY selection is one the user sees selected in the window they are working in. X11
// clients keep owning PRIMARY after the highlight is gone, and whichever program selected something last holds
// it, so its text alone says nothing about what is selected now. A selection counts only when
// - its owner is the client of the focused window,
// - it was taken (its TIMESTAMP) while that same top-level had the focus: made there, whether or not the user
//   went to another window and came back since (leaving a window does not take its highlight away), and
// - no key and no click went into that window after it was taken (X11InputActivity): End, an arrow key or a click
//   elsewhere in the text take the highlight away without the program giving PRIMARY up. Keys are the focused
//   window's at their time; a click is the window's whose content was under the pointer.
//
// Focus changes are followed on a connection of its own: every top-level window is watched for FocusIn, and each
// change of the focused top-level is stamped with the server's time (a zero-length property append on a window of
// its own, whose PropertyNotify carries the time); the last kFocusHistory changes are kept. The stamp comes just
// after the change, so a selection made in the same millisecond counts as the window's before. A change it did
// not see (a window that appeared and took focus before it was watched) is noticed at the next check, which then
// counts as stale. Focus moves inside a grab (the push-to-talk shortcut's own key grab) are not changes.
//
// read() also takes the text, from the owner itself (UTF8_STRING, else STRING; large ones in INCR steps), so the
// thread it runs on never waits for a program that does not answer on a thread that draws.
//
// Thread rule: the thread that made it only (it reads its connection through a socket notifier there). check()
// and read() wait for each of the selection owner's answers at most kOwnerAnswerWait; everything else they ask
// only the server. Push-to-talk runs it on a thread of its own (SelectionReader).
class X11FocusedSelection : public QObject
{
    Q_OBJECT
public:
    enum class Verdict {
        fresh,
        noDisplay,
        noFocus,
        noOwner,
        otherClient,
        unseenFocusChange,
        beforeFocus,
        noTimestamp,
        noAnswer,
        noText,
        changedSince,
    };
    static constexpr std::size_t kFocusHistory = 256;
    static constexpr std::chrono::milliseconds kOwnerAnswerWait { 1000 };
    /// A selection longer than this is not read (nor used).
    static constexpr int kMaxTextBytes = 8 << 20;

    struct Reading
    {
        Verdict verdict = Verdict::noDisplay;
        QString text; // when fresh: not empty
    };

    /// Connects to `displayName` (":N"; empty for $DISPLAY) and starts following focus changes.
    explicit X11FocusedSelection(const QByteArray& displayName, QObject* parent = nullptr);
    ~X11FocusedSelection() override;

    bool isOpen() const { return m_connection != nullptr; }
    /// Whether PRIMARY is the focused window's current selection (see above).
    Verdict check();
    /// check(), and when the selection counts, its text.
    Reading read();
    /// Why a selection is not used, in words for the log.
    static QString describe(Verdict verdict);

signals:
    /// The focused top-level window changed and the change has its server time.
    void focusChanged();

private:
    void readEvents();
    void handle(const xcb_generic_event_t& event);
    void watchForFocus(xcb_window_t window);
    void focusMovedTo(xcb_window_t topLevel);
    xcb_window_t topLevelOf(xcb_window_t window);
    xcb_window_t settledFocus();
    // The top-level that had the focus at `time`, by the changes kept; none before the oldest.
    xcb_window_t focusedAt(xcb_timestamp_t time) const;
    // Whether a key or a click went into `top` after `time`.
    bool pressedInSince(xcb_window_t top, xcb_timestamp_t time);
    // The owner's answer for PRIMARY converted to `target`: the property it wrote, XCB_ATOM_NONE when it refused,
    // nothing when it did not answer in time.
    std::optional<xcb_atom_t> ask(xcb_atom_t target);
    std::optional<xcb_timestamp_t> selectionTime();
    // The selection's text in `target`'s encoding; `answered` false when the owner did not answer in time.
    std::optional<QByteArray> selectionText(xcb_atom_t target, bool& answered);
    std::optional<QByteArray> incrementalText(bool& answered);

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_stampAtom = XCB_ATOM_NONE;
    xcb_atom_t m_timestampAtom = XCB_ATOM_NONE;
    xcb_atom_t m_answerAtom = XCB_ATOM_NONE;
    xcb_atom_t m_utf8Atom = XCB_ATOM_NONE;
    xcb_atom_t m_incrAtom = XCB_ATOM_NONE;
    bool m_timedOut = false; // the last check's owner did not answer for its time
    uint32_t m_clientBits = 0;
    xcb_window_t m_focusTop = XCB_WINDOW_NONE;
    int m_pendingStamps = 0;
    std::deque<std::pair<xcb_window_t, xcb_timestamp_t>> m_focusHistory; // (top-level, since), oldest first
    std::unique_ptr<X11InputActivity> m_input;
    // The push-to-talk shortcut's key and modifiers: those held at a check (it runs while the shortcut is down).
    std::set<std::pair<unsigned, unsigned>> m_shortcutKeys;
};

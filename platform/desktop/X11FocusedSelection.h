#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <xcb/xcb.h>

class QSocketNotifier;

// Whether the X server's PRIMARY selection is one the user made in the window they are working in, after it came
// to the front. X11 clients keep owning PRIMARY after the highlight is gone, and whichever program selected
// something last holds it, so its text alone says nothing about what is selected now. A selection counts only
// when its owner is the client of the focused window and its TIMESTAMP is later than the moment that window's
// top-level gained focus.
//
// Focus changes are followed on a connection of its own: every top-level window is watched for FocusIn, and each
// change of the focused top-level is stamped with the server's time (a zero-length property append on a window of
// its own, whose PropertyNotify carries the time). The stamp comes just after the change, so a selection made in
// the same millisecond counts as older. A change it did not see (a window that appeared and took focus before it
// was watched) is noticed at the next check, which then counts as stale. Focus moves inside a grab (the
// push-to-talk shortcut's own key grab) are not changes.
//
// Thread rule: the thread that made it only (it reads its connection through a socket notifier there). check()
// waits for the selection owner's answer at most kOwnerAnswerWait; everything else it asks only the server.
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
    };
    static constexpr std::chrono::milliseconds kOwnerAnswerWait { 1000 };

    /// Connects to `displayName` (":N"; empty for $DISPLAY) and starts following focus changes.
    explicit X11FocusedSelection(const QByteArray& displayName, QObject* parent = nullptr);
    ~X11FocusedSelection() override;

    bool isOpen() const { return m_connection != nullptr; }
    /// Whether PRIMARY belongs to the focused window's client and was taken after that window gained focus.
    Verdict check();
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
    std::optional<xcb_timestamp_t> selectionTime();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_window_t m_window = XCB_WINDOW_NONE;
    xcb_atom_t m_stampAtom = XCB_ATOM_NONE;
    xcb_atom_t m_timestampAtom = XCB_ATOM_NONE;
    xcb_atom_t m_answerAtom = XCB_ATOM_NONE;
    uint32_t m_clientBits = 0;
    xcb_window_t m_focusTop = XCB_WINDOW_NONE;
    xcb_timestamp_t m_focusSince = 0;
    int m_pendingStamps = 0;
};

#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
struct _XDisplay;

// When the user last pressed a key or a mouse button, and where: what may have changed a selection on screen
// without its program giving the selection up (a click elsewhere in a terminal, End in a text field). It listens
// to the server's raw input events (XInput 2) on a connection of its own and keeps, for the last kKept presses,
// only their server time and, for a button, the top-level window whose content was under the pointer. Nothing
// else of a press is kept, and nothing of it is logged.
//
// Presses that leave a selection as it is are not kept: modifier keys, auto-repeat, the wheel, copying (Ctrl+C,
// Ctrl+Insert, Ctrl+Shift+C), and keys pressed with Alt or Super held (the window manager's and programs' own
// shortcuts, Alt+Tab among them). A click on a window's frame (its title bar) is not a click in it. The caller
// leaves out the push-to-talk shortcut's own presses: the key held when it asks, with the same modifiers.
//
// Thread rule: the thread that made it only (it reads its connection through a socket notifier there).
class X11InputActivity : public QObject
{
    Q_OBJECT
public:
    static constexpr std::size_t kKept = 256;
    static constexpr unsigned kControl = 1;
    static constexpr unsigned kShift = 2;

    struct Press
    {
        std::uint32_t time = 0; // the server's
        bool isKey = false;
        std::uint32_t topLevel = 0; // a button's: the top-level (child of the root) it went down in
        unsigned keycode = 0; // a key's
        unsigned modifiers = 0; // a key's: kControl and kShift as they were held
        bool released = false;
    };

    /// Connects to `displayName` (":N"; empty for $DISPLAY); not open when the server has no XInput 2.
    explicit X11InputActivity(const QByteArray& displayName, QObject* parent = nullptr);
    ~X11InputActivity() override;

    bool isOpen() const { return m_display != nullptr; }
    /// Reads every event the server sent up to now (one round trip).
    void catchUp();
    /// The presses kept, oldest first; keys still held included (see Press::released).
    const std::deque<Press>& presses() const { return m_presses; }

private:
    void readEvents();
    void keyPressed(unsigned keycode, std::uint32_t time);
    void keyReleased(unsigned keycode);
    void buttonPressed(unsigned button, std::uint32_t time);
    std::uint32_t contentUnderPointer();

    _XDisplay* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    int m_opcode = 0;
    unsigned long m_wmState = 0;
    std::set<unsigned> m_control; // modifier keys held, by kind
    std::set<unsigned> m_shift;
    std::set<unsigned> m_altOrSuper;
    std::deque<Press> m_presses;
};

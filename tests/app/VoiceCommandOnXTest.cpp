/*
 * Tests a global shortcut against a real X server, with key presses from xdotool and a second X
 * connection competing for the same keys. grabbed() builds the shortcut and waits until its grab
 * has been tried; type() then starts the key presses without blocking, and signal spies count what
 * arrives. otherClientGrabs() probes from outside whether a combination is still free. The
 * shortcut and its settings recorder share one settings key, which is removed before and after
 * each test.
 */
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <QKeySequenceEdit>

#include "Wait.h"
#include "WindowOnX.h"
#include "voice/GlobalShortcut.h"
#include "voice/ShortcutRecorder.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace
{

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The name under which both the shortcut and the recorder find their saved combination; they must
// agree on it for a recorded change to reach the grab.
const QString kName = u"voiceCommand"_s;
const QKeySequence kDefault(u"Ctrl+Shift+Space"_s);

// The push-to-talk shortcut grabbed on the private X server and pressed by xdotool's keyboard (XTest): the server
// repeats a held key, another client can hold a combination first.
class VoiceCommandShortcutOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        if (WindowOnX::display.isEmpty())
            GTEST_SKIP() << WindowOnX::skipReason.toStdString();
        if (QStandardPaths::findExecutable(u"xdotool"_s).isEmpty())
            GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
        // With no saved combination left over, the shortcut starts from kDefault.
        QSettings().remove(GlobalShortcut::settingsKey(kName));
    }
    void TearDown() override
    {
        // Closing the connection makes the server drop every grab made through it, including the
        // one a test leaves in place on purpose.
        if (m_other)
            XCloseDisplay(m_other);
        QSettings().remove(GlobalShortcut::settingsKey(kName));
    }

    // The outcome of the grab arrives by signal after construction, so status() and
    // grabbedSequence() mean something only once it has come. EXPECT is used because a fatal
    // ASSERT cannot stand in a function that returns a value.
    static std::unique_ptr<GlobalShortcut> grabbed()
    {
        auto shortcut = std::make_unique<GlobalShortcut>(kName, kDefault);
        QSignalSpy finished(shortcut.get(), &GlobalShortcut::grabFinished);
        EXPECT_TRUE(finished.wait(10000));
        return shortcut;
    }

    // xdotool's commands in one run, which the test does not wait for: the events come while it waits for them.
    static void type(QProcess& process, const QStringList& commands)
    {
        process.start(u"xdotool"_s, commands);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Another X client's grab of a combination on the root window; whether the server let it have it.
    bool otherClientGrabs(KeySym keysym, unsigned modifiers)
    {
        // Opened on first use and kept until TearDown, so several probes in one test share a
        // connection.
        if (!m_other)
            m_other = XOpenDisplay(WindowOnX::display.toLocal8Bit().constData());
        if (!m_other)
            return false;
        // Static because Xlib takes a plain function as its error handler: the lambda cannot
        // capture the fixture. Reset on each probe so that an earlier refusal does not count
        // again.
        s_error = 0;
        // Xlib's default handler ends the process on an error such as a refused grab. The handler
        // is process-wide, so the previous one is put back before returning.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
            s_error = event->error_code;
            return 0;
        });
        const KeyCode keycode = XKeysymToKeycode(m_other, keysym);
        XGrabKey(m_other, keycode, modifiers, DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply. XSync waits until the server has handled it, so a refusal has
        // reached the handler before s_error is read.
        XSync(m_other, False);
        const bool got = s_error == 0;
        // Gives a successful grab back at once, so that the probe does not itself keep the
        // combination taken.
        if (got) {
            XUngrabKey(m_other, keycode, modifiers, DefaultRootWindow(m_other));
            XSync(m_other, False);
        }
        XSetErrorHandler(previous);
        return got;
    }

    Display* m_other = nullptr;
    static inline int s_error = 0;
};

struct HoldCase
{
    const char* name;
    QStringList commands;
};

// Held 1.5 s (the server repeats the key meanwhile), released in either order, with NumLock on or off: one
// key-down and one key-up each time.
TEST_F(VoiceCommandShortcutOnX, AHeldCombinationIsOnePressAndOneRelease)
{
    const auto shortcut = grabbed();
    ASSERT_EQ(shortcut->status(), QString());
    ASSERT_EQ(shortcut->grabbedSequence(), kDefault);

    // Shared beginning of all cases: press, then hold for 1.5 s. Each case adds only its way of
    // letting go.
    const QStringList hold = { u"keydown"_s, u"ctrl+shift+space"_s, u"sleep"_s, u"1.5"_s };
    // X compares a grab's modifiers exactly, and NumLock counts as one, so a grab of Ctrl+Shift
    // alone would miss the third case. That case presses Num_Lock again at its end to leave the
    // keyboard as it was.
    const std::vector<HoldCase> cases = {
        { "released together", hold + QStringList { u"keyup"_s, u"ctrl+shift+space"_s } },
        { "modifiers first",
            hold + QStringList { u"keyup"_s, u"ctrl"_s, u"keyup"_s, u"shift"_s, u"keyup"_s, u"space"_s } },
        { "NumLock on",
            QStringList { u"key"_s, u"Num_Lock"_s } + hold
                + QStringList { u"keyup"_s, u"ctrl+shift+space"_s, u"key"_s, u"Num_Lock"_s } },
    };
    for (const HoldCase& holdCase : cases) {
        SCOPED_TRACE(holdCase.name);
        // New spies for each case, so the counts start from zero.
        QSignalSpy downs(shortcut.get(), &GlobalShortcut::keyDown);
        QSignalSpy ups(shortcut.get(), &GlobalShortcut::keyUp);
        QProcess xdotool;
        type(xdotool, holdCase.commands);
        // Waits for the release, then for xdotool to end, then for queued events. Counting right
        // after the first release would miss a surplus press or release from the key repeat.
        ASSERT_TRUE(ups.wait(15000));
        ASSERT_TRUE(xdotool.waitForFinished(15000));
        testsupport::drainEvents();
        EXPECT_EQ(downs.count(), 1);
        EXPECT_EQ(ups.count(), 1);
    }
}

TEST_F(VoiceCommandShortcutOnX, ACombinationAnotherClientHoldsIsReportedTaken)
{
    // Kept in m_other so that TearDown closes it, which is also what releases this grab.
    ASSERT_TRUE(m_other = XOpenDisplay(WindowOnX::display.toLocal8Bit().constData()));
    const KeyCode keycode = XKeysymToKeycode(m_other, XK_space);
    XGrabKey(
        m_other, keycode, ControlMask | ShiftMask, DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
    // Makes sure the server has the grab before the shortcut asks for the same keys; requests from
    // two connections have no fixed order otherwise.
    XSync(m_other, False);

    const auto shortcut = grabbed();
    EXPECT_TRUE(shortcut->status().contains(u"already used by another application"_s))
        << shortcut->status().toStdString();
    EXPECT_TRUE(shortcut->grabbedSequence().isEmpty());
    // The settings' recorder shows why.
    const ShortcutRecorder recorder(kName);
    EXPECT_EQ(recorder.statusText(), shortcut->status());
}

TEST_F(VoiceCommandShortcutOnX, ANewCombinationMovesTheGrab)
{
    const auto shortcut = grabbed();
    // Shows that the shortcut holds the default, and that the probe can notice a taken
    // combination, before the later probe expects it to be free.
    ASSERT_FALSE(otherClientGrabs(XK_space, ControlMask | ShiftMask));

    // Recorded in the settings' control, as a user types it.
    ShortcutRecorder recorder(kName);
    // Made before the sequence changes, so the signal of the new grab cannot be missed.
    QSignalSpy finished(shortcut.get(), &GlobalShortcut::grabFinished);
    recorder.editor()->setKeySequence(QKeySequence(u"Ctrl+Alt+K"_s));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(shortcut->grabbedSequence(), QKeySequence(u"Ctrl+Alt+K"_s));
    EXPECT_EQ(QSettings().value(GlobalShortcut::settingsKey(kName)).toString(), u"Ctrl+Alt+K"_s);
    // Both halves of the move: the old combination is free for others again, and the new one is
    // not. Alt is Mod1 here.
    EXPECT_TRUE(otherClientGrabs(XK_space, ControlMask | ShiftMask));
    EXPECT_FALSE(otherClientGrabs(XK_k, ControlMask | Mod1Mask));

    QSignalSpy ups(shortcut.get(), &GlobalShortcut::keyUp);
    QProcess xdotool;
    type(xdotool, { u"key"_s, u"ctrl+alt+k"_s });
    EXPECT_TRUE(ups.wait(10000));
    ASSERT_TRUE(xdotool.waitForFinished(10000));
}

TEST_F(VoiceCommandShortcutOnX, AWaylandSessionGrabsNothing)
{
    // Set only while the shortcut is constructed and removed right after, so the recorder and
    // later tests do not see a Wayland session.
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const auto shortcut = std::make_unique<GlobalShortcut>(kName, kDefault);
    qunsetenv("WAYLAND_DISPLAY");
    // Read without waiting for grabFinished: the refusal has to be known as soon as the
    // constructor returns.
    EXPECT_EQ(shortcut->status(),
        u"Push-to-talk needs an X11 session: Wayland does not let applications listen for a global shortcut."_s);
    EXPECT_TRUE(otherClientGrabs(XK_space, ControlMask | ShiftMask));
    const ShortcutRecorder recorder(kName);
    EXPECT_EQ(recorder.statusText(), shortcut->status());
}

} // namespace

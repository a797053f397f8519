#include "X11KeyGrabber.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Require.h"
#include "XvfbServer.h"

// Xlib last: its macros (Status, None, KeyPress) clash with Qt names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace
{

using namespace Qt::StringLiterals;

// The grabber on a private X server, with another client that tries the same combination and types on the
// server's keyboard (XTest). The combination comes as Qt Core's key and modifiers: no Qt Gui in this program.
class X11KeyGrabberTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(m_server.start(), "a private X server (Xvfb): " << m_server.errorText().toStdString());
        m_other = XOpenDisplay(m_server.display().toLocal8Bit().constData());
        ASSERT_NE(m_other, nullptr);
        m_grabber = std::make_unique<X11KeyGrabber>(m_server.display().toLocal8Bit());
    }
    void TearDown() override
    {
        m_grabber.reset();
        if (m_other)
            XCloseDisplay(m_other);
    }

    // Whether the other client may grab Ctrl+Alt+F9 now (it lets it go again at once).
    bool otherClientGrabsCtrlAltF9()
    {
        s_error = 0;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
            s_error = event->error_code;
            return 0;
        });
        const KeyCode keycode = XKeysymToKeycode(m_other, XK_F9);
        XGrabKey(
            m_other, keycode, ControlMask | Mod1Mask, DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
        XSync(m_other, False);
        const bool got = s_error == 0;
        if (got) {
            XUngrabKey(m_other, keycode, ControlMask | Mod1Mask, DefaultRootWindow(m_other));
            XSync(m_other, False);
        }
        XSetErrorHandler(previous);
        return got;
    }

    void typeOnTheServer(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(m_other, XKeysymToKeycode(m_other, keysym), down ? True : False, 0);
        XFlush(m_other);
    }

    testsupport::XvfbServer m_server;
    Display* m_other = nullptr;
    std::unique_ptr<X11KeyGrabber> m_grabber;
    static inline int s_error = 0;
};

TEST_F(X11KeyGrabberTest, AGrabHoldsTheCombinationUntilItIsReleased)
{
    const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
    EXPECT_EQ(m_grabber->grab(Qt::Key_F9, ctrlAlt, u"Ctrl+Alt+F9"_s), QString());
    EXPECT_FALSE(otherClientGrabsCtrlAltF9());

    EXPECT_EQ(m_grabber->grab(Qt::Key_unknown, {}, QString()), QString());
    EXPECT_TRUE(otherClientGrabsCtrlAltF9());
}

TEST_F(X11KeyGrabberTest, ACombinationAnotherClientHoldsIsReportedByName)
{
    XGrabKey(m_other, XKeysymToKeycode(m_other, XK_F9), ControlMask | Mod1Mask, DefaultRootWindow(m_other), False,
        GrabModeAsync, GrabModeAsync);
    XSync(m_other, False);

    EXPECT_EQ(m_grabber->grab(Qt::Key_F9, Qt::ControlModifier | Qt::AltModifier, u"Ctrl+Alt+F9"_s),
        u"Ctrl+Alt+F9 is already used by another application."_s);
}

// Typed on the server: one press when the key goes down with the modifiers, one release when the key comes up,
// though the modifiers were let go first.
TEST_F(X11KeyGrabberTest, TheHeldCombinationIsOnePressAndOneRelease)
{
    ASSERT_EQ(m_grabber->grab(Qt::Key_F9, Qt::ControlModifier, u"Ctrl+F9"_s), QString());
    QSignalSpy pressed(m_grabber.get(), &X11KeyGrabber::pressed);
    QSignalSpy released(m_grabber.get(), &X11KeyGrabber::released);

    typeOnTheServer(XK_Control_L, true);
    typeOnTheServer(XK_F9, true);
    ASSERT_TRUE(pressed.wait(10000));
    typeOnTheServer(XK_Control_L, false);
    typeOnTheServer(XK_F9, false);
    ASSERT_TRUE(released.wait(10000));
    EXPECT_EQ(pressed.count(), 1);
    EXPECT_EQ(released.count(), 1);
}

} // namespace

#include <algorithm>

#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include "EditorFixture.h"
#include "ProcessTree.h"
#include "Require.h"

namespace
{

// Whether an OpenGL driver (Mesa's or a vendor's) is mapped into this process.
bool openGLDriverLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains("_dri.so") || text.contains("libGLX_mesa") || text.contains("libGLX_nvidia")
        || text.contains("libEGL_mesa");
}

// The command lines of this process's web engine helpers.
QList<QByteArray> webEngineHelpers()
{
    QList<QByteArray> helpers;
    for (const qint64 pid : testsupport::webEngineProcesses(::getpid())) {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (command.open(QIODevice::ReadOnly))
            helpers.append(command.readAll().replace('\0', ' '));
    }
    return helpers;
}

class EditorWindowOnX : public EditorFixture
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(QGuiApplication::platformName() == u"xcb", "the private X server (Xvfb)");
        EditorFixture::SetUp();
    }
};

// The first note's view in a window that is already on the screen (as the notes screen is when a note is first
// opened) keeps that window's native window and place, and the page draws without loading an OpenGL driver. Of
// the web engine's helpers, the renderers' zygote runs and no unsandboxed one.
TEST_F(EditorWindowOnX, TheFirstViewKeepsTheWindowAndLoadsNoOpenGLDriver)
{
    QWidget window;
    window.setGeometry(20, 10, 280, 200); // within the private server's 320 x 240 screen
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(testsupport::waitUntil([&] { return window.windowHandle()->position() == QPoint(20, 10); }));
    const WId before = window.winId();
    const QWindow* handle = window.windowHandle();

    auto* layout = new QVBoxLayout(&window);
    auto* view = new BlockNoteEditorView(*m_state, m_keys, m_clock);
    layout->addWidget(view);
    ASSERT_TRUE(editortest::waitFor([&] {
        return evaluateIn(view->page(), u"JSON.stringify(window.calls || [])"_qs).toString().contains(u"setTheme");
    }));
    // The page has drawn: its white background covers the view (the window behind it is the palette's grey).
    const QPoint middle = view->mapToGlobal(view->rect().center());
    EXPECT_TRUE(editortest::waitFor([&] {
        return QGuiApplication::primaryScreen()->grabWindow(0, middle.x(), middle.y(), 1, 1).toImage().pixelColor(0, 0)
            == QColor(Qt::white);
    }));

    EXPECT_EQ(window.winId(), before);
    EXPECT_EQ(window.windowHandle(), handle);
    EXPECT_EQ(window.windowHandle()->position(), QPoint(20, 10));
    EXPECT_FALSE(openGLDriverLoaded());

    const QList<QByteArray> helpers = webEngineHelpers();
    EXPECT_TRUE(std::any_of(
        helpers.cbegin(), helpers.cend(), [](const QByteArray& command) { return command.contains("--type=zygote"); }));
    for (const QByteArray& command : helpers)
        EXPECT_FALSE(command.contains("--no-zygote-sandbox")) << command.constData();
}

} // namespace

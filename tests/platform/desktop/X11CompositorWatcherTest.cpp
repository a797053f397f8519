#include "X11CompositorWatcher.h"

#include <memory>

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Require.h"
#include "XCompositingManager.h"
#include "XvfbServer.h"

namespace
{

using testsupport::XCompositingManager;

// A private X server with no compositing manager until the test starts its stand-in.
class X11CompositorWatcherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(m_server.start(), "a private X server (Xvfb): " << m_server.errorText().toStdString());
        m_compositor = std::make_unique<XCompositingManager>(m_server.display().toLocal8Bit());
    }
    void TearDown() override { m_compositor.reset(); }

    std::unique_ptr<X11CompositorWatcher> watch()
    {
        auto watcher = std::make_unique<X11CompositorWatcher>(m_server.display().toLocal8Bit());
        EXPECT_TRUE(watcher->isOpen());
        return watcher;
    }

    testsupport::XvfbServer m_server;
    std::unique_ptr<XCompositingManager> m_compositor;
};

TEST_F(X11CompositorWatcherTest, APlainServerHasNone)
{
    EXPECT_FALSE(watch()->isCompositing());
}

TEST_F(X11CompositorWatcherTest, ACompositorRunningAtTheStartCounts)
{
    ASSERT_TRUE(m_compositor->start());
    EXPECT_TRUE(watch()->isCompositing());
}

// Started later, stopped, started again and then giving the selection up: each change is told once, as it comes.
TEST_F(X11CompositorWatcherTest, ACompositorStartedAndStoppedLaterIsFollowed)
{
    auto watcher = watch();
    QSignalSpy changed(watcher.get(), &X11CompositorWatcher::compositingChanged);

    ASSERT_TRUE(m_compositor->start());
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_TRUE(watcher->isCompositing());

    m_compositor->stop();
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(watcher->isCompositing());

    ASSERT_TRUE(m_compositor->start());
    ASSERT_TRUE(changed.wait(10000));
    m_compositor->release();
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(watcher->isCompositing());

    ASSERT_EQ(changed.size(), 4);
    const QList<bool> told { changed[0][0].toBool(), changed[1][0].toBool(), changed[2][0].toBool(),
        changed[3][0].toBool() };
    EXPECT_EQ(told, (QList<bool> { true, false, true, false }));
}

// Not X11 (a Wayland session): nothing is asked, and the desktop counts as compositing.
TEST(X11CompositorWatcher, WithoutX11ItCountsAsCompositing)
{
    const X11CompositorWatcher watcher(QByteArray(), false);
    EXPECT_FALSE(watcher.isOpen());
    EXPECT_TRUE(watcher.isCompositing());
}

} // namespace

/*
 * Shows and hides the content view's chat toolbar, by commands posted through m_notifications and
 * by moving the pointer over the window. The visibility flag and the bottom edge detector are
 * separate pieces of state that the commands have to change together, so the command tests read
 * both.
 */
#include "common/ContentViewFixture.h"

#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"

namespace
{

// The window's floating chat toolbar (its fake) as the chat commands and the pointer move it.
class ChatToolbarDockTest : public ContentViewTest
{ };

TEST_F(ChatToolbarDockTest, ChatToggleTwiceLeavesTheToolbarAsItWas)
{
    ContentView& content = makeWindow();
    m_window->show();
    // One command serves both ways, so the second post has to undo the flag, the detector and the
    // widget's visibility alike.
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.bottomEdgeDetector().isNearBottom());
    EXPECT_TRUE(content.chatToolbarWidget()->isVisible());
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_FALSE(content.chatToolbarVisible());
    EXPECT_FALSE(content.bottomEdgeDetector().isNearBottom());
    EXPECT_FALSE(content.chatToolbarWidget()->isVisible());
}

TEST_F(ChatToolbarDockTest, NewChatSessionWithoutAKeyShowsTheToolbarAnyway)
{
    // No key is put into the store, so the session manager works without one.
    InMemoryApiKeyStore store;
    ApiKeyCache keys(store);
    StreamingChatService service(keys);
    ChatSessionManager sessions(service, keys, m_clock);
    ContentView& content = makeWindow(&sessions);
    m_notifications.post(AppNotifications::newChatSession);
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.bottomEdgeDetector().isNearBottom());
    m_notifications.post(AppNotifications::closeChatPanel);
    EXPECT_FALSE(content.chatToolbarVisible());
    // Locals are destroyed before fixture members, so without this reset the window would outlive
    // the session manager it was given.
    m_window.reset(); // before the chat services
}

TEST_F(ChatToolbarDockTest, APointerNearTheBottomShowsTheChatToolbar)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    // The native window handle exists only once the window has been shown.
    QWindow* handle = m_window->windowHandle();
    QTest::mouseMove(handle, QPoint(400, 100));
    EXPECT_FALSE(content.chatToolbarVisible());
    // The pointer goes to 30 pixels above the lower edge, measured from the actual height, not an
    // assumed one.
    QTest::mouseMove(handle, QPoint(400, handle->height() - 30));
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.chatToolbarWidget()->isVisible());
}

} // namespace

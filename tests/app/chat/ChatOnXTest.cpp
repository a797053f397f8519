/*
 * Drives the chat interface on a real X display and checks it by widget state and by pixels read
 * back from the screen. One fixture puts the chat toolbar into a full main window and connects it
 * to a scripted local HTTP server, so a question travels through the session manager to the
 * server, and streamed events come back as rows in the conversation. The other hosts just a reply
 * view and an input field, and works them with xdotool. Painting, animation, network and input all
 * finish at their own pace, so tests poll for a state before they assert on it or grab it. Several
 * tests also save pictures to a shared screenshot directory.
 */
#include <chrono>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"
#include "chat/ChatBubble.h"
#include "chat/ChatConversationView.h"
#include "chat/ChatInputField.h"
#include "chat/ChatInputRow.h"
#include "chat/ChatMessageView.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatUnsentRow.h"
#include "chat/FloatingChatToolbar.h"
#include "chat/MarkdownView.h"
#include "common/ContentViewFixture.h"
#include "common/WindowOnX.h"
#include "shell/StatusFooterView.h"

namespace
{

using namespace std::chrono_literals;
using Reply = TestHttpServer::Reply;

// The main window with the real chat toolbar in its slot, on a private X server, the chat talking to an agent
// server on 127.0.0.1.
class ChatOnX : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        ContentViewTest::SetUp();
        // Timers on this clock run a hundred times faster, so a delay of 0.4 s should take about 4
        // ms. The same clock goes to the toolbar and the session manager.
        m_clock.setTimerSpeedUp(100);
        // The agent id has to agree with the scripted routes below, which all have "/agents/a/" in
        // their path apart from the event stream.
        QSettings().setValue(u"aiEndpoint"_s, m_server.baseUrl());
        QSettings().setValue(u"chatAgentId"_s, u"a"_s);
        // The replies form one chain: starting yields session s1, and the status, message and
        // event routes are registered under that id. Changing the id in one place breaks the steps
        // after it.
        m_server.setReply(
            "POST", "/agents/a/chat/start", Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
        m_server.setReply(
            "GET", "/agents/a/chat/s1/status", Reply::json(200, R"({"sessionId":"s1","status":"ready"})"));
        m_server.setReply("POST", "/agents/a/chat/s1/message", Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
        // A stream reply stays open, which lets a test push events into it later with sendEvent().
        m_server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    }
    void TearDown() override
    {
        // The window is inherited from the base fixture, so left alone it would outlive this
        // class's members, among them the manager and key cache that its toolbar was built with.
        m_window.reset(); // before the chat services
        ContentViewTest::TearDown();
    }

    // Builds and shows the window. Tests call it themselves instead of SetUp() doing so, because
    // some state, such as a missing API key, has to be in place first.
    void showWindow()
    {
        m_window = std::make_unique<MainWindow>();
        ContentView::Views views = fakeViews();
        // Only the chat toolbar is real; the other views stay the fakes from fakeViews(). The
        // lambda captures this, so the fixture must outlive any call to it.
        views.chatToolbar = [this](BottomEdgeDetector& detector, ContentView&, QWidget* parent) -> QWidget* {
            return new FloatingChatToolbar(
                FloatingChatToolbar::Services { m_manager, m_keyCache, m_clock }, detector, parent);
        };
        ContentView::Services services = makeContentViewServices();
        // The content view and the toolbar must share one manager, since tests send through
        // m_manager and expect the result in the toolbar's panel.
        services.chatSessions = &m_manager;
        m_content = new ContentView(std::move(services), std::move(views));
        m_window->setContentView(m_content);
        m_window->setGeometry(0, 0, 1000, 700);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_content->permissionCheckDone(); }));
    }
    // The cast relies on the factory in showWindow(), which creates exactly this type. Valid only
    // once showWindow() has set m_content.
    FloatingChatToolbar& toolbar() { return *static_cast<FloatingChatToolbar*>(m_content->chatToolbarWidget()); }
    // Visible alone is not enough, as the card may still be sliding. It counts as settled when its
    // y inside the toolbar has reached the resting offset kShadow. This holds for the collapsed
    // and the expanded card alike.
    bool settled() { return toolbar().isVisible() && toolbar().card()->y() == FloatingChatToolbar::kShadow; }

    // Moves the real pointer to a screen position. With --sync xdotool returns only after the
    // pointer has moved, so the target must differ from where the pointer already is.
    static void movePointer(const QPoint& global)
    {
        QProcess xdotool;
        xdotool.start(
            u"xdotool"_s, { u"mousemove"_s, u"--sync"_s, QString::number(global.x()), QString::number(global.y()) });
        ASSERT_TRUE(xdotool.waitForFinished(10000));
        ASSERT_EQ(xdotool.exitCode(), 0);
    }
    static QRect globalRect(const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); }
    // Reads the given screen area, not a widget's own rendering: window 0 stands for the whole
    // screen, so whatever lies on top there is in the picture. That is what lets the tests judge
    // stacking and translucency.
    static QImage grab(const QRect& global)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // Counts the pixels that pass the test. Callers compare the number with a threshold, since
    // antialiasing and fonts make exact pictures unreliable.
    static int count(const QImage& image, const std::function<bool(QColor)>& test)
    {
        int found = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                found += test(image.pixelColor(x, y)) ? 1 : 0;
        }
        return found;
    }
    // Compares channel by channel, limits included: with the default of 24, a red of 231 is near
    // 255 and 230 is not. One channel out of range is enough to fail.
    static bool near(QColor a, QColor b, int tolerance = 24)
    {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    }

    /// Where a test's own pictures go.
    QTemporaryDir m_temp;
    TestHttpServer m_server;
    // The declaration order matters: the cache is built from the store, the service from the
    // cache, and the manager from both. C++ constructs members in this order and destroys them in
    // reverse.
    InMemoryApiKeyStore m_keys { u"sk-test"_s };
    ApiKeyCache m_keyCache { m_keys };
    StreamingChatService m_service { m_keyCache };
    ChatSessionManager m_manager { m_service, m_keyCache, m_clock };
};

TEST_F(ChatOnX, TheRealPointerAtTheBottomEdgeRaisesTheCardAtTheBottomCentre)
{
    showWindow();
    const QRect frame = m_window->windowHandle()->geometry();
    // First a point far from the edge, to show that the pointer being in the window does not raise
    // the card by itself.
    movePointer(frame.topLeft() + QPoint(500, 200));
    EXPECT_FALSE(toolbar().isVisible());
    movePointer(frame.topLeft() + QPoint(500, frame.height() - 40));
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(); }));

    const QRect card = globalRect(toolbar().card());
    const QRect content = globalRect(m_content);
    // At the requested content width of 1000 this allows at most 600 pixels.
    EXPECT_LE(card.width(), qRound(0.6 * content.width()));
    // Over the detail column, clear of the sidebar's edge.
    const QRect detail = globalRect(m_content->splitter()->widget(1));
    EXPECT_GE(card.left(), detail.left());
    // Two pixels of slack absorb the rounding of halved widths.
    EXPECT_NEAR(card.center().x(), detail.center().x(), 2);
    EXPECT_LE(card.bottom(), globalRect(m_content->statusFooter()).top());
    // Together with the check above, this pins the card's lower edge between the footer's top and
    // 80 pixels from the bottom of the content.
    EXPECT_GT(card.bottom(), content.bottom() - 80);

    // The card is drawn: the ask field's control background inside the card's window-coloured fill. On a busy
    // machine the first paint may come a moment after the card settles.
    const QColor base = m_content->palette().color(QPalette::Base);
    QImage image;
    // The inset of 4 pixels leaves out the card's outline. The threshold equals ten full rows of
    // base colour: a 600 pixel card gives a 592 pixel image and needs more than 5920 matches. The
    // image is captured by reference, so the last grab is the one saved below.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            image = grab(card.adjusted(4, 4, -4, -4));
            return count(image, [&](QColor c) { return near(c, base, 4); }) > image.width() * 10;
        },
        5s));
    image.save(m_temp.filePath(u"chat-card.png"_s));
    // Saving an image does not create directories, so the target has to exist first.
    QDir().mkpath(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
    grab(globalRect(m_window.get())).save(QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"chat-card.png"_s));

    // Away from the edge, it goes 0.4 s (shortened) later; over the card it stays.
    movePointer(frame.topLeft() + QPoint(500, 200));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !toolbar().isVisible(); }));
}

TEST_F(ChatOnX, AStreamedReplyIsDrawnBesideTheUsersAccentBubble)
{
    showWindow();
    m_manager.sendMessageWhenReady(u"What is new?"_s);
    // Event index 0 refers to the first open stream, so nothing can be sent before the server has
    // counted one.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.streamCount() == 1; }));
    // The reply comes in two deltas which have to end up in a single row. They are sent before the
    // panel is opened, so the panel must also show a conversation that began without it.
    m_server.sendEvent(0, R"({"type":"text_delta","data":{"content":"**Three** things: "}})");
    m_server.sendEvent(0, R"({"type":"text_delta","data":{"content":"a table, a list and a link."}})");
    m_content->showChatPanel();
    toolbar().openButton()->click();
    ASSERT_TRUE(toolbar().panel());
    ChatConversationView* list = toolbar().panel()->conversation();
    // Two rows are expected, the question and then the reply. Waiting for "link." makes sure that
    // the second delta has arrived too.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return settled() && list->rows().size() == 2 && list->rows().at(1)->markdownView()
            && list->rows().at(1)->markdownView()->toPlainText().endsWith(u"link."_s);
    }));
    // settled() is already true for the collapsed card; the height tells that the card has grown
    // to hold the panel.
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().card()->height() > 300; }));
    testsupport::drainEvents();

    ChatBubble* user = list->rows().at(0)->bubble();
    const QRect bubble = globalRect(user);
    const QRect area = globalRect(list->viewport());
    EXPECT_GT(bubble.left(), area.center().x()) << "on the right";
    const QImage userPixels = grab(bubble.adjusted(3, 3, -3, -3));
    const QColor accent = m_content->palette().color(QPalette::Highlight);
    // More than half of the bubble must be accent colour, which leaves room for the text on it.
    EXPECT_GT(
        count(userPixels, [&](QColor c) { return near(c, accent, 8); }), userPixels.width() * userPixels.height() / 2);
    // Thin antialiased strokes have few fully white pixels, hence the low threshold.
    EXPECT_GT(count(userPixels, [](QColor c) { return c.red() > 235 && c.green() > 235 && c.blue() > 235; }), 5)
        << "white text";

    MarkdownView* reply = list->rows().at(1)->markdownView();
    const QImage replyPixels = grab(globalRect(reply));
    const QColor text = reply->palette().color(QPalette::Text);
    EXPECT_GT(count(replyPixels, [&](QColor c) { return near(c, text, 40); }), 20) << "the reply's text is drawn";
    grab(globalRect(&toolbar())).save(m_temp.filePath(u"chat-panel.png"_s));
}

// A reply of many blocks, streamed in small pieces, ends up drawn as the whole text would be.
TEST_F(ChatOnX, AReplyStreamedInPiecesShowsWhatTheWholeTextShows)
{
    showWindow();
    m_manager.sendMessageWhenReady(u"Sum it up"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.streamCount() == 1; }));
    // Mixes many kinds of block and inline markup, so the pieces below break off inside tables,
    // fences and lists as well as plain text.
    const QString reply
        = u"## Findings\n\nThe **budget** is approved, with `code` and a [link](https://example.test).\n\n"
          "- first with *emphasis*\n- second\n  - nested\n\n| Name | Value |\n|------|-------|\n"
          "| alpha | 1 |\n\n```\nint main() { return 0; }\n```\n\n> A quote.\n\n1. one\n2. two\n\n"
          "### Next\n\nA ~~last~~ paragraph."_s;
    m_content->showChatPanel();
    toolbar().openButton()->click();
    ASSERT_TRUE(toolbar().panel());
    ChatConversationView* list = toolbar().panel()->conversation();
    // The row is on screen while the pieces come, so it is brought up to date many times on the way.
    for (qsizetype at = 0; at < reply.size(); at += 9) {
        // Nine characters at a time cuts through the markup: the first piece is "## Findin", the
        // second ends in the first asterisk of "**budget**". The view has to cope with half a
        // marker and correct itself with the next piece. mid() simply returns a shorter last
        // piece.
        const QJsonObject delta { { u"type"_s, u"text_delta"_s },
            { u"data"_s, QJsonObject { { u"content"_s, reply.mid(at, 9) } } } };
        // The compact form keeps the event on one line, with the newlines of the text escaped
        // inside the JSON string.
        m_server.sendEvent(0, QJsonDocument(delta).toJson(QJsonDocument::Compact));
        // Runs the event loop between pieces, so that they can be handled one by one and not in a
        // single batch at the end.
        QTest::qWait(3);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return settled() && list->rows().size() == 2 && list->rows().at(1)->markdownView()
            && list->rows().at(1)->markdownView()->markdownText() == reply;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().card()->height() > 300; }));
    testsupport::drainEvents();

    MarkdownView* shown = list->rows().at(1)->markdownView();
    // The reference view gets the whole text in one call, at the panel's point size, so that a
    // difference in font size cannot show up as a difference in the HTML.
    MarkdownView whole(MarkdownView::kPanelPointSize);
    whole.setMarkdownText(reply);
    // HTML covers structure and formatting, such as list nesting, table cells and bold, which a
    // comparison of plain text would miss.
    EXPECT_EQ(shown->document()->toHtml(), whole.document()->toHtml());
    EXPECT_TRUE(shown->toPlainText().endsWith(u"A last paragraph."_s));
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"chat-streamed-reply.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    grab(globalRect(&toolbar())).save(saved);
}

TEST_F(ChatOnX, AnErrorRowLiesOnARedTintedBand)
{
    showWindow();
    m_manager.sendMessageWhenReady(u"q"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.streamCount() == 1; }));
    m_server.sendEvent(0, R"({"type":"error","data":{"message":"model overloaded"}})");
    m_content->showChatPanel();
    toolbar().openButton()->click();
    ChatConversationView* list = toolbar().panel()->conversation();
    // The error is looked for in the last row, since the user's question may have a row before it.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return settled() && !list->rows().isEmpty() && list->rows().last()->message()->role() == MessageRole::Error;
    }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().card()->height() > 300; }));
    testsupport::drainEvents();
    ChatBubble* band = list->rows().last()->bubble();
    ASSERT_TRUE(band);
    const QImage pixels = grab(globalRect(band).adjusted(4, 2, -4, -2));
    const QColor window = m_content->palette().color(QPalette::Window);
    // Red at 0.1 over the window colour: redder than it, the other channels a little lower.
    const int tinted = count(pixels, [&](QColor c) {
        // For example, pure red at 0.1 over (240, 240, 240) gives about (242, 216, 216): red is at
        // least 237, green and blue are below 235, and red exceeds green. The untinted window
        // colour fails on green.
        return c.red() >= window.red() - 3 && c.green() < window.green() - 5 && c.blue() < window.blue() - 5
            && c.red() > c.green();
    });
    EXPECT_GT(tinted, pixels.width() * pixels.height() / 2);
}

// A question that could not be sent stays in sight: back in the collapsed ask field under the reason; with other
// text in the panel's input, above that input in the user's bubble, marked not sent, with Retry.
TEST_F(ChatOnX, AQuestionThatCouldNotBeSentStaysInSight)
{
    const QDir shots(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
    QDir().mkpath(shots.path());
    bool removed = false;
    // With the key gone before the window is shown, the first question fails for want of a key.
    // The removal reports through a callback, hence the wait.
    m_keyCache.remove(&m_server, [&](Expected<void, KeychainError> done) { removed = done.hasValue(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return removed; }));
    showWindow();
    m_content->showChatPanel();
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(); }));
    toolbar().askField()->setText(u"What did we decide about the launch?"_s);
    toolbar().submitCollapsedInput();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_manager.errorMessage().has_value(); }));
    EXPECT_EQ(toolbar().askField()->text(), u"What did we decide about the launch?"_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().inlineError()->isVisible() && settled(); }));
    testsupport::drainEvents();
    grab(globalRect(&toolbar())).save(shots.filePath(u"chat-unsent-ask-field.png"_s));

    // The key is put back so that the second question gets as far as the server and fails there
    // instead.
    bool saved = false;
    m_keyCache.save(u"sk-test"_s, &m_server, [&](Expected<void, KeychainError> done) { saved = done.hasValue(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return saved; }));
    // Holding the start request keeps the second question in flight, which gives the test time to
    // type something else before the failure arrives.
    m_server.holdRequests("POST", "/agents/a/chat/start");
    toolbar().openButton()->click();
    ASSERT_TRUE(toolbar().panel());
    ChatInputRow* input = toolbar().panel()->inputRow();
    input->field()->setPlainText(u"Who owns the follow-up?"_s);
    input->takeAndSend();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    // The input now holds a new draft, so the failed question cannot return there without
    // overwriting it. This is what sends it to the unsent row.
    input->field()->setPlainText(u"And the dates?"_s);
    const QByteArray body = R"({"error":"no agents"})";
    // A held request is answered with raw HTTP. The length is computed from the body, here 21
    // bytes, and the header announces the close that closeHeld() then performs.
    m_server.writeHeld(0,
        "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    m_server.closeHeld(0);
    ChatUnsentRow* unsent = toolbar().panel()->unsentRow();
    ASSERT_TRUE(testsupport::waitUntil([&] { return unsent->isVisible() && toolbar().card()->height() > 300; }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(); }));
    testsupport::drainEvents();
    EXPECT_EQ(input->field()->toPlainText(), u"And the dates?"_s);
    EXPECT_EQ(unsent->text()->text(), u"Who owns the follow-up?"_s);

    // Drawn: the accent bubble and the red mark.
    const QImage pixels = grab(globalRect(unsent));
    const QColor accent = unsent->palette().color(QPalette::Highlight);
    EXPECT_GT(count(pixels, [&](QColor c) { return near(c, accent, 12); }), 200) << "the bubble";
    EXPECT_GT(count(pixels, [&](QColor c) { return near(c, QColor(0xE0, 0x1B, 0x24), 40); }), 20) << "the mark";
    grab(globalRect(&toolbar())).save(shots.filePath(u"chat-unsent-panel.png"_s));

    // Collapsed, the ask field still holds the first question: the second stands above the ask bar.
    toolbar().setExpanded(false);
    // The collapsed toolbar has an unsent row of its own, separate from the panel's, and it must
    // show the same question.
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().unsentRow()->isVisible() && settled(); }));
    const QWidget* collapsed = toolbar().findChild<QWidget*>(u"collapsedContent"_s);
    // The card shrinks over time; its height reaching the collapsed content's size hint marks the
    // end, so the picture does not catch it halfway.
    ASSERT_TRUE(testsupport::waitUntil([&] { return toolbar().card()->height() == collapsed->sizeHint().height(); }));
    testsupport::drainEvents();
    EXPECT_EQ(toolbar().unsentRow()->text()->text(), u"Who owns the follow-up?"_s);
    grab(globalRect(&toolbar())).save(shots.filePath(u"chat-unsent-collapsed.png"_s));
}

} // namespace

namespace
{

// A reply and the panel's input in a plain window on the private X server, worked with the real pointer and
// keyboard (xdotool through XTest).
class ChatControlsOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        auto* layout = new QVBoxLayout(&m_window);
        m_reply = new MarkdownView(MarkdownView::kPanelPointSize, &m_window);
        m_reply->setMarkdownText(u"The **budget** is approved.\n\n- first point\n- second point"_s);
        // The callback reads m_input when it runs, not when it is created, so it may refer to the
        // pointer being assigned here. It records the text and leaves the field as it is.
        m_input = new ChatInputField([this] { m_sent << m_input->toPlainText(); }, &m_window);
        layout->addWidget(m_reply);
        layout->addWidget(m_input);
        m_window.setGeometry(0, 0, 500, 300);
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // Keys from xdotool go to the window that has the focus, so the tests may not start typing
        // before this one is active.
        m_window.activateWindow();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_window.isActiveWindow(); }, 5s));
    }

    // Runs one xdotool command to its end, so the input of successive calls is issued in order.
    // The application may still handle it later, which is why callers wait for the effect.
    static void xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(u"xdotool"_s, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Right-clicks the reply and waits for the menu it opens.
    QMenu* rightClickReply()
    {
        // Each click lands 10 pixels further right, at x 20 and then 30 within the reply.
        const QPoint spot = m_reply->mapToGlobal(QPoint(20 + m_clicks++ * 10, 10));
        // No --sync: it would wait for ever when the pointer is there already.
        xdotool({ u"mousemove"_s, QString::number(spot.x()), QString::number(spot.y()), u"click"_s, u"3"_s });
        QMenu* menu = nullptr;
        // An ASSERT cannot be used in a function that returns a value. On a timeout this returns
        // null, and callers check the pointer before using it.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr;
            },
            5s));
        return menu;
    }

    // Parent of the reply and the input, and deletes both; the two pointers below only refer to
    // them.
    QWidget m_window;
    MarkdownView* m_reply = nullptr;
    ChatInputField* m_input = nullptr;
    QStringList m_sent;
    int m_clicks = 0;
};

// A right-click on a reply offers Copy: the whole reply as shown when nothing is selected, else the selection.
TEST_F(ChatControlsOnX, ARightClickOnAReplyCopiesIt)
{
    // Emptied first, so that text from earlier cannot pass for the copied reply.
    QApplication::clipboard()->clear();
    QMenu* menu = rightClickReply();
    ASSERT_TRUE(menu);
    QStringList items;
    for (const QAction* action : menu->actions())
        items << action->text();
    // Copy being the sole entry is also what makes constFirst() below the right action.
    EXPECT_EQ(items, QStringList { u"Copy"_s });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    testsupport::drainEvents();
    // The smallest rectangle around both menu and reply, so the picture shows the menu in its
    // place.
    const QRect shown = menu->geometry().united(QRect(m_reply->mapToGlobal(QPoint(0, 0)), m_reply->size()));
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"chat-reply-copy-menu.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    QGuiApplication::primaryScreen()
        ->grabWindow(0, shown.x(), shown.y(), shown.width() + 10, shown.height() + 10)
        .save(saved);
    // Triggering an action from code does not close its menu. It is closed by hand, as the next
    // right-click would otherwise find the old popup still active.
    menu->actions().constFirst()->trigger();
    menu->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::clipboard()->text() == m_reply->toPlainText(); }, 5s))
        << QApplication::clipboard()->text().toStdString();
    EXPECT_TRUE(m_reply->toPlainText().startsWith(u"The budget is approved."_s));
    EXPECT_TRUE(m_reply->toPlainText().endsWith(u"second point"_s));

    // Only "budget" selected.
    QTextCursor cursor = m_reply->textCursor();
    // Positions count in the rendered text, without asterisks: "The " takes 0 to 3, so "budget"
    // runs from 4 up to but not including 10.
    cursor.setPosition(4);
    cursor.setPosition(10, QTextCursor::KeepAnchor);
    m_reply->setTextCursor(cursor);
    ASSERT_EQ(cursor.selectedText(), u"budget"_s);
    menu = rightClickReply();
    ASSERT_TRUE(menu);
    menu->actions().constFirst()->trigger();
    menu->close();
    ASSERT_TRUE(testsupport::waitUntil([&] { return QApplication::clipboard()->text() == u"budget"_s; }, 5s))
        << QApplication::clipboard()->text().toStdString();
}

// Return sends; Alt+Return and Shift+Return break the line instead, typed on the real keyboard.
TEST_F(ChatControlsOnX, AltReturnBreaksTheLineAndReturnSends)
{
    m_input->setFocus();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_input->hasFocus(); }, 5s));
    xdotool({ u"type"_s, u"one"_s });
    xdotool({ u"key"_s, u"alt+Return"_s });
    xdotool({ u"type"_s, u"two"_s });
    xdotool({ u"key"_s, u"shift+Return"_s });
    xdotool({ u"type"_s, u"three"_s });
    // "three" is typed last, so once it is there the earlier keys have been handled as well, and
    // the check that nothing was sent means something.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_input->toPlainText().endsWith(u"three"_s); }, 5s));
    EXPECT_EQ(m_input->toPlainText(), u"one\ntwo\nthree"_s);
    EXPECT_TRUE(m_sent.isEmpty());
    xdotool({ u"key"_s, u"Return"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_sent.isEmpty(); }, 5s));
    // Comparing the whole list also rules out a second send.
    EXPECT_EQ(m_sent, QStringList { u"one\ntwo\nthree"_s });
}

// The card over a red backdrop: translucent where a compositor softens the desktop, the backdrop shows through a
// little; without one the card is solid, the window colour exactly. A change of the desktop is followed at once.
TEST_F(ChatOnX, WithoutACompositorTheCardIsSolidOverTheContent)
{
    showWindow();
    auto* backdrop = new QWidget(m_content);
    // A plain child widget does not paint its palette's window colour unless told to fill its
    // background.
    backdrop->setAutoFillBackground(true);
    QPalette red = backdrop->palette();
    red.setColor(QPalette::Window, Qt::red);
    backdrop->setPalette(red);
    backdrop->setGeometry(m_content->rect());
    backdrop->show();
    const QRect frame = m_window->windowHandle()->geometry();
    // The pointer is left at the edge for the rest of the test, which keeps the card up while its
    // pixels are read.
    movePointer(frame.topLeft() + QPoint(500, frame.height() - 40));
    ASSERT_TRUE(testsupport::waitUntil([&] { return settled(); }));
    // The backdrop was added after the toolbar and would cover it if they are siblings; raising
    // the toolbar keeps the card on top.
    toolbar().raise();

    const QColor window = toolbar().card()->palette().color(QPalette::Window);
    const QRect card = globalRect(toolbar().card());
    // Inside the card's left padding, beside the ask field, clear of the rounded corners.
    const QPoint padding(card.left() + 3, card.center().y());
    const auto shownAt = [&](const QPoint& point) { return grab(QRect(point, QSize(1, 1))).pixelColor(0, 0); };

    struct Case
    {
        const char* name;
        bool translucent;
    };
    // Going from translucent to solid and back covers the change in both directions on a card that
    // is already showing.
    for (const Case& c : { Case { "composited", true }, Case { "plain", false }, Case { "composited again", true } }) {
        SCOPED_TRACE(c.name);
        toolbar().setTranslucent(c.translucent);
        EXPECT_EQ(toolbar().isTranslucent(), c.translucent);
        // Polled, because the repaint follows the switch a little later. Solid demands the exact
        // window colour; rgb() reports full opacity on both sides, so only the three channels
        // matter. Translucent needs a lead of red over green above 6: (241, 230, 230) passes with
        // 11, while an even grey gives 0.
        const auto drawn = [&] {
            const QColor shown = shownAt(padding);
            const bool solid = shown.rgb() == window.rgb();
            // Some of the red comes through: more red than green, unlike the grey window colour.
            const bool tinted = shown.red() - shown.green() > 6;
            return c.translucent ? tinted : solid;
        };
        EXPECT_TRUE(testsupport::waitUntil(drawn, 5s)) << shownAt(padding).name().toStdString();
        // Both translucent cases use one file name, so the last one's picture replaces the first.
        const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS))
                                  .filePath(c.translucent ? u"chat-card-translucent.png"_s : u"chat-card-solid.png"_s);
        QDir().mkpath(QFileInfo(saved).path());
        grab(card.adjusted(-20, -20, 20, 20)).save(saved);
    }
}

} // namespace

/*
 * Tests how chat messages are drawn, from the parts a row shows for each role and state to
 * streamed Markdown, links, images and layout. Rows are mostly built straight from a message() and
 * inspected through their child widgets' object names, while the image tests send a reply through
 * the fixture's server and session. Row updates, painting and link opening happen in the event
 * loop, so the tests wait for a signal or poll before checking. Several tests prove that something
 * does not happen, and drain pending events first so that a late effect would still show.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include <sys/stat.h>

#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "ChatFixture.h"
#include "chat/ChatBubble.h"
#include "chat/ChatMessageView.h"
#include "chat/InlineChatList.h"
#include "chat/MarkdownView.h"
#include "chat/StreamingDotsView.h"
#include "chat/ThinkingDisclosure.h"
#include "common/Screenshot.h"

namespace
{

using Parts = std::set<std::string>;

// One row's input and its expected look. `parts` must match exactly, so a surplus part fails a
// case as a missing one does. `thinking` tells no value from an empty text, and both must show no
// disclosure.
struct RowCase
{
    const char* name;
    MessageRole role;
    QString content;
    std::optional<QString> thinking;
    bool streaming;
    ToolCallStatus tool;
    bool drawn;
    Parts parts;
};

// Object names of the child widgets a row can have. shownParts() looks for nothing else, so a new
// part must be added here to be noticed.
const Parts kPartNames { "userText", "markdownBody", "streamingDots", "thinkingDisclosure", "thinkingPlaceholder",
    "toolProgress", "errorText" };

// The defaults give a finished message without thinking or a running tool. All messages share the
// id "m1", so this is for one message at a time.
std::unique_ptr<ChatMessage> message(MessageRole role, const QString& content, std::optional<QString> thinking = {},
    bool streaming = false, ToolCallStatus tool = ToolCallStatus::Idle)
{
    return std::make_unique<ChatMessage>(QStringLiteral("m1"), role, content, streaming, std::nullopt, tool,
        std::nullopt, std::move(thinking), QDateTime::currentDateTimeUtc());
}

// Collects the names of the parts not hidden inside the row. The test is relative to the row, so
// it works before anything is shown and does not depend on the row's own visibility; two parts of
// the same name count once.
Parts shownParts(const ChatMessageView& view)
{
    Parts parts;
    for (const std::string& name : kPartNames) {
        for (QWidget* part : view.findChildren<QWidget*>(QString::fromStdString(name))) {
            if (part->isVisibleTo(&view))
                parts.insert(name);
        }
    }
    return parts;
}

class ChatMessageViewTest : public ChatFixture
{ };

// Takes its cases from the table below, on top of the chat services.
class ChatRowTest : public ChatFixture, public testing::WithParamInterface<RowCase>
{ };

TEST_P(ChatRowTest, ShowsThePartsOfItsRoleAndState)
{
    const RowCase& c = GetParam();
    // Declared before `list`, which owns the view, so the message outlives the view that refers to
    // it.
    auto m = message(c.role, c.content, c.thinking, c.streaming, c.tool);
    QWidget list;
    auto* view = new ChatMessageView(*m, clock, &list);
    // Asked relative to the parent, which is never shown itself. A completed or failed tool call
    // must hide the whole row, not only its parts.
    EXPECT_EQ(view->isVisibleTo(&list), c.drawn);
    EXPECT_EQ(shownParts(*view), c.parts);
}

using R = MessageRole;
using T = ToolCallStatus;
const QString kText = QStringLiteral("text");
INSTANTIATE_TEST_SUITE_P(Roles, ChatRowTest,
    testing::Values(RowCase { "User", R::User, kText, {}, false, T::Idle, true, { "userText" } },
        RowCase { "EmptyUser", R::User, {}, {}, false, T::Idle, true, { "userText" } },
        RowCase { "Reply", R::Assistant, kText, {}, false, T::Idle, true, { "markdownBody" } },
        RowCase { "EmptyReplyIsAnEmptyBubble", R::Assistant, {}, {}, false, T::Idle, true, {} },
        RowCase { "StreamingEmptyReplyIsDots", R::Assistant, {}, {}, true, T::Idle, true, { "streamingDots" } },
        RowCase { "StreamingReply", R::Assistant, kText, {}, true, T::Idle, true, { "markdownBody", "streamingDots" } },
        RowCase { "EmptyThinkingTextIsNone", R::Assistant, kText, QString(), false, T::Idle, true, { "markdownBody" } },
        RowCase { "ReplyWithThinking", R::Assistant, kText, kText, false, T::Idle, true,
            { "thinkingDisclosure", "markdownBody" } },
        RowCase { "ThinkingWithoutText", R::Thinking, {}, {}, false, T::Idle, true, { "thinkingPlaceholder" } },
        RowCase { "ThinkingWithText", R::Thinking, kText, {}, false, T::Idle, true, { "thinkingDisclosure" } },
        RowCase { "ToolIdle", R::ToolCall, {}, {}, false, T::Idle, true, { "toolProgress" } },
        RowCase { "ToolRunning", R::ToolCall, {}, {}, false, T::Running, true, { "toolProgress" } },
        RowCase { "ToolCompleted", R::ToolCall, {}, {}, false, T::Completed, false, {} },
        RowCase { "ToolFailed", R::ToolCall, {}, {}, false, T::Failed, false, {} },
        RowCase { "Error", R::Error, kText, {}, false, T::Idle, true, { "errorText" } }),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

TEST_F(ChatMessageViewTest, ARowFollowsItsMessageAtMostOncePerTick)
{
    auto m = message(MessageRole::Thinking, {});
    ChatMessageView view(*m, clock);
    QSignalSpy refreshed(&view, &ChatMessageView::refreshed);
    // Three changes without returning to the event loop: they must lead to one refresh, with the
    // text "abc" and not a refresh for each.
    m->setContent(QStringLiteral("a"));
    m->appendContent(QStringLiteral("b"));
    m->appendContent(QStringLiteral("c"));
    EXPECT_TRUE(view.isRefreshPending());
    EXPECT_EQ(shownParts(view), Parts { "thinkingPlaceholder" }) << "not before the tick";
    ASSERT_TRUE(refreshed.wait());
    EXPECT_EQ(refreshed.size(), 1);
    EXPECT_EQ(shownParts(view), Parts { "thinkingDisclosure" });
    // The same pointer is used after the second refresh below. The row has to update this widget
    // in place, as a rebuilt one would lose the expansion.
    ThinkingDisclosure* disclosure = view.thinkingDisclosure();
    EXPECT_FALSE(disclosure->isExpanded());
    EXPECT_EQ(disclosure->content(), QStringLiteral("abc"));
    // Expands the disclosure before more text arrives, so the next refresh has a state to
    // preserve.
    disclosure->toggle()->click();
    m->appendContent(QStringLiteral("d"));
    ASSERT_TRUE(refreshed.wait());
    EXPECT_TRUE(disclosure->isExpanded()) << "the same row keeps its expansion";
    EXPECT_EQ(disclosure->content(), QStringLiteral("abcd"));
}

TEST_F(ChatMessageViewTest, MarkdownIsLiteralForTheUserAndBoldInAReply)
{
    auto user = message(MessageRole::User, QStringLiteral("**bold**"));
    ChatMessageView userRow(*user, clock);
    auto* text = userRow.findChild<QLabel*>(QStringLiteral("userText"));
    ASSERT_TRUE(text);
    // Plain text format is what keeps the asterisks: QLabel would otherwise decide by itself
    // whether to treat the text as rich.
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    EXPECT_EQ(text->text(), QStringLiteral("**bold**"));
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);

    auto reply = message(MessageRole::Assistant, QStringLiteral("**bold**"));
    ChatMessageView replyRow(*reply, clock);
    MarkdownView* body = replyRow.markdownView();
    ASSERT_TRUE(body);
    // The markers are gone from the text, and the fragment checked next carries the weight
    // instead.
    EXPECT_EQ(body->toPlainText(), QStringLiteral("bold"));
    // The first begin() gives the first block of the document, the second the first run of equally
    // formatted text in it.
    const QTextFragment fragment = body->document()->begin().begin().fragment();
    EXPECT_EQ(fragment.text(), QStringLiteral("bold"));
    EXPECT_GE(fragment.charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(body->font().pointSizeF(), MarkdownView::kPanelPointSize);
    EXPECT_TRUE(body->textInteractionFlags() & Qt::TextSelectableByMouse);

    auto error = message(MessageRole::Error, QStringLiteral("**bold**"));
    ChatMessageView errorRow(*error, clock);
    auto* errorText = errorRow.findChild<QLabel*>(QStringLiteral("errorText"));
    EXPECT_EQ(errorText->textFormat(), Qt::PlainText);
    // Unlike the user's text and a reply, an error cannot be selected.
    EXPECT_EQ(errorText->textInteractionFlags(), Qt::NoTextInteraction);
}

TEST_F(ChatMessageViewTest, GithubExtensionsRender)
{
    // One input for four extensions: a table, struck-through text, a bare web address and a task
    // list.
    const QString html = MarkdownView::toHtml(QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~ "
                                                             "www.example.com\n\n- [x] done\n"));
    EXPECT_TRUE(html.contains(u"<table "));
    EXPECT_TRUE(html.contains(u"<s>gone</s>"));
    // The address was typed without a scheme, so the renderer has to add one to make it a usable
    // link.
    EXPECT_TRUE(html.contains(u"href=\"http://www.example.com\""));
    EXPECT_TRUE(html.contains(u"checkbox"));
}

// A table in a reply is drawn with its grid.
TEST_F(ChatMessageViewTest, ATableIsDrawnWithItsGrid)
{
    MarkdownView view(MarkdownView::kPanelPointSize);
    view.setMarkdownText(u"| Name | Value |\n|------|-------|\n| alpha | 1 |\n| beta | 22 |\n"_qs);
    // The text is set first, because the height for 300 pixels depends on it.
    view.resize(300, view.heightForWidth(300));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTextTable* table = nullptr;
    // Keeps the first child frame that is a table. The cast gives null for other frames, so the
    // search goes on past them.
    for (QTextFrame* frame : view.document()->rootFrame()->childFrames())
        table = table ? table : qobject_cast<QTextTable*>(frame);
    ASSERT_NE(table, nullptr);
    EXPECT_GE(table->format().border(), 1);
    EXPECT_EQ(table->format().borderStyle(), QTextFrameFormat::BorderStyle_Solid);
    EXPECT_TRUE(table->format().borderCollapse());
    EXPECT_GT(table->format().cellPadding(), 0);
    testsupport::keepScreenshot(view, u"chat-table.png"_qs);
}

// The height a view gives for a width is its text's laid out at that width, whatever width the view has now, and
// asking leaves the text shown where it is.
TEST_F(ChatMessageViewTest, AReplysHeightForAWidthIsItsTextsAtThatWidth)
{
    const QString reply = u"## Findings\n\nThe **meeting** covered `code` and a [link](https://example.test), and "
                          "a sentence long enough to wrap at every width asked.\n\n- first\n- second\n\n"
                          "| Name | Value |\n|------|-------|\n| alpha | 1 |\n"_qs;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new MarkdownView(MarkdownView::kPanelPointSize, &window);
    layout->addWidget(view);
    // The stretch takes the spare height of the window, so the view gets only the height it asks
    // for; the last check of this test depends on that.
    layout->addStretch();
    view->setMarkdownText(reply);
    window.resize(260, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The width the shown text is laid out at. It is also the last width asked for, so the view's
    // own case is covered too.
    const int own = view->viewport()->width();
    for (const int width : { 120, 200, 420, 900, own }) {
        // Measures on a clone, since setting a width on the view's document would move the very
        // text that must stay in place.
        std::unique_ptr<QTextDocument> copy(view->document()->clone());
        copy->setTextWidth(width);
        // Rounds up to whole pixels: a text 100.2 high needs 101, or its last line would be cut.
        const int expected = static_cast<int>(std::ceil(copy->size().height()));
        EXPECT_EQ(view->heightForWidth(width), expected) << "at " << width;
        // Asks a second time because a repeated question must give the same answer, also when it
        // is not measured again.
        EXPECT_EQ(view->heightForWidth(width), expected) << "asked again at " << width;
        EXPECT_EQ(view->document()->textWidth(), own) << "the text shown stays at the view's width";
    }
    // A change of the text is measured anew.
    const int before = view->heightForWidth(200);
    view->setMarkdownText(reply + u"\nOne more paragraph below the table, on a line of its own.\n"_qs);
    EXPECT_GT(view->heightForWidth(200), before);
    // The layout follows the new text through the event loop, so the view's real height is polled
    // for.
    EXPECT_TRUE(wait([&] { return view->height() == view->heightForWidth(view->width()); }));
}

struct StreamCase
{
    const char* name;
    QString reply;
};

class StreamedMarkdownTest : public ChatFixture, public testing::WithParamInterface<StreamCase>
{ };

// A reply streamed into one view, piece by piece, shows at every step what a view given that text at once shows:
// the same formats, blocks, lists and tables, and the same height.
TEST_P(StreamedMarkdownTest, ShowsAtEveryStepWhatTheWholeTextShows)
{
    const QString reply = GetParam().reply;
    // Pieces of 1 stop at every prefix, including those in the middle of a marker; 7 and 40 make
    // jumps that bring several changes at once.
    for (const qsizetype piece : { qsizetype(1), qsizetype(7), qsizetype(40) }) {
        MarkdownView streamed(MarkdownView::kPanelPointSize);
        for (qsizetype at = 0; at < reply.size();) {
            // Ends exactly at the last character: a reply of 100 in pieces of 40 is shown at 40,
            // 80 and 100.
            at = qMin(reply.size(), at + piece);
            const QString shown = reply.left(at);
            // The view is handed the whole text so far each time, not just the new piece, so
            // working out what changed is its own task.
            streamed.setMarkdownText(shown);
            // Built new for every step, so nothing left from an earlier prefix can influence the
            // text it is compared with.
            MarkdownView whole(MarkdownView::kPanelPointSize);
            whole.setMarkdownText(shown);
            // Stops at the first difference, as every later step would build on a document that is
            // already wrong.
            ASSERT_EQ(streamed.document()->toHtml(), whole.document()->toHtml())
                << "pieces of " << piece << ", after " << at << " characters";
            ASSERT_EQ(streamed.toPlainText(), whole.toPlainText());
            // On a copy: the view keeps its own document at its own width.
            const auto height = [](MarkdownView& view) {
                std::unique_ptr<QTextDocument> copy(view.document()->clone());
                copy->setTextWidth(420);
                return copy->size().height();
            };
            ASSERT_EQ(height(streamed), height(whole)) << "at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, StreamedMarkdownTest,
    testing::Values(
        StreamCase { "Report",
            u"## Findings\n\nThe **meeting** covered `code` and a [link](https://example.test).\n\n"
            "- first with *emphasis*\n- second\n  - nested\n\n| Name | Value |\n|------|-------|\n| alpha | 1 |\n\n"
            "```\nint main() { return 0; }\n```\n\n> A quote.\n\n1. one\n2. two\n\n---\nAfter the rule.\n\n"
            "### Next\n\nA last paragraph.\n"_qs },
        // A reference's target comes after its use: the earlier paragraph changes when it arrives.
        StreamCase { "LateReference",
            u"See [the notes][n] first.\n\nMore text here.\n\n[n]: https://example.test/n\n\nEnd."_qs },
        // Blocks of every kind after one another, with no paragraph between them.
        StreamCase { "Packed",
            u"# Title\n## Sub\n- a\n- b\n\n1. c\n\n| x |\n|---|\n| y |\n```\ncode\n```\n> q\n\n- [x] done\n\n~~gone~~ "
            "www.example.com\n\nPlain.\n\nPlain again, and a line break  \nbelow.\n"_qs }),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

TEST_F(ChatMessageViewTest, HostileMarkdownShowsNoHtmlFetchesNothingAndOpensOnlyWebLinks)
{
    // The address does have a reply, so a fetch would get an answer. The check at the end is that
    // the server saw no request at all.
    server.setReply("GET", "/img.png", Reply::json(200, "{}"));
    // In place before the clicks, so that an opened link lands in its list and not in a real
    // program.
    UrlRecorder urls;
    // Each %1 becomes the server's address, so the images and the raw link all point at a server
    // that would notice a request.
    const QString markdown = QStringLiteral("<script>alert(1)</script>\n\n"
                                            "![pic](%1/img.png) <img src=\"%1/raw.png\">\n\n"
                                            "[js](javascript:alert(1)) [file](file:///etc/passwd) "
                                            "<b>raw</b> <a href=\"%1/raw\">rawlink</a>\n\n"
                                            "[web](https://example.test/page)\n")
                                 .arg(server.baseUrl());
    auto reply = message(MessageRole::Assistant, markdown);
    ChatMessageView row(*reply, clock);
    row.resize(600, 400);
    row.show();
    // The row is shown and then painted once, as an image might be asked for only when the text is
    // laid out or drawn.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    (void)row.grab();
    MarkdownView* body = row.markdownView();
    ASSERT_TRUE(body);

    const QString html = MarkdownView::toHtml(markdown);
    // Looks at the generated HTML, where tags and schemes would still be visible; the plain text
    // is checked separately below.
    for (const char* forbidden : { "<script", "<b>", "javascript:", "file:", "<img" })
        EXPECT_FALSE(html.contains(QLatin1String(forbidden))) << forbidden;
    EXPECT_FALSE(html.contains(u"raw.png"));
    EXPECT_FALSE(body->toPlainText().contains(u"<"));
    EXPECT_FALSE(body->toPlainText().contains(u"alert"));
    // Asks for the image directly, in case the document never got as far as requesting it.
    EXPECT_TRUE(body->loadResource(QTextDocument::ImageResource, QUrl(server.baseUrl() + u"/img.png")).isNull());

    // Click every link the reply shows.
    QList<QString> hrefs;
    // Walks all blocks and the runs of text in them. Being an anchor is part of a run's format, so
    // each link shown is found where it stands.
    for (QTextBlock block = body->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isAnchor())
                continue;
            hrefs.append(fragment.charFormat().anchorHref());
            QTextCursor cursor(body->document());
            // One past the start puts the cursor behind the link's first character, and so inside
            // the link rather than on its edge.
            cursor.setPosition(fragment.position() + 1);
            const QPoint at = body->cursorRect(cursor).center();
            QTest::mouseClick(body->viewport(), Qt::LeftButton, {}, at);
        }
    }
    EXPECT_EQ(hrefs.size(), 3) << hrefs.join(u' ').toStdString();
    // Opening may come after the click, so the first URL is waited for; draining then lets any
    // further one arrive before the list is compared.
    ASSERT_TRUE(wait([&] { return !urls.opened.isEmpty(); }));
    testsupport::drainEvents();
    // Three links were clicked, and just the https one may reach the desktop.
    EXPECT_EQ(urls.opened, QList<QUrl> { QUrl(QStringLiteral("https://example.test/page")) });
    // The text after the check is evaluated only on failure, so first() is not called on an empty
    // list.
    EXPECT_TRUE(server.requests().isEmpty()) << server.requests().first().target.toStdString();
}

struct InertCase
{
    const char* name;
    /// The reply; "$DIR" stands for a folder holding "secret.png" and the FIFO "pipe", "$PORT" for a listening port.
    QString markdown;
    /// What the reply shows in place of its image.
    QString shown;
};

// The case's name in place of its bytes in test output.
void PrintTo(const InertCase& c, std::ostream* os)
{
    *os << c.name;
}

class InertReplyTest : public ChatFixture, public testing::WithParamInterface<InertCase>
{ };

// Builds one event of the reply stream. The text "hi" gives
// {"data":{"content":"hi"},"type":"text_delta"}; compact JSON escapes line breaks, so the event
// stays on one line.
QByteArray textDelta(const QString& text)
{
    return QJsonDocument(
        QJsonObject { { u"type"_qs, u"text_delta"_qs }, { u"data"_qs, QJsonObject { { u"content"_qs, text } } } })
        .toJson(QJsonDocument::Compact);
}

// The reply as the stream brings it, through the panel's row and the collapsed toolbar's list: no file is read
// (a FIFO or /dev/zero would never return), no address is dialled, and the image is its alt text.
TEST_P(InertReplyTest, AReplyImageIsItsAltTextAndOpensNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A real, readable image: if the view did load local files, this one would succeed and be
    // drawn.
    QImage secret(300, 200, QImage::Format_RGB32);
    secret.fill(Qt::red);
    ASSERT_TRUE(secret.save(dir.filePath(u"secret.png"_qs)));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(u"pipe"_qs)).constData(), 0600), 0);
    // Listens only to notice a connection. It need not speak TLS, because the TCP connection alone
    // is counted.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    // The signal comes through the event loop, so the count can be relied on only after events
    // have been drained.
    QObject::connect(&listener, &QTcpServer::newConnection, [&] { ++connections; });
    // Works on a copy, since the parameter is shared and constant; a case without the placeholders
    // passes through unchanged.
    const QString markdown = QString(GetParam().markdown)
                                 .replace(u"$DIR"_qs, dir.path())
                                 .replace(u"$PORT"_qs, QString::number(listener.serverPort()));

    // Exists before the session starts, so it sees the reply from its first event on.
    InlineChatList inlineList(manager, clock, [] {});
    inlineList.resize(400, InlineChatList::kMaxHeight);
    inlineList.show();
    // The first message brings the session to generating, so the deltas sent next form its reply.
    ChatSession* session = startWith(u"Show me the chart"_qs);
    ASSERT_TRUE(session);
    // The cut can fall inside the image itself. The linked image has 51 characters, so the first
    // half is 25 long and ends in "(/dev/zer": the view has to cope with the unfinished markup and
    // then with the whole.
    const qsizetype half = markdown.size() / 2;
    send(textDelta(markdown.left(half)));
    ChatMessage* reply = nullptr;
    ASSERT_TRUE(wait([&] {
        // The list may be empty, or end with the user's message, until the first delta is handled;
        // only an assistant message at its end is the reply.
        reply = session->messages().isEmpty() ? nullptr : session->messages().last();
        return reply && reply->role() == MessageRole::Assistant;
    }));
    // Built between the two halves, so this row starts with half a text and receives the rest as
    // an update.
    ChatMessageView row(*reply, clock);
    row.resize(600, 400);
    row.show();
    send(textDelta(markdown.mid(half)));
    // Looked up again on each call, because the views may be created while the test waits. The row
    // contributes one only if it has a Markdown view by then.
    const auto bodies = [&] {
        QList<MarkdownView*> views = inlineList.findChildren<MarkdownView*>();
        if (row.markdownView())
            views.append(row.markdownView());
        return views;
    };
    ASSERT_TRUE(wait([&] {
        const QList<MarkdownView*> views = bodies();
        // Exactly two views, one in the list and one in the row, and both holding the full text:
        // from here on the checks concern the finished reply.
        return views.size() == 2 && std::all_of(views.begin(), views.end(), [&](MarkdownView* view) {
            return view->markdownText() == markdown;
        });
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    (void)row.grab();
    (void)inlineList.grab();
    testsupport::drainEvents();

    for (MarkdownView* body : bodies()) {
        const QString text = body->toPlainText();
        EXPECT_TRUE(text.contains(GetParam().shown)) << text.toStdString();
        // A text document puts this character where an image stands, so its absence shows that the
        // image became text and was not merely left blank.
        EXPECT_FALSE(text.contains(QChar::ObjectReplacementCharacter)) << "an image was laid out";
    }
    EXPECT_EQ(connections, 0);
}

INSTANTIATE_TEST_SUITE_P(Images, InertReplyTest,
    testing::Values(InertCase { "DevZero", u"Here is the chart:\n\n![chart](/dev/zero)"_qs, u"chart"_qs },
        InertCase { "Fifo", u"![pipe chart](<$DIR/pipe>) waits for no writer"_qs, u"pipe chart"_qs },
        InertCase { "LocalImage", u"![secret](<$DIR/secret.png>)"_qs, u"secret"_qs },
        InertCase { "FileUrl", u"![file chart](file://$DIR/secret.png)"_qs, u"file chart"_qs },
        InertCase { "Loopback", u"![remote chart](https://127.0.0.1:$PORT/x.png)"_qs, u"remote chart"_qs },
        InertCase { "NoAltText", u"Before ![](/dev/zero) after"_qs, u"Before [image] after"_qs },
        InertCase { "ImageInALink", u"[![linked chart](/dev/zero)](https://example.test/)"_qs, u"linked chart"_qs },
        InertCase { "RawHtml",
            u"Raw <img alt=\"raw\" src=\"/dev/zero\"> <img src=\"https://127.0.0.1:$PORT/r.png\">"_qs, u"Raw"_qs }),
    [](const testing::TestParamInfo<InertCase>& info) { return std::string(info.param.name); });

TEST_F(ChatMessageViewTest, TheDotsStepFromLeftToRightAndAgain)
{
    StreamingDotsView dots(clock);
    EXPECT_EQ(dots.activeDot(), 0);
    // Attached before the dots are shown, so the first step is among those recorded.
    QSignalSpy stepped(&dots, &StreamingDotsView::activeDotChanged);
    dots.show();
    ASSERT_TRUE(wait([&] { return stepped.size() >= 3; }));
    // Starting from dot 0 the steps are 1, 2 and 0, so the third one shows the return to the left.
    EXPECT_EQ(stepped.at(0).at(0).toInt(), 1);
    EXPECT_EQ(stepped.at(1).at(0).toInt(), 2);
    EXPECT_EQ(stepped.at(2).at(0).toInt(), 0);
    // Hiding must stop the timer, so that unseen dots do not keep waking the event loop.
    dots.hide();
    EXPECT_FALSE(dots.isTicking());
}

TEST_F(ChatMessageViewTest, AStreamingReplyTakesTheWidthOfItsText)
{
    auto reply
        = message(MessageRole::Assistant, QStringLiteral("**Three** things: a table, a list and a link."), {}, true);
    // The row sits in a layout 600 wide, which leaves the bubble room to choose its width from its
    // text.
    QWidget list;
    auto* layout = new QVBoxLayout(&list);
    auto* row = new ChatMessageView(*reply, clock, &list);
    layout->addWidget(row);
    list.resize(600, 300);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // On one line, with the dots below it: the fixed-size dots do not narrow the bubble.
    EXPECT_GE(row->markdownView()->width(), row->markdownView()->sizeHint().width());
    // The bubble may grow with its text, but must leave kFreeSide of the 600 pixels empty at the
    // right.
    EXPECT_LE(row->bubble()->geometry().right(), list.width() - ChatMessageView::kFreeSide);
}

} // namespace

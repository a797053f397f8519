/*
 * Checks the chat panel's widgets from the outside, by pressing keys, clicking buttons and moving
 * scroll bars, then reading back the widgets, the manager's state and the requests a test HTTP
 * server received. The first tests cover static rules and need no widget; the later ones build a
 * header or a whole panel on the shared fixture. Replies, session starts and layout arrive through
 * the event loop, so a test first sets the server's replies, then acts, then waits for a
 * condition. Where nothing should happen, it drains pending events before it counts requests or
 * reads a position.
 */
#include <cmath>
#include <memory>

#include <QAction>
#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ChatFixture.h"
#include "chat/ChatConversationView.h"
#include "chat/ChatEmptyState.h"
#include "chat/ChatInputField.h"
#include "chat/ChatInputRow.h"
#include "chat/ChatMessageView.h"
#include "chat/ChatPanelHeader.h"
#include "chat/ChatPanelView.h"
#include "chat/MarkdownView.h"
#include "common/Screenshot.h"

namespace
{

using namespace std::chrono_literals;

// Returns a bare pointer that nothing in these tests deletes; the callers hand it on to a
// ChatSession, in its constructor or through appendMessage(). The defaults give an empty, finished
// message whose tool status is Idle.
ChatMessage* makeMessage(const QString& id, MessageRole role, const QString& content = {}, bool streaming = false,
    ToolCallStatus tool = ToolCallStatus::Idle)
{
    return new ChatMessage(
        id, role, content, streaming, std::nullopt, tool, std::nullopt, std::nullopt, QDateTime::currentDateTimeUtc());
}

// ---- Pure rules

struct NameCase
{
    // Becomes the last part of the generated test name, so it must be unique within its suite and
    // hold nothing but letters, digits and underscores, as googletest demands.
    const char* name;
    QString model;
    QString shown;
};

class ModelNameTest : public testing::TestWithParam<NameCase>
{ };

TEST_P(ModelNameTest, Formats)
{
    EXPECT_EQ(ChatPanelView::formatModelName(GetParam().model), GetParam().shown);
}

// The cases pin down the rule: take the last non-empty part between slashes, split it at runs of
// spaces and dashes, and raise the first code point of each word. So "vendor/alpha-4x-mini"
// becomes "alpha-4x-mini" and then "Alpha 4x Mini". Text with no such part, like "///", comes back
// unchanged. A tab stays inside its word, which leaves the "b" after it small, and raising "ß"
// gives two letters, hence "SSig".
INSTANTIATE_TEST_SUITE_P(Names, ModelNameTest,
    testing::Values(NameCase { "VendorSlashName", u"vendor/alpha-4x-mini"_qs, u"Alpha 4x Mini"_qs },
        NameCase { "Dashes", u"beta-3-5-large"_qs, u"Beta 3 5 Large"_qs },
        NameCase { "RestKeepsItsCase", u"mini-XL"_qs, u"Mini XL"_qs },
        NameCase { "TrailingSlash", u"vendor/gamma/"_qs, u"Gamma"_qs },
        NameCase { "OnlySlashes", u"///"_qs, u"///"_qs }, NameCase { "Empty", QString(), QString() },
        NameCase { "Default", u"default"_qs, u"Default"_qs },
        NameCase { "RunsOfSpacesAndDashes", u"a--b  c"_qs, u"A B C"_qs },
        NameCase { "TabIsNoSeparator", u"a\tb"_qs, u"A\tb"_qs },
        NameCase { "FirstCodePointOnly", u"élan-ßig"_qs, u"Élan SSig"_qs }),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct VisibleCase
{
    const char* name;
    bool generating;
    QStringList shown;
};

class VisibleMessagesTest : public testing::TestWithParam<VisibleCase>
{ };

// The session holds the user, thinking, reply and error messages plus a tool call in each of four
// states, so one run shows what is kept and what is dropped. The ids are compared as a list, which
// also fixes their order.
TEST_P(VisibleMessagesTest, KeepsTheStepsOnlyWhileGenerating)
{
    ChatSession session(u"s"_qs, u"a"_qs, u"Chat 1"_qs, u"default"_qs, SessionStatus::Ready,
        { makeMessage(u"user"_qs, MessageRole::User), makeMessage(u"think"_qs, MessageRole::Thinking),
            makeMessage(u"done"_qs, MessageRole::ToolCall, {}, false, ToolCallStatus::Completed),
            makeMessage(u"failed"_qs, MessageRole::ToolCall, {}, false, ToolCallStatus::Failed),
            makeMessage(u"running"_qs, MessageRole::ToolCall, {}, false, ToolCallStatus::Running),
            makeMessage(u"idle"_qs, MessageRole::ToolCall, {}, false, ToolCallStatus::Idle),
            makeMessage(u"reply"_qs, MessageRole::Assistant), makeMessage(u"error"_qs, MessageRole::Error) },
        QDateTime::currentDateTimeUtc());
    // The generating flag is no constructor argument, so it has to be set before the messages are
    // filtered.
    session.setGenerating(GetParam().generating);
    QStringList ids;
    for (const ChatMessage* message : ChatPanelView::visibleMessages(session))
        ids << message->id();
    EXPECT_EQ(ids, GetParam().shown);
}

// Once the turn has ended, the thinking step and the completed and failed tool calls drop out,
// which takes the eight ids down to five. Tool calls that are still running or idle stay.
INSTANTIATE_TEST_SUITE_P(Turns, VisibleMessagesTest,
    testing::Values(VisibleCase { "Generating", true,
                        { u"user"_qs, u"think"_qs, u"done"_qs, u"failed"_qs, u"running"_qs, u"idle"_qs, u"reply"_qs,
                            u"error"_qs } },
        VisibleCase { "Ended", false, { u"user"_qs, u"running"_qs, u"idle"_qs, u"reply"_qs, u"error"_qs } }),
    [](const testing::TestParamInfo<VisibleCase>& info) { return std::string(info.param.name); });

struct WaitingCase
{
    const char* name;
    bool generating;
    QList<std::tuple<MessageRole, bool>> messages; // role, streaming
    bool waiting;
};

class WaitingRowTest : public testing::TestWithParam<WaitingCase>
{ };

// The ids come from the list's size before each append, so they run "0", "1" and so on without
// repeats. The cases give no tool status, so tool calls here carry makeMessage()'s default, Idle.
TEST_P(WaitingRowTest, ShowsUntilSomethingStreams)
{
    QList<ChatMessage*> messages;
    for (const auto& [role, streaming] : GetParam().messages)
        messages << makeMessage(QString::number(messages.size()), role, {}, streaming);
    ChatSession session(
        u"s"_qs, u"a"_qs, u"Chat 1"_qs, u"default"_qs, SessionStatus::Ready, messages, QDateTime::currentDateTimeUtc());
    session.setGenerating(GetParam().generating);
    EXPECT_EQ(ChatConversationView::isWaiting(session), GetParam().waiting);
}

using R = MessageRole;
// Taken together, the cases say that the row shows while the session generates, no message is
// streaming and none is a thinking message. A finished reply does not end the waiting, and neither
// does a tool call that is not streaming. A thinking message ends it even when it has finished and
// a user message follows it.
INSTANTIATE_TEST_SUITE_P(Sessions, WaitingRowTest,
    testing::Values(WaitingCase { "GeneratingWithoutMessages", true, {}, true },
        WaitingCase { "NotGenerating", false, { { R::User, false } }, false },
        WaitingCase { "UserAndFinishedReply", true, { { R::User, false }, { R::Assistant, false } }, true },
        WaitingCase { "StreamingReply", true, { { R::User, false }, { R::Assistant, true } }, false },
        WaitingCase { "AnyThinking", true, { { R::Thinking, false }, { R::User, false } }, false },
        WaitingCase { "RunningToolOnly", true, { { R::User, false }, { R::ToolCall, false } }, true }),
    [](const testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// ---- The header's menus

class ChatPanelHeaderTest : public ChatFixture
{
protected:
    // Flattens a menu into strings so that one comparison covers order, separators and enabled
    // state. A separator reads "-", and a disabled entry gets a suffix, as in "Loading
    // providers... (off)". Submenus appear by their title alone; their entries need a call of
    // their own.
    static QStringList texts(const QMenu* menu)
    {
        QStringList items;
        for (const QAction* action : menu->actions())
            items << (action->isSeparator() ? u"-"_qs : action->text() + (action->isEnabled() ? u""_qs : u" (off)"_qs));
        return items;
    }
    // Returns null when no submenu has exactly this title. texts() dereferences the menu it is
    // given, so a caller must know that the title is there or assert it first.
    static QMenu* submenu(const QMenu* menu, const QString& title)
    {
        for (QAction* action : menu->actions()) {
            if (action->menu() && action->text() == title)
                return action->menu();
        }
        return nullptr;
    }
    // Sends the signal that a menu raises just before it opens, without putting a popup on screen.
    // The tests call it again after new data has arrived and read the entries afterwards.
    void show(ChatPanelHeader& header) { emit header.modelMenu()->aboutToShow(); }

    // Makes one provider out of each character of ids: "12" gives p1 named P1 and p2 named P2. The
    // model lists in this reply are empty on purpose, as the models are served from each
    // provider's own path, see setModels().
    void setProviders(const QByteArray& ids)
    {
        QByteArray list = "[";
        for (const char id : ids) {
            // The list starts as "[", so a size above 1 means that a provider is already in it and
            // a comma must come first.
            if (list.size() > 1)
                list += ',';
            list += QByteArray(R"({"providerId":"p)") + id + R"(","name":"P)" + id
                + R"(","description":"","configured":true,"enabled":true,"models":[]})";
        }
        server.setReply("GET", kProvidersPath, Reply::json(200, list + "]"));
    }
    static QByteArray modelsPath(char id) { return QByteArray("/settings/providers/p") + id + "/models"; }
    // The models text is pasted into the reply as it is, so it must be a complete JSON array, "[]"
    // for a provider without models.
    void setModels(char id, const QByteArray& models)
    {
        server.setReply("GET", modelsPath(id), Reply::json(200, R"({"models":)" + models + R"(,"source":"api"})"));
    }
};

TEST_F(ChatPanelHeaderTest, WithoutASessionOnlyTheTitleAndTheButtons)
{
    ChatPanelHeader header(manager, {});
    EXPECT_TRUE(shown(header.title(), &header));
    EXPECT_EQ(header.title()->text(), u"Orvane AI"_qs);
    EXPECT_FALSE(shown(header.modelButton(), &header));
    EXPECT_FALSE(shown(header.sessionButton(), &header));
    EXPECT_TRUE(shown(header.newChatButton(), &header));
    EXPECT_TRUE(shown(header.collapseButton(), &header));
    manager.createNewSession();
    // Read before wait() lets the event loop run, so the answer to the start request cannot have
    // been handled yet and the session is still starting.
    EXPECT_FALSE(header.newChatButton()->isEnabled()) << "while the session starts";
    ASSERT_TRUE(wait([&] { return manager.activeSession() != nullptr; }));
    EXPECT_TRUE(header.newChatButton()->isEnabled());
    EXPECT_TRUE(shown(header.modelButton(), &header));
    EXPECT_EQ(header.sessionButton()->text(), u"Chat 1"_qs);
    EXPECT_FALSE(shown(header.title(), &header));
}

TEST_F(ChatPanelHeaderTest, EmptyProvidersSayLoadingAndAreAskedForOnlyWhileEmpty)
{
    startIdle();
    setProviders("1");
    setModels('1', "[]");
    ChatPanelHeader header(manager, {});
    show(header);
    EXPECT_EQ(texts(header.modelMenu()),
        (QStringList { u"Loading providers... (off)"_qs, u"-"_qs, u"Current: Default (off)"_qs }));
    // This second showing comes while the first one's request is still open. It must not send
    // another, which the count below checks.
    show(header);
    ASSERT_TRUE(wait([&] { return manager.providers().size() == 1; }));
    EXPECT_EQ(server.requestsTo("GET", kProvidersPath).size(), 1) << "one load at a time";
    ASSERT_TRUE(wait([&] { return manager.providerModels().contains(u"p1"_qs); }))
        << "the list that came while the menu is there gets its models";
    show(header);
    // Gives a request sent by mistake the time to reach the server; without this the count could
    // be read too early and pass.
    testsupport::drainEvents();
    EXPECT_EQ(server.requestsTo("GET", kProvidersPath).size(), 1) << "a filled list is not asked for again";
}

// Three providers stand for three states: P1 and P2 have models, with the id "shared" in both, and
// P3 never gets its answer. The check mark goes by model id, so choosing "shared" marks it under
// P1 and P2 alike.
TEST_F(ChatPanelHeaderTest, SubmenusShowLoadingEmptyAndTheCheckedModelInEveryProvider)
{
    ChatSession* session = startIdle();
    setProviders("123");
    setModels('1', R"([{"id":"x","name":"X"},{"id":"shared","name":"Shared"}])");
    setModels('2', R"([{"id":"shared","name":"Shared too"}])");
    server.setReply("GET", modelsPath('3'), Reply::json(200, R"({"models":[],"source":"api"})"));
    // Holding this request keeps P3 without models for the rest of the test. That is why the wait
    // below stops at two loaded providers, and why P3 still reads "Loading...".
    server.holdRequests("GET", modelsPath('3'));
    ChatPanelHeader header(manager, {});
    manager.updateModel(u"shared"_qs);
    ASSERT_EQ(session->model(), u"shared"_qs);
    show(header);
    ASSERT_TRUE(wait([&] { return manager.providerModels().size() == 2; }));
    // The first showing asked for the models. The menu is shown again so that the entries read
    // below reflect the ones that have arrived.
    show(header);
    QMenu* menu = header.modelMenu();
    EXPECT_EQ(texts(menu), (QStringList { u"P1"_qs, u"P2"_qs, u"P3"_qs, u"-"_qs, u"Current: Shared (off)"_qs }));
    EXPECT_EQ(texts(submenu(menu, u"P1"_qs)), (QStringList { u"X"_qs, u"Shared"_qs }));
    EXPECT_EQ(texts(submenu(menu, u"P3"_qs)), QStringList { u"Loading... (off)"_qs });
    EXPECT_TRUE(submenu(menu, u"P1"_qs)->actions().at(1)->isChecked());
    EXPECT_FALSE(submenu(menu, u"P1"_qs)->actions().at(0)->isChecked());
    EXPECT_TRUE(submenu(menu, u"P2"_qs)->actions().at(0)->isChecked()) << "the same id in another provider";
    EXPECT_EQ(header.modelButton()->text(), u"Shared"_qs);
    // Triggering the action does what a click on the entry would do. The session's model is read
    // straight afterwards, so the change has to take effect without a turn of the event loop.
    submenu(menu, u"P1"_qs)->actions().at(0)->trigger();
    EXPECT_EQ(session->model(), u"x"_qs);

    // The models reply is put in place before the list that names p4, because the arrival of the
    // list is what leads to the request for its models. The load is started by hand, since showing
    // the menu does not ask again for a list that is already filled.
    setModels('4', "[]");
    setProviders("4");
    manager.loadProviders();
    ASSERT_TRUE(wait([&] { return manager.providerModels().contains(u"p4"_qs); }));
    show(header);
    // Stops here if P4 is missing, as texts() would otherwise be handed a null menu.
    ASSERT_TRUE(submenu(menu, u"P4"_qs));
    EXPECT_TRUE(texts(submenu(menu, u"P4"_qs)).isEmpty()) << "an empty list gives an empty submenu";
}

// A model named with "&" shows it in the menu instead of taking it as a mnemonic.
TEST_F(ChatPanelHeaderTest, TheCurrentModelsAmpersandShowsAsTyped)
{
    ChatSession* session = startIdle();
    ChatPanelHeader header(manager, {});
    manager.updateModel(u"r&d"_qs);
    ASSERT_EQ(session->model(), u"r&d"_qs);
    show(header);
    // The current model is the last entry of the menu. Qt draws "&&" in an action's text as one
    // ampersand, whereas a single "&" would underline the letter after it. The check leaves the
    // case of the letters around it open.
    const QString current = header.modelMenu()->actions().constLast()->text();
    EXPECT_TRUE(current.startsWith(u"Current: "_qs) && current.contains(u"&&"_qs)) << current.toStdString();
}

TEST_F(ChatPanelHeaderTest, ProvidersThatCameWhileClosedGetTheirModelsAtTheNextShowing)
{
    startIdle();
    setProviders("12");
    setModels('1', R"([{"id":"x","name":"X"}])");
    // The queued answer is used up by the first request and the standing reply set below serves
    // the later ones, so p2 fails once and then succeeds.
    server.queueReply("GET", modelsPath('2'), Reply::json(500, "{}"));
    setModels('2', R"([{"id":"y","name":"Y"}])");
    // The list arrives while no panel (and so no model menu) is there.
    manager.loadProviders();
    // Waits for the load to be over as well as for the two entries, so that the header is built
    // after the list has come and cannot react to its arrival. The models can then be asked for at
    // the next showing.
    ASSERT_TRUE(wait([&] { return manager.providers().size() == 2 && !manager.isLoadingProviders(); }));
    ChatPanelHeader header(manager, {});
    show(header);
    ASSERT_TRUE(wait([&] { return server.requestsTo("GET", modelsPath('2')).size() == 1; }));
    ASSERT_TRUE(wait([&] { return manager.providerModels().contains(u"p1"_qs); }));
    EXPECT_FALSE(manager.providerModels().contains(u"p2"_qs)) << "its first load failed";
    show(header);
    ASSERT_TRUE(wait([&] { return manager.providerModels().contains(u"p2"_qs); })) << "a failed load is retried";
    // The second showing has to tell the two providers apart: p2 is asked for again, while p1,
    // which already has its models, stays at one request.
    EXPECT_EQ(server.requestsTo("GET", modelsPath('1')).size(), 1) << "known models are not asked for again";
}

// ---- The conversation and the input

class ChatPanelViewTest : public ChatFixture
{
protected:
    // Must run before any helper that reads m_panel, such as field() or type(). A second call
    // replaces the panel. It waits until the window is exposed so that the geometry and scroll
    // bars the tests read belong to a window that is really shown.
    ChatPanelView& makePanel()
    {
        m_panel = std::make_unique<ChatPanelView>(
            ChatPanelView::Services { manager, keyCache, clock }, [this] { ++m_collapses; });
        // The fixed size makes wrapping and overflow repeatable; the scrolling tests need
        // conversations taller than these 500 pixels.
        m_panel->resize(420, 500);
        m_panel->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_panel.get()));
        return *m_panel;
    }
    ChatInputField& field() { return *m_panel->inputRow()->field(); }
    // Replaces the whole text rather than adding to it, and sends no key events. The cursor is
    // left at the start of the new text.
    void type(const QString& text) { field().setPlainText(text); }
    qsizetype posts() const { return server.requestsTo("POST", kMessagePath).size(); }
    // googletest calls this before it destroys the fixture, so the panel goes first, while the
    // manager, key cache and clock it was given still exist.
    void TearDown() override { m_panel.reset(); }

    std::unique_ptr<ChatPanelView> m_panel;
    int m_collapses = 0;
};

// Walks through four inputs in one panel: blanks with Return, a line break with Shift, blanks with
// Ctrl, and real text. Every stage before the last must leave the server without a message, so
// that the final wait for exactly one post also covers them.
TEST_F(ChatPanelViewTest, ReturnSendsTheTrimmedTextAndModifiersFallThrough)
{
    startIdle();
    makePanel();
    type(u"   \n  "_qs);
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(field().toPlainText().isEmpty()) << "blanks are taken and dropped";
    testsupport::drainEvents();
    EXPECT_EQ(posts(), 0);

    type(u"a"_qs);
    // Setting the text left the cursor at the start. Without this move to the end, the line break
    // would land before the "a" and the result would be "\na".
    QTest::keyClick(&field(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(field().toPlainText(), u"a\n"_qs);
    testsupport::drainEvents();
    EXPECT_EQ(posts(), 0);

    type(u"  \t "_qs);
    EXPECT_FALSE(m_panel->inputRow()->sendButton()->isEnabled());
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(field().toPlainText(), u"  \t "_qs) << "Ctrl+Return on blanks does nothing";

    // Spaces on both sides and a line break at the end must be gone in the request, which carries
    // just "word".
    type(u"  word  \n"_qs);
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(field().toPlainText().isEmpty());
    ASSERT_TRUE(wait([&] { return posts() == 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(server.requestsTo("POST", kMessagePath).first().body)
                  .object()
                  .value(u"message"_qs)
                  .toString(),
        u"word"_qs);
}

TEST_F(ChatPanelViewTest, CtrlReturnIsTheSendButtonsShortcut)
{
    startIdle();
    makePanel();
    // A shortcut in Qt fires in the active window, so the panel is activated before Ctrl+Return is
    // pressed.
    m_panel->activateWindow();
    field().setFocus();
    type(u" hi "_qs);
    EXPECT_TRUE(m_panel->inputRow()->sendButton()->isEnabled());
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(field().toPlainText().isEmpty());
    ASSERT_TRUE(wait([&] { return posts() == 1; }));
}

// The session is in the middle of a reply, so the row offers Stop in place of Send. Ctrl+Return
// belongs to the Send button and leaves the text alone, whereas a plain Return hands the text to
// the manager, which keeps it as the queued message.
TEST_F(ChatPanelViewTest, WhileGeneratingReturnLeavesTheTextWithTheManagerAndStopShows)
{
    startWith(u"first"_qs);
    makePanel();
    ChatInputRow& row = *m_panel->inputRow();
    EXPECT_TRUE(shown(row.stopButton(), &row));
    EXPECT_FALSE(shown(row.sendButton(), &row));
    EXPECT_EQ(row.stopButton()->toolTip(), u"Stop generating"_qs);
    type(u"next"_qs);
    QTest::keyClick(&field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(field().toPlainText(), u"next"_qs) << "no Send while generating";
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(field().toPlainText().isEmpty());
    EXPECT_EQ(manager.queuedMessage(), u"next"_qs);
    row.stopButton()->click();
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kStopPath).size() == 1; }));
    EXPECT_TRUE(shown(row.sendButton(), &row));
    EXPECT_EQ(row.sendButton()->toolTip(), u"Send (Ctrl+Return)"_qs);
}

// Plays the events of an input method by hand: preedit text, a Return during it, the committed
// character, and a Return directly after that. Neither Return may send or add a line break, so the
// field still holds the one character.
TEST_F(ChatPanelViewTest, AReturnThatCommitsACompositionNeverSends)
{
    startIdle();
    makePanel();
    QInputMethodEvent composing(u"ni"_qs, {});
    QCoreApplication::sendEvent(&field(), &composing);
    QTest::keyClick(&field(), Qt::Key_Return);
    QInputMethodEvent commit;
    commit.setCommitString(u"你"_qs);
    QCoreApplication::sendEvent(&field(), &commit);
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(field().toPlainText(), u"你"_qs);
    // The Return that follows a commit is ignored as part of it until the event loop has run. This
    // turn of the loop is what makes the next Return count as a real one.
    testsupport::drainEvents();
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_TRUE(field().toPlainText().isEmpty()) << "a later Return sends";
    ASSERT_TRUE(wait([&] { return posts() == 1; }));
}

// One empty line gives the minimum height and three lines give more. Twelve would need more than
// the maximum, so the height stops there.
TEST_F(ChatPanelViewTest, TheInputGrowsWithItsTextBetweenItsBounds)
{
    makePanel();
    EXPECT_EQ(field().height(), ChatInputField::kMinHeight);
    type(u"1\n2\n3"_qs);
    EXPECT_GT(field().height(), ChatInputField::kMinHeight);
    type(u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"_qs);
    EXPECT_EQ(field().height(), ChatInputField::kMaxHeight);
}

// While the text fits below the bound, every line shows and no scroll bar does; past it, the bar appears.
TEST_F(ChatPanelViewTest, TheInputScrollsOnlyPastItsBound)
{
    makePanel();
    QString text = u"1"_qs;
    for (int lines = 1; lines <= 12; ++lines) {
        SCOPED_TRACE(lines);
        field().setPlainText(text);
        testsupport::drainEvents();
        if (field().height() < ChatInputField::kMaxHeight) {
            EXPECT_EQ(field().verticalScrollBar()->maximum(), 0);
            EXPECT_FALSE(field().verticalScrollBar()->isVisible());
            // The cursor rectangle at the end of the text stands for the last line: if its bottom
            // lies within the viewport, that line is not cut off.
            QTextCursor end(field().document());
            end.movePosition(QTextCursor::End);
            EXPECT_LE(field().cursorRect(end).bottom(), field().viewport()->height());
        }
        if (lines == 3 || lines == 5)
            testsupport::keepScreenshot(*m_panel, u"chat-input-%1-lines.png"_qs.arg(lines));
        // Adds the next number for the next round, so the field holds as many lines as the loop
        // counter says. The line added in the last round never reaches the field, which ends with
        // twelve.
        text += u"\n"_qs + QString::number(lines + 1);
    }
    EXPECT_EQ(field().height(), ChatInputField::kMaxHeight);
    EXPECT_GT(field().verticalScrollBar()->maximum(), 0);
}

TEST_F(ChatPanelViewTest, NewMessagesFollowAtTheEndOnlyAndEveryShowingStartsThere)
{
    ChatSession* session = startIdle();
    for (int i = 0; i < 30; ++i)
        session->appendMessage(makeMessage(u"m%1"_qs.arg(i), i % 2 ? MessageRole::Assistant : MessageRole::User,
            u"line %1 of a conversation long enough to scroll"_qs.arg(i)));
    makePanel();
    ChatConversationView& list = *m_panel->conversation();
    QScrollBar* bar = list.verticalScrollBar();
    // Layout and the jump to the end happen in the event loop, so both are awaited. The range of
    // 300 makes sure there is room for the 100 pixel scroll further down.
    ASSERT_TRUE(wait([&] { return bar->maximum() > 300 && bar->value() == bar->maximum(); }));
    EXPECT_EQ(list.rows().size(), 30);
    ChatMessageView* first = list.rows().first();

    session->appendMessage(makeMessage(u"new"_qs, MessageRole::User, u"one more"_qs));
    // The wait below needs this to be the old range, so the new row must not have been laid out
    // between the append and this line.
    const int before = bar->maximum();
    ASSERT_TRUE(wait([&] { return bar->maximum() > before && bar->value() == bar->maximum(); }));
    EXPECT_EQ(list.rows().first(), first) << "the rows that stay are kept";

    // Moving 100 pixels away from the end counts as scrolling up. From then on a new message may
    // lengthen the range but must leave the position where it is.
    bar->setValue(bar->maximum() - 100);
    EXPECT_TRUE(list.userHasScrolledUp());
    const int kept = bar->value();
    const int range = bar->maximum();
    session->appendMessage(makeMessage(u"new2"_qs, MessageRole::User, u"and another"_qs));
    ASSERT_TRUE(wait([&] { return bar->maximum() > range; }));
    testsupport::drainEvents();
    EXPECT_EQ(bar->value(), kept) << "scrolled up, nothing moves";

    // Hiding and showing the list again drops the scrolled-up state, and the view returns to the
    // end.
    list.hide();
    list.show();
    ASSERT_TRUE(wait([&] { return bar->value() == bar->maximum(); }));
    EXPECT_FALSE(list.userHasScrolledUp());
}

TEST_F(ChatPanelViewTest, OlderRowsAreMadeWhenTheUserScrollsToTheTop)
{
    ChatSession* session = startIdle();
    for (int i = 0; i < 50; ++i)
        session->appendMessage(makeMessage(u"m%1"_qs.arg(i), MessageRole::User, u"message %1"_qs.arg(i)));
    makePanel();
    ChatConversationView& list = *m_panel->conversation();
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_TRUE(wait([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    ASSERT_EQ(list.rows().size(), ChatConversationView::kInitialRows);
    // With 50 messages and rows for the newest 30 of them, the first 20, m0 to m19, have none yet,
    // so the top row is m20.
    EXPECT_EQ(list.rows().first()->message()->id(), u"m20"_qs);
    ChatMessageView* top = list.rows().first();
    // Reaching the top is what makes the remaining rows. They go in above the old top row, so the
    // bar has to move down from 0 to keep that row in place.
    bar->setValue(0);
    ASSERT_TRUE(wait([&] { return list.rows().size() == 50; }));
    EXPECT_EQ(list.olderWithoutRows(), 0);
    // The row that was at the top stays where it was on screen.
    ASSERT_TRUE(wait([&] { return bar->value() > 0; }));
    // Allows the row's top to lie from 6 pixels above the edge of the list to 22 below it, which
    // leaves room for margins and spacing.
    EXPECT_NEAR(top->mapTo(&list, QPoint(0, 0)).y(), 8, 14);
}

// Replies tall enough that most rows lie out of view: each row that comes into view is as tall as its text, and at
// the top the first message shows whole.
TEST_F(ChatPanelViewTest, RowsScrolledIntoViewHaveTheirTextsHeightAndTheTopShowsTheFirstMessage)
{
    ChatSession* session = startIdle();
    const QString reply = u"## Point %1\n\nA reply long enough to wrap over several lines of the panel, with **bold** "
                          "words and `code`.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"_qs;
    for (int i = 0; i < 40; ++i)
        session->appendMessage(makeMessage(u"m%1"_qs.arg(i), i % 2 ? MessageRole::Assistant : MessageRole::User,
            i % 2 ? reply.arg(i) : u"question %1"_qs.arg(i)));
    makePanel();
    ChatConversationView& list = *m_panel->conversation();
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_TRUE(wait([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    // Measures each Markdown body afresh: a copy of its document is laid out at the body's width,
    // and the height, rounded up, must equal the widget's. The copy keeps the measuring away from
    // the document on screen and, having no parent, is freed by the unique_ptr. Rows without a
    // Markdown body are skipped.
    const auto trueHeights = [&] {
        for (ChatMessageView* row : list.rows()) {
            MarkdownView* body = row->markdownView();
            if (!body)
                continue;
            std::unique_ptr<QTextDocument> copy(body->document()->clone());
            copy->setTextWidth(body->width());
            if (body->height() != static_cast<int>(std::ceil(copy->size().height())))
                return false;
        }
        return true;
    };
    EXPECT_TRUE(trueHeights());
    // The last reply ends at the bottom of the view, above the column's spacing, anchor and margin.
    ChatMessageView* last = list.rows().last();
    const int end = last->mapTo(list.viewport(), QPoint(0, last->height())).y();
    EXPECT_LE(end, list.viewport()->height());
    EXPECT_GE(end, list.viewport()->height() - 30);

    // The first move to the top loads the ten older messages but leaves the view on the row it was
    // showing. It takes the second move below to reach the first message.
    bar->setValue(0);
    ASSERT_TRUE(wait([&] { return list.olderWithoutRows() == 0 && list.rows().size() == 40; }));
    // The older rows came in where the view stood; the top again.
    ASSERT_TRUE(wait([&] { return bar->value() > 0; }));
    bar->setValue(0);
    testsupport::drainEvents();
    EXPECT_EQ(bar->value(), 0);
    ChatMessageView* first = list.rows().first();
    EXPECT_EQ(first->message()->id(), u"m0"_qs);
    // Until the end of this test the name shown means this rectangle, in viewport coordinates, and
    // hides the helper of the same name that other tests call.
    const QRect shown(first->mapTo(list.viewport(), QPoint(0, 0)), first->size());
    EXPECT_GE(shown.top(), 0);
    EXPECT_TRUE(list.viewport()->rect().contains(shown)) << "the first message shows whole";
    EXPECT_TRUE(trueHeights());
}

TEST_F(ChatPanelViewTest, GrowingTextKeepsTheEndInView)
{
    ChatSession* session = startWith(u"question"_qs);
    makePanel();
    QScrollBar* bar = m_panel->conversation()->verticalScrollBar();
    // Each event adds a paragraph to the reply that is being streamed. The view has to stay at the
    // end as the text grows, though no new message arrives, and the waiting row goes once text
    // streams.
    for (int i = 0; i < 40; ++i)
        send(R"({"type":"text_delta","data":{"content":"A growing reply, line after line.\n\n"}})");
    ASSERT_TRUE(wait([&] { return bar->maximum() > 200 && bar->value() == bar->maximum(); }));
    EXPECT_FALSE(shown(m_panel->conversation()->waitingRow(), m_panel.get()));
}

TEST_F(ChatPanelViewTest, TheEmptyStateReadsTheKeyAtEachShowing)
{
    bool removed = false;
    // The callback writes to a local variable, so the wait below also makes sure that it has run
    // before the test can leave this scope. The key has to be gone before the panel is first
    // shown.
    keyCache.remove(&server, [&](Expected<void, KeychainError> done) { removed = done.hasValue(); });
    ASSERT_TRUE(wait([&] { return removed; }));
    ChatPanelView& panel = makePanel();
    ChatEmptyState& empty = *panel.emptyState();
    ASSERT_TRUE(wait([&] { return keyCache.isLoaded(); }));
    EXPECT_TRUE(shown(empty.keyHint(), &empty));
    EXPECT_FALSE(shown(empty.newChatButton(), &empty));
    EXPECT_FALSE(shown(panel.conversation(), &panel));

    bool saved = false;
    keyCache.save(u"sk-new"_qs, &empty, [&](Expected<void, KeychainError> done) { saved = done.hasValue(); });
    ASSERT_TRUE(wait([&] { return saved; }));
    // Saving the key is followed by a new showing, since that is when the empty state reads it and
    // swaps the hint for the button.
    panel.hide();
    panel.show();
    ASSERT_TRUE(wait([&] { return shown(empty.newChatButton(), &empty); }));
    EXPECT_EQ(empty.newChatButton()->text(), u"New Chat"_qs);
    EXPECT_FALSE(shown(empty.keyHint(), &empty));
}

TEST_F(ChatPanelViewTest, ARefusedStartShowsItsTextInTheEmptyState)
{
    server.setReply("POST", kStartPath, Reply::json(500, R"({"error":"no agents"})"));
    ChatPanelView& panel = makePanel();
    ChatEmptyState& empty = *panel.emptyState();
    // There is no session yet, so sending this text first starts one, and the server refuses that
    // start.
    type(u"hello"_qs);
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return manager.errorMessage().has_value() && !manager.isStartingSession(); }));
    EXPECT_TRUE(manager.errorMessage()->startsWith(u"Failed to start session: "_qs));
    EXPECT_TRUE(shown(empty.errorRow(), &empty));
    EXPECT_EQ(empty.errorText()->text(), *manager.errorMessage());
    // The text includes what the server answered, so it is shown literally and not read as markup.
    EXPECT_EQ(empty.errorText()->textFormat(), Qt::PlainText);
}

// An error event in the stream ends the turn and leaves an error message as the last row, below
// the question. The list is awaited separately from the session, as its rows may follow a little
// later.
TEST_F(ChatPanelViewTest, TheErrorRowFollowsTheManagersError)
{
    ChatSession* session = startWith(u"q"_qs);
    makePanel();
    ChatConversationView& list = *m_panel->conversation();
    EXPECT_FALSE(shown(list.errorRow(), &list));
    send(R"({"type":"error","data":{"message":"model overloaded"}})");
    ASSERT_TRUE(wait([&] { return !session->isGenerating(); }));
    ASSERT_TRUE(
        wait([&] { return !list.rows().isEmpty() && list.rows().last()->message()->role() == MessageRole::Error; }));
    EXPECT_EQ(list.rows().first()->message()->role(), MessageRole::User);
}

// A click on collapse reaches the callback given to the panel, which counts it. New Chat starts a
// session, and the conversation then takes the place of the empty state.
TEST_F(ChatPanelViewTest, CollapseAndNewChatGoThroughTheHeader)
{
    makePanel();
    m_panel->header()->collapseButton()->click();
    EXPECT_EQ(m_collapses, 1);
    m_panel->header()->newChatButton()->click();
    ASSERT_TRUE(wait([&] { return manager.activeSession() != nullptr; }));
    EXPECT_TRUE(shown(m_panel->conversation(), m_panel.get()));
    EXPECT_FALSE(shown(m_panel->emptyState(), m_panel.get()));
}

// ---- A question that could not be sent is kept for the user

/// A whole HTTP answer, written on a held connection.
QByteArray httpAnswer(int status, const QByteArray& body)
{
    // The length is counted in bytes, as the body is a byte array. "Connection: close" goes with
    // closeHeld(), which the tests call right after writing the answer.
    return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Gives an empty string when the body is not a JSON object or has no such field, so a malformed
// request shows up as a failed comparison.
QString messageOf(const TestHttpServer::Request& request)
{
    return QJsonDocument::fromJson(request.body).object().value(u"message"_qs).toString();
}

enum class StartFailure { NoKey, RefusedAddress, ServerError };

struct KeptCase
{
    const char* name;
    StartFailure failure;
    QString error; ///< how the manager's error starts
};

// The base class is already a googletest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ChatKeptQuestionTest : public ChatPanelViewTest, public testing::WithParamInterface<KeptCase>
{
protected:
    // Sets up the failure for the current case and runs before the first Return. A failed ASSERT
    // leaves this helper but not the test that called it.
    void breakCause()
    {
        switch (GetParam().failure) {
        case StartFailure::NoKey: {
            bool removed = false;
            keyCache.remove(&server, [&](Expected<void, KeychainError> done) { removed = done.hasValue(); });
            ASSERT_TRUE(wait([&] { return removed; }));
            break;
        }
        case StartFailure::RefusedAddress: {
            // Listening without naming a port makes the system choose a free one. Once the socket
            // is closed nothing answers there, so a connection to that port is refused.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            QSettings().setValue(u"aiEndpoint"_qs, QStringLiteral("http://127.0.0.1:%1").arg(port));
            break;
        }
        case StartFailure::ServerError:
            server.setReply("POST", kStartPath, Reply::json(500, R"({"error":"no agents"})"));
            break;
        }
    }
    // Undoes what breakCause() did for the same case, so the two switches must stay in step: a key
    // is saved, the endpoint points at the test server again, or the start gets a successful
    // answer.
    void fixCause()
    {
        switch (GetParam().failure) {
        case StartFailure::NoKey: {
            bool saved = false;
            keyCache.save(u"sk-new"_qs, &server, [&](Expected<void, KeychainError> done) { saved = done.hasValue(); });
            ASSERT_TRUE(wait([&] { return saved; }));
            break;
        }
        case StartFailure::RefusedAddress:
            QSettings().setValue(u"aiEndpoint"_qs, server.baseUrl());
            break;
        case StartFailure::ServerError:
            server.setReply("POST", kStartPath, Reply::json(200, R"({"sessionId":"s1","status":"starting"})"));
            break;
        }
    }
};

TEST_P(ChatKeptQuestionTest, TheQuestionStaysInTheInputAndReturnSendsItOnceAfterTheFix)
{
    breakCause();
    makePanel();
    type(u"What is new?"_qs);
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return manager.errorMessage().has_value() && !manager.isStartingSession(); }));
    EXPECT_TRUE(manager.errorMessage()->startsWith(GetParam().error)) << manager.errorMessage()->toStdString();
    EXPECT_TRUE(shown(m_panel->emptyState()->errorRow(), m_panel.get()));
    EXPECT_EQ(field().toPlainText(), u"What is new?"_qs) << "the question is back in the input";
    EXPECT_FALSE(shown(m_panel->findChild<QWidget*>(u"unsentRow"_qs), m_panel.get())) << "and shown only there";

    fixCause();
    QTest::keyClick(&field(), Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return posts() == 1; }));
    // Lets a second post arrive if there is one. The question was both typed and kept after the
    // failure, and it must go out once.
    testsupport::drainEvents();
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).first()), u"What is new?"_qs);
    EXPECT_TRUE(field().toPlainText().isEmpty());
}

// The errors are compared by their beginning, as the rest depends on the system or the server. For
// the HTTP failure the status is part of what is checked.
INSTANTIATE_TEST_SUITE_P(Failures, ChatKeptQuestionTest,
    testing::Values(KeptCase { "NoKey", StartFailure::NoKey, u"No API key configured. Open Settings to add one."_qs },
        KeptCase { "RefusedAddress", StartFailure::RefusedAddress, u"Failed to start session: "_qs },
        KeptCase { "ServerError", StartFailure::ServerError, u"Failed to start session: HTTP 500: "_qs }),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

// Holding the start request opens a gap in which the user can type. When the start then fails, the
// field is taken, so the question moves to a row of its own instead of back into the input.
TEST_F(ChatPanelViewTest, TextTypedWhileTheStartFailsStaysAndTheQuestionWaitsNotSentWithRetry)
{
    server.holdRequests("POST", kStartPath);
    makePanel();
    type(u"What is new?"_qs);
    QTest::keyClick(&field(), Qt::Key_Return);
    // The second text must not be typed before the server has the request, or it would not be
    // certain that the start was under way.
    ASSERT_TRUE(wait([&] { return server.heldCount() == 1; }));
    type(u"And the dates?"_qs);
    server.writeHeld(0, httpAnswer(500, R"({"error":"no agents"})"));
    server.closeHeld(0);
    ASSERT_TRUE(wait([&] { return manager.errorMessage().has_value() && !manager.isStartingSession(); }));
    EXPECT_EQ(field().toPlainText(), u"And the dates?"_qs) << "what the user typed meanwhile is not replaced";

    // The row and its parts are found by object name, so renaming those objects breaks this test.
    auto* row = m_panel->findChild<QWidget*>(u"unsentRow"_qs);
    ASSERT_TRUE(shown(row, m_panel.get()));
    auto* text = row->findChild<QLabel*>(u"unsentText"_qs);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), u"What is new?"_qs);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    QStringList labels;
    for (const QLabel* label : row->findChildren<QLabel*>())
        labels.append(label->text());
    EXPECT_TRUE(labels.contains(u"Not sent"_qs)) << labels.join(u'|').toStdString();
    auto* retry = row->findChild<QToolButton*>(u"unsentRetry"_qs);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->text(), u"Retry"_qs);

    retry->click();
    EXPECT_FALSE(shown(row, m_panel.get()));
    // Held requests keep their index after they are closed, so the retried start is the second one
    // and is answered as number 1.
    ASSERT_TRUE(wait([&] { return server.heldCount() == 2; }));
    server.writeHeld(1, httpAnswer(200, R"({"sessionId":"s1","status":"starting"})"));
    server.closeHeld(1);
    ASSERT_TRUE(wait([&] { return posts() == 1; }));
    testsupport::drainEvents();
    EXPECT_EQ(posts(), 1);
    // Retry sends the kept question and leaves the text in the field alone, so the two never mix.
    EXPECT_EQ(messageOf(server.requestsTo("POST", kMessagePath).first()), u"What is new?"_qs);
    EXPECT_EQ(field().toPlainText(), u"And the dates?"_qs);
}

} // namespace

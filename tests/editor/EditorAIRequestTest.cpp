/*
 * Runs the assistant's requests against an HTTP server on the local machine, at two levels. Some
 * tests hand a request straight to the coordinator and read the outcome from the calls recorded
 * for the page; the others type into the built page and compare the note's blocks before and
 * after. Both set-ups store the server's base URL as the agent endpoint before the view is made.
 * Replies are set beforehand for a method and path, or the request is held, awaited by count and
 * answered by index, which lets a test act while a reply is outstanding. Page, network and saving
 * are asynchronous, so checks wait for a visible result before comparing.
 */
#include <cstdlib>
#include <functional>

#include <QTest>

#include "EditorFixture.h"
#include "TestHttpServer.h"
#include "agent/StreamingChatService.h"
#include "base/SettingsKeys.h"
#include "editor/AiRequestRunner.h"

namespace
{

using Coordinator = BlockNoteEditorCoordinator;

// The page's assistant requests against a real HTTP server on 127.0.0.1, the configured agent server.
class EditorAIRequestTest : public EditorFixture
{
protected:
    // The endpoint is stored before the view is made, so it is in place whenever the view's
    // coordinator comes to read it.
    void SetUp() override
    {
        EditorFixture::SetUp();
        QSettings().setValue(SettingsKeys::kAgentEndpoint.name(), m_server.baseUrl());
        makeReadyView();
    }

    // The path is appended as it stands and so brings its own leading slash. The endpoint is
    // absolute and on the stored server's origin, which the runner accepts; OutcomeTable covers
    // the endpoints it refuses.
    QString options(const QString& path = QStringLiteral("/ai")) const
    {
        return QString::fromUtf8(QJsonDocument(
            QJsonObject { { u"endpoint"_qs, QString(m_server.baseUrl() + path) }, { u"model"_qs, u"m"_qs } })
                                     .toJson());
    }

    /// The one answer the page got for `requestId`: "chunk:<text>:<done>" or "error:<text>".
    QString answer(const QString& requestId)
    {
        // Every poll reads the whole list of calls again. A later matching call overwrites an
        // earlier one, so the last one seen in that poll is returned. After 30 seconds without a
        // match the expectation fails and the result is a null string, which fails the caller's
        // comparison too.
        QString found;
        EXPECT_TRUE(editortest::waitFor(
            [&] {
                for (const QJsonValue& call : calls()) {
                    const QJsonObject arg = call[u"arg"].toObject();
                    if (arg[u"requestId"].toString() != requestId)
                        continue;
                    // The prefix keeps `found` non-empty even when the text is empty: an empty
                    // reply gives "chunk::done". An empty `found` therefore means that no call has
                    // come yet, not that the call held no text.
                    if (call[u"fn"].toString() == u"dispatchAIChunk")
                        found = u"chunk:"_qs + arg[u"chunk"].toString() + (arg[u"done"].toBool() ? u":done" : u":more");
                    else if (call[u"fn"].toString() == u"dispatchAIError")
                        found = u"error:"_qs + arg[u"error"].toString();
                }
                return !found.isEmpty();
            },
            std::chrono::seconds(30)))
            << qPrintable(requestId);
        return found;
    }

    // GoogleTest builds a new fixture for each test, so the recorded requests and the held
    // indexes, which start at 0, belong to one test alone.
    TestHttpServer m_server;
};

// The assistant as a user reaches it in the built page: "Ask AI" in the slash menu, an instruction, and the reply
// in the note, with the agent server on 127.0.0.1.
class EditorAIPageTest : public EditorFixture
{
protected:
    // The page adds this path to the stored base URL itself. A reply or a hold must be registered
    // for it before the instruction is sent.
    static constexpr const char* kPath = "/chat/completions";

    void SetUp() override
    {
        EditorFixture::SetUp();
        QSettings().setValue(SettingsKeys::kAgentEndpoint.name(), m_server.baseUrl());
        // Must come before makeView(), so that the view loads the built page and not the fixture's
        // usual one.
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        m_path = m_data.filePath(QStringLiteral("fixture.blocknote"));
        QFile::copy(QStringLiteral(":/editor-fixtures/note.blocknote"), m_path);
        // A file copied out of Qt resources is read-only. Without write permission the note could
        // not be saved, and the tests read the saved file back.
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
        m_state->openDocument(m_path);
        makeView();
        // The heading's text shows that the page has loaded and holds the note. The body is tested
        // first because the script may run before there is one, and reading innerText would then
        // throw.
        ASSERT_TRUE(editortest::waitFor(
            [this] {
                return evaluate(
                    QStringLiteral("!!document.body && document.body.innerText.includes('Fixture heading')"))
                    .toBool();
            },
            std::chrono::seconds(30)));
        // The text can be in the page while the view is still covered. Tests type into the view
        // and take pictures of it, so set-up ends only when both conditions hold.
        ASSERT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }));
    }

    // A web engine view takes its input through its focus proxy; key events sent to the view
    // itself would not reach the page. The proxy is asked for at each use, so no stale pointer is
    // kept.
    QWidget* keys() const { return m_view->webView()->focusProxy(); }

    /// The text shown by the first element matching `selector`; a null QString when there is none.
    QString shown(const QString& selector)
    {
        // The selector goes in as a quoted literal, so its own quotes, as in
        // [aria-selected='true'], cannot end the script's string. Tests rely on the null result to
        // tell a closed prompt from one that is open without text.
        return evaluate(u"(() => { const n = document.querySelector("_qs + BridgeCommandToJS::stringLiteral(selector)
            + u"); return n ? n.innerText : null; })()")
            .toString();
    }

    bool promptHasFocus()
    {
        return evaluate(QStringLiteral("document.activeElement && "
                                       "document.activeElement.classList.contains('orvane-ask-ai-input')"))
            .toBool();
    }

    /// Opens the prompt as a user does: "/" on an empty line at the note's end (Enter makes one when the last line
    /// holds text), "ask" to narrow the menu, Enter. `shot` names a screenshot of the menu.
    void openPrompt(const QString& shot = {})
    {
        // One script moves the cursor to the end of the last block and reports whether that block
        // is an empty paragraph. Both type and content count: an empty heading answers false and
        // gets an Enter as well.
        const bool lastLineEmpty
            = evaluate(QStringLiteral("(() => { const e = window.blocknoteEditor; e.focus(); "
                                      "const last = e.document[e.document.length - 1]; "
                                      "e.setTextCursorPosition(last, 'end'); "
                                      "return last.type === 'paragraph' && last.content.length === 0; })()"))
                  .toBool();
        // The script's focus() works inside the page; the widget needs Qt's keyboard focus too.
        keys()->setFocus();
        if (!lastLineEmpty)
            QTest::keyClick(keys(), Qt::Key_Return);
        QTest::keyClicks(keys(), QStringLiteral("/ask"));
        // Enter runs whichever item is selected, so it must wait until the narrowed menu has "Ask
        // AI" selected. Pressed earlier, it could choose another item or just break the line.
        ASSERT_TRUE(editortest::waitFor([this] {
            return shown(u".bn-suggestion-menu-item[aria-selected='true']"_qs).contains(u"Ask AI");
        })) << qPrintable(shown(u".bn-suggestion-menu"_qs));
        if (!shot.isEmpty())
            screenshot(shot);
        QTest::keyClick(keys(), Qt::Key_Return);
        // ask() types without looking where the focus is. This wait keeps the instruction from
        // being typed into the note.
        ASSERT_TRUE(editortest::waitFor([this] { return promptHasFocus(); }));
        // The menu's query is gone from the line, and the application has the line as it is now.
        settleFrames();
    }

    void ask(const QString& instruction)
    {
        // Needs openPrompt() first, as the keys go to whatever has the focus. It returns at once;
        // the caller waits for the request or the reply.
        QTest::keyClicks(keys(), instruction);
        QTest::keyClick(keys(), Qt::Key_Return);
    }

    /// The note's top-level blocks as the application holds them: "type:run|run", a bold run marked with "*".
    QStringList blocks() const
    {
        // A paragraph of "That is ", a bold "all" and " for now." becomes "paragraph:That is
        // |*all| for now.", and an empty paragraph becomes "paragraph:". Content that is not an
        // array adds nothing after the colon, runs without text are skipped, and nested blocks are
        // not visited.
        QStringList found;
        for (const JSONValue& block : m_state->currentDocument().file().blocks) {
            QStringList runs;
            if (const JSONValue* content = block.find(u"content"); content && content->type() == JSONValue::Type::Array)
                for (const JSONValue& run : content->toArray()) {
                    const JSONValue* text = run.find(u"text");
                    const JSONValue* styles = run.find(u"styles");
                    const JSONValue* bold = styles ? styles->find(u"bold") : nullptr;
                    if (text)
                        runs << (bold && bold->toBool() ? u"*"_qs : QString()) + text->toString();
                }
            const JSONValue* type = block.find(u"type");
            found << (type ? type->toString() : QString()) + u':' + runs.join(u'|');
        }
        return found;
    }

    /// Two animation frames of the page: any change it was going to post is posted by then.
    void settleFrames()
    {
        // The counter is reset first, so the 2 left by an earlier call cannot end this wait. The
        // inner callback is requested from within the outer one and so runs a frame later.
        evaluate(QStringLiteral("window.__frames = 0; requestAnimationFrame(() => requestAnimationFrame(() => "
                                "window.__frames = 2)); true"));
        EXPECT_TRUE(editortest::waitFor([this] { return evaluate(QStringLiteral("window.__frames")).toInt() == 2; }));
        // What the page posted still has to be handled on the application's side before blocks()
        // can show it.
        testsupport::drainEvents();
    }

    // The smallest chat completion these tests need: the text at choices[0].message.content.
    // Building it with QJsonDocument escapes the line breaks in Markdown content.
    static QByteArray completion(const QString& content)
    {
        const QJsonObject message { { u"role"_qs, u"assistant"_qs }, { u"content"_qs, content } };
        return QJsonDocument(
            QJsonObject { { u"choices"_qs, QJsonArray { QJsonObject { { u"message"_qs, message } } } } })
            .toJson(QJsonDocument::Compact);
    }

    // writeHeld() sends raw bytes, so the status line and headers are written here. Content-Length
    // counts the bytes of the encoded body, not its characters, and tells the client where the
    // reply ends.
    static QByteArray httpReply(const QByteArray& contentType, const QByteArray& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    /// Saves the view's picture as editor-ai-<name>.png when ORVANE_SCREENSHOT_DIR names a folder.
    void screenshot(const QString& name)
    {
        // Without the variable this returns before settleFrames(), so a test that needs the page
        // settled must call that itself and not count on a screenshot.
        const char* out = std::getenv("ORVANE_SCREENSHOT_DIR");
        if (!out)
            return;
        settleFrames();
        m_view->grab().save(QDir(QString::fromLocal8Bit(out)).filePath(u"editor-ai-"_qs + name + u".png"));
    }

    TestHttpServer m_server;
    // The test's own writable copy of the note, read back to see what was saved.
    QString m_path;
};

} // namespace

TEST_F(EditorAIPageTest, AskAIWritesTheReplyIntoTheNote)
{
    // Held before the prompt opens, so no reply can arrive while the "Asking AI…" state is being
    // checked and pictured.
    m_server.holdRequests("POST", kPath);
    const QStringList before = blocks();
    openPrompt(u"slash-menu"_qs);
    screenshot(u"prompt"_qs);

    ask(QStringLiteral("Add a closing line"));
    ASSERT_TRUE(editortest::waitFor([this] { return m_server.heldCount() == 1; }));
    EXPECT_TRUE(editortest::waitFor([this] { return shown(u".orvane-ask-ai-status"_qs) == u"Asking AI…"; }));
    screenshot(u"asking"_qs);

    // One request to the agent server with the stored key: the instruction, with the note as its context.
    const auto requests = m_server.requestsTo("POST", kPath);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const QJsonArray messages = QJsonDocument::fromJson(requests[0].body).object()[u"messages"].toArray();
    ASSERT_FALSE(messages.isEmpty());
    // Only the last message is examined; it must be the user's and carry both the instruction and
    // the note's text.
    const QString asked = messages.last()[u"content"].toString();
    EXPECT_TRUE(asked.contains(u"Add a closing line")) << qPrintable(asked);
    EXPECT_TRUE(asked.contains(u"Fixture heading")) << qPrintable(asked);
    EXPECT_EQ(messages.last()[u"role"].toString(), u"user");

    // A heading and a bold word, so the check covers the conversion from Markdown to blocks and
    // styles as well as the arrival of the text.
    m_server.writeHeld(0, httpReply("application/json", completion(u"## In closing\n\nThat is **all** for now."_qs)));

    // The reply takes the place of the empty line the prompt was opened on, and is saved with the note.
    QStringList expected = before.mid(0, before.size() - 1);
    // This counts on the fixture note ending in an empty line: openPrompt() then adds none, and
    // `before` still has that line last. With n blocks before, n - 1 stay and two are added,
    // making n + 1.
    expected << u"heading:In closing"_qs << u"paragraph:That is |*all| for now."_qs;
    ASSERT_TRUE(editortest::waitFor([&] { return blocks() == expected; })) << qPrintable(blocks().join(u'\n'));
    EXPECT_TRUE(shown(u".orvane-ask-ai"_qs).isNull());
    EXPECT_TRUE(editortest::waitFor([this] { return readFile(m_path).contains("In closing"); }));
    settleFrames();
    screenshot(u"reply"_qs);
}

// The cases share one page and one note, in table order. The first leaves a paragraph with text at
// the end, so the next openPrompt() presses Enter to get an empty line.
TEST_F(EditorAIPageTest, WhatTheServerAnswersTable)
{
    const struct
    {
        const char* name;
        TestHttpServer::Reply reply;
        QString lastBlock; ///< the reply's block; none: the error below is shown and the note is unchanged
        QString error;
    } cases[] = {
        { "plain text",
            [] {
                // The body is no completion object. Sent as text/plain, it is itself the reply,
                // and its Markdown still becomes a bold run.
                TestHttpServer::Reply r = TestHttpServer::Reply::json(200, "Plain **text**.");
                r.headers.insert("Content-Type", "text/plain");
                return r;
            }(),
            u"paragraph:Plain |*text|."_qs, {} },
        { "error status", TestHttpServer::Reply::json(500, R"({"error":"server broke"})"), {},
            uR"(HTTP 500: {"error":"server broke"})"_qs },
        { "no choices", TestHttpServer::Reply::json(200, R"({"choices":[]})"), {}, u"The AI reply held no text."_qs },
        { "empty body", TestHttpServer::Reply::json(200, ""), {}, u"The AI reply held no text."_qs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setReply("POST", kPath, c.reply);
        openPrompt();
        // Taken after openPrompt(), so it includes an empty line which that call may have added.
        // Taken earlier, it would differ from the note even when the reply changed nothing.
        const QStringList before = blocks();
        ask(QString::fromLatin1(c.name));
        if (c.error.isEmpty()) {
            // The list is tested for blocks first, because last() must not be called on an empty
            // list.
            ASSERT_TRUE(editortest::waitFor([&] { return !blocks().isEmpty() && blocks().last() == c.lastBlock; }))
                << qPrintable(blocks().join(u'\n'));
            EXPECT_TRUE(shown(u".orvane-ask-ai"_qs).isNull());
            continue;
        }
        // The prompt stays open with the error and keeps the instruction for another try; Escape closes it.
        ASSERT_TRUE(editortest::waitFor([&] { return shown(u".orvane-ask-ai-error"_qs) == c.error; }))
            << qPrintable(shown(u".orvane-ask-ai"_qs));
        EXPECT_EQ(evaluate(u"document.querySelector('.orvane-ask-ai-input').value"_qs).toString(),
            QString::fromLatin1(c.name));
        if (c.reply.status == 500)
            screenshot(u"error"_qs);
        QTest::keyClick(keys(), Qt::Key_Escape);
        ASSERT_TRUE(editortest::waitFor([&] { return shown(u".orvane-ask-ai"_qs).isNull(); }));
        // Gives a late change by the page time to reach the application, so the comparison below
        // would see it.
        settleFrames();
        EXPECT_EQ(blocks(), before);
    }
    // One request for each case, four in all: an error is shown without the request being sent
    // again.
    EXPECT_EQ(m_server.requestsTo("POST", kPath).size(), qsizetype(std::size(cases)));
}

TEST_F(EditorAIPageTest, WithoutAKeyThePromptSaysSoAndNothingIsSent)
{
    bool removed = false;
    // Removal reports through a callback, so the test waits for it. A failed removal leaves
    // `removed` false and stops the test here, before a key still stored could let a request out.
    m_keys.remove(m_view.get(), [&](Expected<void, KeychainError> done) { removed = done.hasValue(); });
    ASSERT_TRUE(editortest::waitFor([&] { return removed; }));

    openPrompt();
    ask(QStringLiteral("Anything"));
    EXPECT_TRUE(editortest::waitFor([this] {
        return shown(u".orvane-ask-ai-error"_qs) == u"No API key configured. Set one in Settings.";
    })) << qPrintable(shown(u".orvane-ask-ai"_qs));
    // Looks at requests of any method and path, not only those to kPath.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// Escape, or another note opened, ends the prompt: its reply, still to come, changes neither note.
TEST_F(EditorAIPageTest, AReplyAfterThePromptClosedIsDropped)
{
    // The title serves the check at the end, which shows that the second case did change the open
    // note.
    const QString other = writeNote(u"Other"_qs, u"Other text"_qs);
    const struct
    {
        const char* name;
        std::function<void()> close;
    } cases[] = {
        { "Escape", [this] { QTest::keyClick(keys(), Qt::Key_Escape); } },
        { "another note", [this, &other] { m_state->openDocument(other); } },
    };
    m_server.holdRequests("POST", kPath);
    // Counts each chunk handed to the page and then passes it on. Without the count, an unchanged
    // note could just mean that the reply had not arrived yet. The counter lives in the page,
    // which must stay loaded when the other note opens: the count goes on from 1 to 2.
    evaluate(QStringLiteral("(() => { window.__chunks = 0; const deliver = window.dispatchAIChunk; "
                            "window.dispatchAIChunk = (e) => { window.__chunks++; deliver(e); }; return true; })()"));
    // Both the index of the next held request and the number answered so far. Answered requests
    // keep their place, so the first case waits for a held count of 1 and answers index 0, the
    // second waits for 2 and answers index 1.
    int held = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openPrompt();
        ask(QStringLiteral("Too late"));
        ASSERT_TRUE(editortest::waitFor([&] { return m_server.heldCount() == held + 1; }));
        c.close();
        ASSERT_TRUE(editortest::waitFor([this] { return shown(u".orvane-ask-ai"_qs).isNull(); }));
        settleFrames();
        // Taken after the prompt has closed, so in the second case these are the blocks of the
        // note just opened.
        const QStringList before = blocks();

        m_server.writeHeld(held, httpReply("application/json", completion(u"Unwanted"_qs)));
        ++held;
        // `held` has already been raised, so this waits for 1 delivered chunk in the first case
        // and 2 in the second.
        ASSERT_TRUE(editortest::waitFor([&] { return evaluate(QStringLiteral("window.__chunks")).toInt() == held; }));
        settleFrames();
        EXPECT_EQ(blocks(), before);
    }
    EXPECT_EQ(m_state->currentDocument().file().title, u"Other");
    // blocks() shows only the note that is open, so the files of both notes are read as well.
    EXPECT_FALSE(readFile(m_path).contains("Unwanted"));
    EXPECT_FALSE(readFile(other).contains("Unwanted"));
}

TEST_F(EditorAIRequestTest, SendsTheExactRequest)
{
    const QString messages = QStringLiteral(R"({"messages":[{"role":"user","content":"Zürich \"quoted\""}]})");
    m_server.setReply("POST", "/ai", TestHttpServer::Reply::json(200, R"({"ok":true})"));

    m_view->coordinator()->handleAIRequest(QStringLiteral("r1"), messages, options());

    EXPECT_EQ(answer(QStringLiteral("r1")), uR"(chunk:{"ok":true}:done)"_qs);
    const auto requests = m_server.requestsTo("POST", "/ai");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret-key");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // Compared byte by byte: the body must be the page's own text in UTF-8, with "ü" as two bytes
    // and the escaped quotes kept. Parsing it and writing it out again could change spacing or
    // escapes.
    EXPECT_EQ(requests[0].body, messages.toUtf8());
}

TEST_F(EditorAIRequestTest, OutcomeTable)
{
    // Characters that would end or break a script's string literal if put in unescaped, U+2028
    // among them as a line separator. The page must get them back unchanged.
    const QString unusual = u"quote \" backslash \\ cr \r lf \n sep \u2028 end"_qs;
    // Longer than the part of an error body that is shown: of these 300 characters the expected
    // message keeps the first 200.
    const QByteArray longBody(300, 'x');
    TestHttpServer::Reply plain;
    plain.headers.insert("Content-Type", "text/plain");
    // Starts from a copy of `plain`, so each of these replies is text/plain and differs only in
    // status and body.
    auto reply = [&](int status, const QByteArray& body) {
        TestHttpServer::Reply r = plain;
        r.status = status;
        r.body = body;
        return r;
    };
    m_server.setReply("POST", "/fail", reply(500, "server broke"));
    m_server.setReply("POST", "/long", reply(502, longBody));
    m_server.setReply("POST", "/empty", reply(200, ""));
    // The byte E9 opens a three-byte sequence in UTF-8, but nothing follows it, so the body cannot
    // be decoded. It is reported as an error, while the truly empty body of "/empty" is a
    // finished, empty chunk.
    m_server.setReply("POST", "/latin1", reply(200, "caf\xe9"));
    m_server.setReply("POST", "/unusual", reply(200, unusual.toUtf8()));
    m_server.setReply("POST", "/relative", reply(200, "under the server"));
    m_server.holdRequests("POST", "/stall");
    const QString invalid = u"error:"_qs + AiRequestRunner::invalidConfigurationText();
    // The same host as the server but another port, which makes it another origin. It must be
    // refused as configuration, not tried and reported as a failed connection.
    const QString otherPort = QStringLiteral(R"({"endpoint":"http://127.0.0.1:1/ai"})");

    // The first five cases reach the server and test how its reply is told to the page. The others
    // test the endpoint: only "relative" is accepted, as a path under the stored server.
    // "//example.test/ai" has no scheme but names its own host, so it is refused like a full URL
    // elsewhere.
    const struct
    {
        const char* name;
        QString options;
        QString expected;
    } cases[] = {
        { "error status", options(QStringLiteral("/fail")), QStringLiteral("error:HTTP 500: server broke") },
        { "long error body", options(QStringLiteral("/long")), u"error:HTTP 502: "_qs + QString(200, u'x') },
        { "empty 200", options(QStringLiteral("/empty")), QStringLiteral("chunk::done") },
        { "not UTF-8", options(QStringLiteral("/latin1")), QStringLiteral("error:Empty response from AI backend") },
        { "unusual characters", options(QStringLiteral("/unusual")), u"chunk:"_qs + unusual + u":done" },
        { "empty object", QStringLiteral("{}"), invalid },
        { "numeric endpoint", QStringLiteral(R"({"endpoint":5})"), invalid },
        { "not JSON", QStringLiteral("endpoint"), invalid },
        { "ftp", QStringLiteral(R"({"endpoint":"ftp://127.0.0.1/ai"})"), invalid },
        { "other origin", otherPort, invalid },
        { "other host", QStringLiteral(R"({"endpoint":"https://example.test/ai"})"), invalid },
        { "relative", QStringLiteral(R"({"endpoint":"relative"})"), QStringLiteral("chunk:under the server:done") },
        { "relative to another host", QStringLiteral(R"({"endpoint":"//example.test/ai"})"), invalid },
    };
    // All thirteen requests are started before any answer is awaited. The second loop counts from
    // 1 again, so each id meets its own case whatever order the replies come in.
    int id = 0;
    for (const auto& c : cases)
        m_view->coordinator()->handleAIRequest(QString::number(++id), QStringLiteral("{}"), c.options);
    id = 0;
    for (const auto& c : cases)
        EXPECT_EQ(answer(QString::number(++id)), c.expected) << c.name;

    // A stalled server: the transfer timeout (60 s, ten times faster here) ends it with an error.
    m_view->coordinator()->handleAIRequest(
        QStringLiteral("stall"), QStringLiteral("{}"), options(QStringLiteral("/stall")));
    // 60 s at ten times the speed is 6 s, well within the 30 s that answer() waits. Only the
    // prefix is compared, as the rest is the network error's own text.
    EXPECT_TRUE(answer(QStringLiteral("stall")).startsWith(u"error:"));
    // In this test "/ai" appears only in endpoints that must be refused, so a request there would
    // mean that one was sent to the server after all.
    EXPECT_TRUE(m_server.requestsTo("POST", "/ai").isEmpty());
}

TEST_F(EditorAIRequestTest, NoUsableKeyTable)
{
    const struct
    {
        const char* name;
        std::optional<QString> key;
        bool failing;
    } cases[] = {
        { "no key", std::nullopt, false },
        { "empty key", QString(), false },
        { "keyring failure", QStringLiteral("k"), true },
    };
    for (const auto& c : cases) {
        // The cache is given the store and the coordinator the cache. Declared in this order they
        // are destroyed in reverse, so neither outlives what it was given.
        InMemoryApiKeyStore store(c.key);
        // This case does have a key, "k", so its error can come only from the failed read and not
        // from a missing key.
        if (c.failing)
            store.setFailure(KeychainError { KeychainError::Kind::ReadFailed, -1, {} });
        ApiKeyCache keys(store);
        Coordinator coordinator(*m_state, keys, m_clock);
        // The new coordinator answers into the fixture's page, so answer() finds its calls there,
        // with the case's name as the request id.
        coordinator.setWebView(m_view->webView());
        coordinator.handleAIRequest(QString::fromLatin1(c.name), QStringLiteral("{}"), options());
        EXPECT_EQ(answer(QString::fromLatin1(c.name)), u"error:"_qs + AiRequestRunner::noKeyText()) << c.name;
    }
    EXPECT_TRUE(m_server.requests().isEmpty());
}

TEST_F(EditorAIRequestTest, ARelativeEndpointIsUnderTheServersPath)
{
    // Replaces the bare base URL stored by SetUp() although the view already exists, so the
    // setting has to be read when a request is made. With "/v1/" stored, "chat/completions"
    // becomes "/v1/chat/completions".
    QSettings().setValue(SettingsKeys::kAgentEndpoint.name(), QString(m_server.baseUrl() + u"/v1/"));
    m_server.setReply("POST", "/v1/chat/completions", TestHttpServer::Reply::json(200, R"({"ok":1})"));

    m_view->coordinator()->handleAIRequest(
        QStringLiteral("r"), QStringLiteral("{}"), QStringLiteral(R"({"endpoint":"chat/completions"})"));

    EXPECT_EQ(answer(QStringLiteral("r")), uR"(chunk:{"ok":1}:done)"_qs);
    EXPECT_EQ(m_server.requestsTo("POST", "/v1/chat/completions").size(), 1);
}

TEST_F(EditorAIRequestTest, APageClosedFirstGetsNothing)
{
    m_server.holdRequests("POST", "/ai");
    m_view->coordinator()->handleAIRequest(QStringLiteral("gone"), QStringLiteral("{}"), options());
    // The request must have reached the server before the view goes; otherwise the test would not
    // show an open connection being closed.
    ASSERT_TRUE(editortest::waitFor([this] { return m_server.heldCount() == 1; }));

    // The request goes with its page: its connection is closed, so its reply has nowhere to arrive.
    m_view.reset();
    EXPECT_TRUE(editortest::waitFor([this] { return m_server.openHeldCount() == 0; }));
    // Plays the late reply on the closed connection, and draining the events gives a stray
    // delivery its chance to happen.
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    testsupport::drainEvents();

    // The page opened next answers a later request and has had no call for the closed page's.
    makeReadyView();
    // Uses a path of its own, because "/ai" was put on hold above.
    m_server.setReply("POST", "/after", TestHttpServer::Reply::json(200, "{}"));
    m_view->coordinator()->handleAIRequest(QStringLiteral("after"), QStringLiteral("{}"), options(u"/after"_qs));
    EXPECT_EQ(answer(QStringLiteral("after")), u"chunk:{}:done"_qs);
    // Checked only after a later answer has come through, so the list of calls is known to work
    // and is not just empty.
    for (const QJsonValue& call : calls())
        EXPECT_NE(call[u"arg"].toObject()[u"requestId"].toString(), u"gone") << call[u"fn"].toString().toStdString();
}

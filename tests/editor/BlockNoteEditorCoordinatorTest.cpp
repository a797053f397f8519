/*
 * Tests the coordinator that connects the note open in the app state with the editor page in Qt
 * WebEngine. What the page is told is read back through calls(), as a function name, an argument
 * and sometimes an extra value. Messages from the page are either posted by a script through the
 * real bridge or handed to handleMessage() directly. Much of this is asynchronous, so the tests
 * wait for a condition and then often drain the event queue, which lets an unwanted second call or
 * save show up. The last two tests check the URL lookup and the Chromium flags without any page.
 */
#include <csignal>
#include <string>

#include <QDesktopServices>
#include <QTest>

#include <QWebEngineNavigationRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "EditorFixture.h"
#include "HeldPageRequests.h"
#include "LogCapture.h"
#include "editor/EditorSchemeHandler.h"

namespace
{

// A block with a single unstyled text run, the shape the editor uses for a plain paragraph.
JSONValue paragraphBlock(const QString& text)
{
    QJsonObject run { { u"type"_qs, u"text"_qs }, { u"text"_qs, text }, { u"styles"_qs, QJsonObject {} } };
    return JSONValue::fromJson(QJsonObject { { u"type"_qs, u"paragraph"_qs }, { u"content"_qs, QJsonArray { run } } })
        .value();
}

// The blocks travel as JSON text inside the message, not as nested values. The generation is that
// of the load the change belongs to, sent as a double because JavaScript numbers are doubles.
QVariantMap contentChange(const QString& text, qint64 generation)
{
    const QByteArray blocks = QJsonDocument(QJsonArray { paragraphBlock(text).toJson().value() }).toJson();
    return { { u"type"_qs, u"contentChange"_qs }, { u"blocksJSON"_qs, QString::fromUtf8(blocks) },
        { u"generation"_qs, double(generation) } };
}

// Records the URLs handed to the desktop's browser.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Found by its name through QDesktopServices::setUrlHandler(), so it must stay a slot that
    // takes one QUrl.
    void open(const QUrl& url) { urls.append(url); }
};

using Coordinator = BlockNoteEditorCoordinator;

} // namespace

TEST_F(EditorFixture, ReadySequenceRunsInOrderAndMakesTheCoordinatorActive)
{
    m_state->openDocument(writeNote(QStringLiteral("first"), QStringLiteral("hello")));
    makeReadyView();
    // loadDocument is the last call of the sequence, so once it is recorded the earlier ones are
    // too.
    ASSERT_TRUE(editortest::waitFor([this] { return callsNamed(u"loadDocument"_qs).size() == 1; }));

    QStringList order;
    for (const QJsonValue& call : calls())
        order << call[u"fn"].toString();
    EXPECT_EQ(order, (QStringList { u"initialTheme"_qs, u"AI_API_KEY"_qs, u"setTheme"_qs, u"loadDocument"_qs }));
    const QJsonArray all = calls();
    EXPECT_EQ(all[0][u"arg"].toString(), u"light");
    // The page learns that a key is stored, never the key.
    EXPECT_EQ(all[1][u"arg"].toString(), QString::fromLatin1(Coordinator::kStoredKeyMarker));
    EXPECT_EQ(all[2][u"arg"].toString(), u"light");
    EXPECT_EQ(all[3][u"arg"][0][u"content"][0][u"text"].toString(), u"hello");
    // The extra value of loadDocument is the load's generation, which starts at 1; the page's
    // content changes carry it back.
    EXPECT_EQ(all[3][u"extra"].toInt(), 1);
    EXPECT_EQ(Coordinator::active(), m_view->coordinator());
    EXPECT_TRUE(editortest::waitFor([this] { return !m_view->isCovered(); }));
    EXPECT_EQ(
        evaluate(QStringLiteral("getComputedStyle(document.body).backgroundColor")).toString(), u"rgb(255, 255, 255)");

    // The coordinator goes away with its view, and active() must then give null instead of a
    // dangling pointer.
    m_view.reset();
    EXPECT_EQ(Coordinator::active(), nullptr);
}

// A ready message can still arrive when the web view has been deleted. The coordinator then notes
// that the editor is ready, but it must neither use the view nor replace the active coordinator.
TEST_F(EditorFixture, ReadyAfterTheViewIsGoneOnlySetsTheFlag)
{
    Coordinator coordinator(*m_state, m_keys, m_clock);
    auto* view = new QWebEngineView;
    coordinator.setWebView(view);
    delete view;
    coordinator.setDocument(&m_state->currentDocument());
    const Coordinator* before = Coordinator::active();

    coordinator.handleMessage(QVariantMap { { u"type"_qs, u"ready"_qs } });

    EXPECT_TRUE(coordinator.isEditorReady());
    EXPECT_EQ(Coordinator::active(), before);
}

TEST_F(EditorFixture, TheSameDocumentSendsNothingAndAnotherItsBlocksOnce)
{
    m_state->openDocument(writeNote(QStringLiteral("first"), QStringLiteral("one")));
    makeReadyView();
    ASSERT_TRUE(editortest::waitFor([this] { return callsNamed(u"loadDocument"_qs).size() == 1; }));

    m_view->setDocument(&m_state->currentDocument());
    m_state->openDocument(writeNote(QStringLiteral("second"), QStringLiteral("two")));
    // Waiting for at least two loads and then draining lets a surplus third one fail the exact
    // count below, instead of timing out here.
    ASSERT_TRUE(editortest::waitFor([this] { return callsNamed(u"loadDocument"_qs).size() >= 2; }));
    testsupport::drainEvents();

    const auto loads = callsNamed(u"loadDocument"_qs);
    ASSERT_EQ(loads.size(), 2);
    EXPECT_EQ(loads[1][u"arg"][0][u"content"][0][u"text"].toString(), u"two");
    // Generation 2 also shows that setting the same document again used up no generation.
    EXPECT_EQ(loads[1][u"extra"].toInt(), 2);
}

TEST_F(EditorFixture, ABurstOfChangesGivesOneSaveAndATitleAloneNone)
{
    const QString path = writeNote(QStringLiteral("note"), QStringLiteral("old"));
    m_state->openDocument(path);
    Coordinator& coordinator = *makeReadyView().coordinator();
    BlockNoteDocument& document = m_state->currentDocument();
    int saves = 0;
    // The signal comes for both directions of the flag; only a change to "no unsaved changes"
    // counts as a save.
    QObject::connect(&document, &BlockNoteDocument::hasUnsavedChangesChanged, &document,
        [&] { saves += document.hasUnsavedChanges() ? 0 : 1; });

    // A title change marks the document as unsaved but starts no autosave. The new title reaches
    // the file with the next content save, which is why it is checked again at the end.
    coordinator.handleMessage(QVariantMap { { u"type"_qs, u"titleChange"_qs }, { u"title"_qs, u"Renamed"_qs } });
    EXPECT_TRUE(document.hasUnsavedChanges());
    EXPECT_EQ(document.file().title, u"Renamed");
    EXPECT_FALSE(coordinator.pendingAutosave());
    EXPECT_FALSE(coordinator.autosaveTimer().isActive());

    // Generation 1 is that of the only load so far, so all three changes are accepted, and the one
    // save must hold the last text, "abc".
    for (const char* text : { "a", "ab", "abc" })
        coordinator.handleMessage(contentChange(QString::fromLatin1(text), 1));
    // The delay is compared after the test clock has scaled it, since the timer runs with the
    // scaled value.
    EXPECT_EQ(coordinator.autosaveTimer().interval(), m_clock.timerInterval(Coordinator::kAutosaveDelay).count());
    EXPECT_EQ(saves, 0);
    ASSERT_TRUE(editortest::waitFor([&] { return saves > 0; }));
    // Gives a second save the chance to happen before the count is checked.
    testsupport::drainEvents();

    EXPECT_EQ(saves, 1);
    const auto saved = BlockNoteFile::fromJSON(readFile(path)).value();
    EXPECT_EQ(saved.title, u"Renamed");
    EXPECT_EQ(saved.blocks, JSONValue::Array { paragraph(QStringLiteral("abc")) });
}

// A content change is matched to its note by generation: the first note was loaded as 1 and the
// second as 2, so a change marked 1 is stale once the second is shown. If it were taken, its empty
// block array would wipe the second note.
TEST_F(EditorFixture, ALateChangeOfThePreviousNoteLeavesTheNewNoteUnchanged)
{
    const QString first = writeNote(QStringLiteral("first"), QStringLiteral("one"));
    const QString second = writeNote(QStringLiteral("second"), QStringLiteral("two"));
    m_state->openDocument(first);
    makeReadyView();
    m_state->openDocument(second);
    ASSERT_TRUE(editortest::waitFor([this] { return callsNamed(u"loadDocument"_qs).size() == 2; }));
    const QByteArray secondBefore = readFile(second);

    // Through the real bridge: the page's change of the first note arrives after the second was loaded; a title
    // change posted after it shows that it has been handled.
    Coordinator& coordinator = *m_view->coordinator();
    BlockNoteDocument& document = m_state->currentDocument();
    evaluate(QStringLiteral("post({type: 'contentChange', blocksJSON: '[]', generation: 1}); "
                            "post({type: 'titleChange', title: 'marker'}); true"));
    ASSERT_TRUE(editortest::waitFor([&] { return document.file().title == u"marker"; }));
    EXPECT_FALSE(coordinator.pendingAutosave());
    EXPECT_EQ(document.file().blocks, JSONValue::Array { paragraph(QStringLiteral("two")) });
    testsupport::drainEvents();
    // The marker title lives only in memory, because a title alone starts no autosave, so the file
    // must still be the same byte for byte.
    EXPECT_EQ(readFile(second), secondBefore);

    // A change of the note now shown is taken and saved. The autosave may come before the page's answer to this
    // script does: the save is what is waited for.
    int saves = 0;
    QObject::connect(&document, &BlockNoteDocument::hasUnsavedChangesChanged, &document,
        [&] { saves += document.hasUnsavedChanges() ? 0 : 1; });
    evaluate(QStringLiteral("post({type: 'contentChange', blocksJSON: '[{\"type\":\"paragraph\"}]', "
                            "generation: 2}); true"));
    ASSERT_TRUE(editortest::waitFor([&] { return saves > 0; }));
    EXPECT_FALSE(coordinator.pendingAutosave());
    const auto saved = BlockNoteFile::fromJSON(readFile(second)).value();
    ASSERT_EQ(saved.blocks.size(), 1);
    // The posted paragraph had no content, and the save keeps it that way rather than adding an
    // empty one.
    EXPECT_EQ(saved.blocks[0].find(u"content"), nullptr);
}

// Kills the renderer four times in a row. Each of the first three kills must bring a reload with a
// new process, and the fourth only the message that the limit is reached. This works only while no
// load completes in between, because a completed load sets the count back to 0.
TEST_F(EditorFixture, FourRendererCrashesGiveThreeReloadsThenStop)
{
    editortest::HeldPageRequests held;
    LogCapture out({ QStringLiteral("orvane.App") });
    makeReadyView();
    QWebEnginePage* page = m_view->page();
    // The first load ends after the page says it is ready, and its end resets the count: on a busy machine it could
    // come after the first kill below and allow a fourth reload.
    ASSERT_TRUE(editortest::waitFor([&] { return out.text().contains(u"BlockNote editor loaded"); }))
        << out.text().toStdString();
    ASSERT_EQ(m_view->coordinator()->reloadAttempts(), 0);
    // The log already holds the ready line of the first load, so later counts are taken relative
    // to this one.
    const qsizetype readyBefore = out.text().count(u"BlockNote editor ready");
    // From now on the page's load never completes, so nothing resets the count.
    QWebEngineScript hold;
    // The variable has to exist before the page's own scripts run, and in the world they run in,
    // or they would not see it. The script stays in the page's collection and so applies to each
    // later reload.
    hold.setInjectionPoint(QWebEngineScript::DocumentCreation);
    hold.setWorldId(QWebEngineScript::MainWorld);
    hold.setSourceCode(u"window.holdUrl = '"_qs + editortest::HeldPageRequests::kUrl + u"';");
    page->scripts().insert(hold);
    // Reloads are counted by their navigation requests: the page reports no loadStarted for a load that begins
    // while the last one is still under way, as the held request keeps it here.
    int reloads = 0;
    QObject::connect(page, &QWebEnginePage::navigationRequested, page, [&](QWebEngineNavigationRequest& request) {
        if (request.isMainFrame())
            ++reloads;
    });

    for (int kill = 1; kill <= 4; ++kill) {
        const qint64 pid = page->renderProcessPid();
        // kill() with a pid of 0 would signal the test's own process group.
        ASSERT_GT(pid, 0);
        ::kill(pid_t(pid), SIGKILL);
        // A failed wait ends the capture first, so that its report and the page's lines reach the test's output.
        const auto report = [&] {
            return "after kill " + std::to_string(kill) + ": " + std::to_string(reloads) + " reloads, the page wrote:\n"
                + out.text().toStdString();
        };
        if (kill < 4) {
            ASSERT_TRUE(editortest::waitFor(
                [&] {
                    // All three must hold before the next kill: the reload was requested, the page
                    // reported ready again, and a different process is running. After the second
                    // kill, for example, that means 2 reloads and readyBefore + 2 ready lines.
                    return reloads == kill && out.text().count(u"BlockNote editor ready") == readyBefore + kill
                        && page->renderProcessPid() > 0 && page->renderProcessPid() != pid;
                },
                std::chrono::seconds(30)))
                << report();
        } else {
            ASSERT_TRUE(editortest::waitFor(
                [&] { return out.text().contains(u"Max reload attempts reached"); }, std::chrono::seconds(30)))
                << report();
        }
    }
    const QString text = out.text();
    // The fourth crash logs the recovery line as well, before the limit stops it, hence 4 lines
    // but 3 reloads.
    EXPECT_EQ(text.count(u"WebProcess terminated - attempting recovery"), 4);
    EXPECT_EQ(reloads, 3);
    EXPECT_EQ(m_view->coordinator()->reloadAttempts(), 3);
}

// A link the user clicks goes to the desktop's browser, a window opened by script goes nowhere,
// and the view itself never leaves its page.
TEST_F(EditorFixture, NavigationIsLockedToThePage)
{
    UrlRecorder browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    makeReadyView();
    QWebEngineView* web = m_view->webView();
    const QUrl page = web->url();

    // No click stands behind this call. If it got through, the popup's address would be in the
    // recorded list beside the link's.
    evaluate(QStringLiteral("window.open('https://example.test/popup'); true"));
    // Qt WebEngine takes input in an inner widget, which focusProxy() gives; a click sent to the
    // view itself would not reach the page. The point lies on the link to "elsewhere".
    QTest::mouseClick(web->focusProxy(), Qt::LeftButton, {}, QPoint(50, 20));
    ASSERT_TRUE(editortest::waitFor([&] { return !browser.urls.isEmpty(); })) << "the click reached no browser";
    testsupport::drainEvents();

    QStringList opened;
    for (const QUrl& url : browser.urls)
        opened << url.toString();
    EXPECT_EQ(opened, QStringList { u"https://example.test/elsewhere"_qs });
    EXPECT_EQ(web->url(), page);
    EXPECT_EQ(evaluate(QStringLiteral("location.href")).toString(), page.toString());
    // URL handlers are process-wide, and this one points to a local object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

TEST_F(EditorFixture, WithoutAnEmbeddedPageTheViewStaysHidden)
{
    // The root and the log capture must be in place before makeView(), because the page is looked
    // up during that call and the message is checked right after it.
    EditorWebEngine::setPageRoot(QStringLiteral(":/no-such-page"));
    LogCapture out({ QStringLiteral("orvane.App") });
    makeView();
    EXPECT_TRUE(out.text().contains(u"Could not find BlockNote index.html in app bundle\n"));
    EXPECT_TRUE(m_view->webView()->isHidden());
    EXPECT_TRUE(m_view->isCovered());
}

TEST_F(EditorFixture, ScriptErrorsAndSelectionAnswers)
{
    Coordinator& coordinator = *makeReadyView().coordinator();
    LogCapture out({ QStringLiteral("orvane.App") });
    // The stub page throws on this text, and the script error must end up in the log.
    coordinator.insertTextAtCursor(QStringLiteral("throw"));
    ASSERT_TRUE(editortest::waitFor([&] { return out.text().contains(u"insertTextAtCursor error"); }));
    EXPECT_TRUE(out.text().contains(u"insertTextAtCursor error: stub failure\n"));

    const struct
    {
        // JavaScript source for the page's selection. Only a string is passed on; a number or
        // undefined gives an empty text.
        const char* selection;
        QString expected;
    } cases[] = { { "'picked'", u"picked"_qs }, { "42", QString() }, { "undefined", QString() } };
    for (const auto& c : cases) {
        evaluate(u"window.selection = "_qs + QString::fromLatin1(c.selection) + u"; true");
        // The optional tells a callback that has not run yet from one that answered with an empty
        // text.
        std::optional<QString> answer;
        coordinator.selectedText(&coordinator, [&](const QString& text) { answer = text; });
        ASSERT_TRUE(editortest::waitFor([&] { return answer.has_value(); })) << c.selection;
        EXPECT_EQ(*answer, c.expected) << c.selection;
    }
}

TEST(EditorSchemeHandler, ServesEmbeddedFilesOnly)
{
    const QStringList assets = QDir(QStringLiteral(":/editor/assets")).entryList({ u"*.js"_qs });
    // Stops here without scripts, as first() below needs a list that is not empty.
    ASSERT_FALSE(assets.isEmpty());
    const QString css = QDir(QStringLiteral(":/editor/assets")).entryList({ u"*.css"_qs }).value(0);
    // A path with ".." is not found, whether written plainly or as %2e%2e, even where it would
    // lead back to the existing index.html. Another host, another scheme and the bare root are not
    // found either.
    const struct
    {
        QString url;
        const char* mime; // nullptr: not found
    } cases[] = {
        { u"app://editor/index.html"_qs, "text/html" },
        { u"app://editor/assets/"_qs + assets.first(), "text/javascript" },
        { u"app://editor/assets/"_qs + css, "text/css" },
        { u"app://editor/../editor/index.html"_qs, nullptr },
        { u"app://editor/assets/../index.html"_qs, nullptr },
        { u"app://editor/%2e%2e/index.html"_qs, nullptr },
        { u"app://editor/nothing.html"_qs, nullptr },
        { u"app://editor/"_qs, nullptr },
        { u"app://other/index.html"_qs, nullptr },
        { u"https://editor/index.html"_qs, nullptr },
    };
    for (const auto& c : cases) {
        const auto resolved = EditorSchemeHandler::resolve(QUrl(c.url));
        EXPECT_EQ(resolved.has_value(), c.mime != nullptr) << qPrintable(c.url);
        if (resolved && c.mime)
            EXPECT_EQ(resolved->mimeType, QByteArray(c.mime)) << qPrintable(c.url);
    }
}

// The user's flags come first in their own order, with outer spaces trimmed. Then each flag that
// is not there yet is added, the blink one before the zygote one, so nothing appears twice: given
// the zygote flag and --disable-gpu, only the blink flag is appended.
TEST(EditorWebEngine, MergesItsFlagsIntoTheUsersFlags)
{
    const QByteArray blink = "--enable-blink-features=CSSPseudoHas,HighlightAPI";
    const QByteArray zygote = "--no-unsandboxed-zygote";
    const struct
    {
        QByteArray given;
        QByteArray merged;
    } cases[] = {
        { "", blink + ' ' + zygote },
        { "  --disable-gpu ", "--disable-gpu " + blink + ' ' + zygote },
        { blink, blink + ' ' + zygote },
        { zygote + " --disable-gpu", zygote + " --disable-gpu " + blink },
        { zygote + ' ' + blink, zygote + ' ' + blink },
    };
    for (const auto& c : cases)
        EXPECT_EQ(EditorWebEngine::mergedChromiumFlags(c.given), c.merged) << c.given.constData();
}

#include "BlockNoteEditorCoordinatorTest.moc"

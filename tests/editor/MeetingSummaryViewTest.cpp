#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "ConnectionCounter.h"
#include "EditorFixture.h"
#include "LogCapture.h"
#include "RemoveTree.h"
#include "editor/MeetingSummaryView.h"
#include "editor/SummaryEditorCoordinator.h"
#include "editor/SummaryEditorWebView.h"

namespace
{

// The summary view and its editor on the built page, over a temporary meeting folder, with timers ten times
// faster than specified.
class MeetingSummaryViewTest : public EditorFixture
{
protected:
    // A summary as the agent writes it, compact: any rewrite by the editor changes its bytes.
    static constexpr const char* kSummary
        = R"({"content":"# Decisions\n\n- ship it\n- test it\n","format":"markdown","version":1})";

    void SetUp() override
    {
        EditorFixture::SetUp();
        if (HasFatalFailure())
            return;
        EditorWebEngine::setPageRoot(QStringLiteral(":/editor"));
        ASSERT_TRUE(QDir(m_data.path()).mkdir(u"meeting"_qs));
        m_meeting.id = u"meeting"_qs;
        m_meeting.folderURL = QUrl::fromLocalFile(m_data.filePath(u"meeting"_qs));
    }

    void TearDown() override
    {
        m_summary.reset();
        // A closed editor's page goes by deleteLater(), which only the application's own loop would run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EditorFixture::TearDown();
    }

    QString summaryPath() const { return m_meeting.folderPath() + u"/summary.json"; }

    void writeSummary(const QByteArray& bytes)
    {
        QFile out(summaryPath());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    /// Shows the summary view and, when it shows the editor, waits for its page to be ready.
    MeetingSummaryView& show()
    {
        m_summary = std::make_unique<MeetingSummaryView>(m_meeting, m_clock);
        m_summary->resize(800, 600);
        m_summary->show();
        if (m_summary->editor()) {
            EXPECT_TRUE(editortest::waitFor([this] { return !m_summary->editor()->isCovered(); }));
            settleFrames();
        }
        return *m_summary;
    }

    QVariant evaluateInEditor(const QString& script) { return evaluateIn(m_summary->editor()->page(), script); }

    /// Two animation frames of the page: a change it was going to post is posted by then.
    void settleFrames()
    {
        evaluateInEditor(QStringLiteral("window.__frames = 0; requestAnimationFrame(() => requestAnimationFrame(() => "
                                        "window.__frames = 2)); true"));
        EXPECT_TRUE(
            editortest::waitFor([this] { return evaluateInEditor(QStringLiteral("window.__frames")).toInt() == 2; }));
        testsupport::drainEvents();
    }

    QString pageText()
    {
        return evaluateInEditor(QStringLiteral("document.querySelector('.ProseMirror').innerText")).toString();
    }

    void edit(const QString& script)
    {
        evaluateInEditor(u"(() => { const e = window.blocknoteEditor; "_qs + script + u"; return true; })()");
    }

    void appendLine(const QString& text)
    {
        edit(u"e.insertBlocks([{ type: 'paragraph', content: "_qs + BridgeCommandToJS::stringLiteral(text)
            + u" }], e.document[e.document.length - 1], 'after')");
    }

    /// Waits until `autosaves` holds `count` autosaves: one may end while the page still answers the edit's script.
    static bool autosavesReach(const QSignalSpy& autosaves, qsizetype count)
    {
        return editortest::waitFor([&] { return autosaves.size() >= count; });
    }

    /// Lets `specified` pass on the test's clock.
    void let(std::chrono::milliseconds specified)
    {
        QTimer timer;
        timer.setSingleShot(true);
        QSignalSpy fired(&timer, &QTimer::timeout);
        timer.start(m_clock.timerInterval(specified));
        EXPECT_TRUE(fired.wait(60000));
    }

    /// From now on an edit's autosave waits until the view closes, and the close for the page's answer: a test
    /// that needs an autosave still pending gets one however slowly the page answers.
    void lengthenAutosaveAndTeardown()
    {
        m_clock.setTimerInterval(SummaryEditorCoordinator::kAutosaveDelay, std::chrono::hours(1));
        m_clock.setTimerInterval(SummaryEditorCoordinator::kTeardownLimit, std::chrono::hours(1));
    }

    QJsonObject summaryJSON() { return QJsonDocument::fromJson(readFile(summaryPath())).object(); }

    SavedMeeting m_meeting;
    std::unique_ptr<MeetingSummaryView> m_summary;
};

TEST_F(MeetingSummaryViewTest, AnUnreadableSummaryShowsTheError)
{
    const struct
    {
        const char* name;
        std::optional<QByteArray> bytes;
    } cases[] = {
        { "missing file", std::nullopt },
        { "not JSON", QByteArray("# just markdown") },
        { "content not text", QByteArray(R"({"content": 3, "format": "markdown", "version": 1})") },
    };
    for (const auto& c : cases) {
        QFile::remove(summaryPath());
        if (c.bytes)
            writeSummary(*c.bytes);
        show();
        EXPECT_EQ(m_summary->currentState(), m_summary->errorState()) << c.name;
        EXPECT_EQ(m_summary->loadError(), u"Could not read summary.json"_qs) << c.name;
        EXPECT_EQ(m_summary->editor(), nullptr) << c.name;
        QStringList texts;
        for (const QLabel* label : m_summary->errorState()->findChildren<QLabel*>())
            texts << label->text();
        EXPECT_TRUE(texts.contains(u"Failed to Load Summary"_qs)) << c.name;
        EXPECT_TRUE(texts.contains(u"Could not read summary.json"_qs)) << c.name;
    }
}

// Given a way to start a run, the failed state offers "Regenerate Summary", which starts it once; without one, no
// button.
TEST_F(MeetingSummaryViewTest, AnUnreadableSummaryOffersToRegenerateItOnce)
{
    writeSummary(R"({"content": 42})");
    show();
    EXPECT_EQ(m_summary->regenerateButton(), nullptr);

    int runs = 0;
    m_summary = std::make_unique<MeetingSummaryView>(m_meeting, m_clock, [&runs] { ++runs; });
    m_summary->show();
    ASSERT_EQ(m_summary->currentState(), m_summary->errorState());
    QPushButton* regenerate = m_summary->regenerateButton();
    ASSERT_NE(regenerate, nullptr);
    EXPECT_TRUE(regenerate->isVisible());
    EXPECT_EQ(regenerate->text(), u"Regenerate Summary"_qs);
    regenerate->click();
    regenerate->click();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(regenerate->isEnabled());
}

TEST_F(MeetingSummaryViewTest, AnEmptySummaryShowsAnEmptyEditor)
{
    writeSummary(R"({"content":"","format":"markdown","version":1})");
    show();
    ASSERT_NE(m_summary->editor(), nullptr);
    EXPECT_EQ(m_summary->currentState(), m_summary->editor());
    EXPECT_EQ(evaluateInEditor(QStringLiteral("JSON.stringify(window.blocknoteEditor.document.map(b => b.content))"))
                  .toString(),
        u"[[]]");
}

// The summary's page carries out no assistant requests, so its slash menu offers none.
TEST_F(MeetingSummaryViewTest, TheSlashMenuOffersNoAssistant)
{
    writeSummary(R"({"content":"","format":"markdown","version":1})");
    show();
    ASSERT_NE(m_summary->editor(), nullptr);
    evaluateInEditor(QStringLiteral("window.blocknoteEditor.focus(); true"));
    QWidget* keys = m_summary->editor()->webView()->focusProxy();
    keys->setFocus();
    QTest::keyClicks(keys, QStringLiteral("/"));
    const auto menu = [this] {
        return evaluateInEditor(
            QStringLiteral(
                "(() => { const m = document.querySelector('.bn-suggestion-menu'); return m ? m.innerText : ''; })()"))
            .toString();
    };
    ASSERT_TRUE(editortest::waitFor([&] { return menu().contains(u"Heading 1"); })) << qPrintable(menu());
    EXPECT_FALSE(menu().contains(u"Ask AI")) << qPrintable(menu());
}

TEST_F(MeetingSummaryViewTest, OpeningWithoutAnEditLeavesTheFileByteForByte)
{
    writeSummary(kSummary);
    show();
    EXPECT_TRUE(pageText().contains(u"ship it")) << qPrintable(pageText());
    let(std::chrono::seconds(3));
    EXPECT_FALSE(m_summary->editor()->coordinator()->pendingAutosave());
    EXPECT_EQ(readFile(summaryPath()), QByteArray(kSummary));
}

TEST_F(MeetingSummaryViewTest, AnEditIsWrittenOnceAndAnEmptiedSummaryNever)
{
    writeSummary(kSummary);
    show();
    SummaryEditorCoordinator* coordinator = m_summary->editor()->coordinator();
    QSignalSpy autosaves(coordinator, &SummaryEditorCoordinator::autosaveFinished);
    // Two lines in one edit: two edits could be further apart than the autosave's delay on a loaded machine.
    edit(u"e.insertBlocks([{ type: 'paragraph', content: 'Added line' }, { type: 'paragraph', content: 'Another "
         u"line' }], e.document[e.document.length - 1], 'after')"_qs);
    ASSERT_TRUE(autosavesReach(autosaves, 1));
    EXPECT_EQ(autosaves.first().first().toBool(), true);
    const QJsonObject written = summaryJSON();
    EXPECT_EQ(written.value(u"version"_qs).toInt(), 1);
    EXPECT_EQ(written.value(u"format"_qs).toString(), u"markdown");
    EXPECT_TRUE(written.value(u"content"_qs).toString().contains(u"Added line\n\nAnother line"))
        << qPrintable(written.value(u"content"_qs).toString());
    EXPECT_TRUE(readFile(summaryPath()).startsWith("{\n    \"content\""));
    let(std::chrono::seconds(3));
    EXPECT_EQ(autosaves.size(), 1);

    const QByteArray before = readFile(summaryPath());
    edit(u"e.replaceBlocks(e.document, [{ type: 'paragraph' }])"_qs);
    ASSERT_TRUE(autosavesReach(autosaves, 2));
    EXPECT_EQ(autosaves.last().first().toBool(), false);
    EXPECT_EQ(readFile(summaryPath()), before);
}

TEST_F(MeetingSummaryViewTest, MarkdownSetBeforeReadyLoadsOnReady)
{
    SummaryEditorWebView editor(QString(), m_meeting, m_clock);
    editor.setMarkdown(u"Early *words*"_qs, m_meeting);
    editor.resize(600, 400);
    editor.show();
    ASSERT_TRUE(editortest::waitFor([&] { return editor.coordinator()->isReady(); }));
    EXPECT_TRUE(editortest::waitFor([&] {
        return evaluateIn(editor.page(), QStringLiteral("document.body.innerText.includes('Early words')")).toBool();
    }));
    // Once ready, a new Markdown replaces the page's content; the same one sends nothing.
    editor.setMarkdown(u"Later"_qs, m_meeting);
    EXPECT_TRUE(editortest::waitFor([&] {
        return evaluateIn(editor.page(), QStringLiteral("document.querySelector('.ProseMirror').innerText.trim()"))
                   .toString()
            == u"Later";
    }));
}

TEST_F(MeetingSummaryViewTest, ClosingRightAfterAnEditStillSavesIt)
{
    // The edit's autosave is still to come when the view closes, and the close waits for the page's answer.
    lengthenAutosaveAndTeardown();
    writeSummary(kSummary);
    show();
    appendLine(u"Last words"_qs);
    ASSERT_TRUE(editortest::waitFor([this] { return m_summary->editor()->coordinator()->pendingAutosave(); }));
    m_summary.reset();
    // As the application's event loop does, objects are deleted as soon as they ask to be.
    ASSERT_TRUE(editortest::waitFor([this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return summaryJSON().value(u"content"_qs).toString().contains(u"Last words");
    })) << readFile(summaryPath()).constData();
}

TEST_F(MeetingSummaryViewTest, AFailedWriteIsReportedAndTheNextEditTriesAgain)
{
    writeSummary(kSummary);
    show();
    SummaryEditorCoordinator* coordinator = m_summary->editor()->coordinator();
    QSignalSpy autosaves(coordinator, &SummaryEditorCoordinator::autosaveFinished);
    // The folder is gone: nothing can be written into it.
    ASSERT_TRUE(testsupport::removeTree(m_meeting.folderPath(), m_data.path()));
    LogCapture out({ QStringLiteral("orvane.App") });
    appendLine(u"Lost for now"_qs);
    ASSERT_TRUE(autosavesReach(autosaves, 1));
    EXPECT_EQ(autosaves.last().first().toBool(), false);
    const QString printed = out.text();
    EXPECT_TRUE(printed.contains(u"Summary autosave failed: ")) << qPrintable(printed);

    ASSERT_TRUE(QDir(m_data.path()).mkdir(u"meeting"_qs));
    appendLine(u"Written now"_qs);
    ASSERT_TRUE(autosavesReach(autosaves, 2));
    EXPECT_EQ(autosaves.last().first().toBool(), true);
    const QString content = summaryJSON().value(u"content"_qs).toString();
    EXPECT_TRUE(content.contains(u"Lost for now") && content.contains(u"Written now")) << qPrintable(content);
}

TEST_F(MeetingSummaryViewTest, MarkupInTheMarkdownRunsNoScript)
{
    QJsonObject summary {
        { u"content"_qs,
            u"Before\n\n<img src=x onerror=\"window.__ran = 1\">\n\n<script>window.__ran = 2</script>\n\n"
            u"[link](javascript:window.__ran=3)\n\nAfter"_qs },
        { u"format"_qs, u"markdown"_qs }, { u"version"_qs, 1 }
    };
    writeSummary(QJsonDocument(summary).toJson());
    show();
    EXPECT_TRUE(pageText().contains(u"After")) << qPrintable(pageText());
    evaluateInEditor(QStringLiteral("document.querySelectorAll('a').forEach(a => a.click()); true"));
    settleFrames();
    EXPECT_TRUE(evaluateInEditor(QStringLiteral("window.__ran === undefined")).toBool());
    EXPECT_EQ(evaluateInEditor(
                  QStringLiteral("document.querySelectorAll('.ProseMirror [onerror], .ProseMirror script').length"))
                  .toInt(),
        0);
}

TEST_F(MeetingSummaryViewTest, RemoteImagesInTheMarkdownAreNeverRequested)
{
    ConnectionCounter listener;
    const QString content = u"Before\n\n![x]("_qs + listener.url(u"https"_qs, u"/p.png"_qs) + u")\n\n<img src=\""
        + listener.url(u"https"_qs, u"/raw.png"_qs) + u"\" alt=\"raw\">\n\n![y]("
        + listener.url(u"http"_qs, u"/plain.png"_qs) + u")\n\nAfter";
    QJsonObject summary { { u"content"_qs, content }, { u"format"_qs, u"markdown"_qs }, { u"version"_qs, 1 } };
    writeSummary(QJsonDocument(summary).toJson());
    show();
    EXPECT_TRUE(pageText().contains(u"After")) << qPrintable(pageText());
    ASSERT_TRUE(editortest::waitFor([&] {
        return listener.count() > 0
            || evaluateInEditor(QStringLiteral("(() => { const i = [...document.querySelectorAll('.ProseMirror img')]; "
                                               "return i.length > 0 && i.every(x => x.complete); })()"))
                   .toBool();
    }));
    testsupport::drainEvents();
    EXPECT_EQ(listener.count(), 0);
    EXPECT_GE(
        evaluateInEditor(QStringLiteral("[...document.querySelectorAll('.ProseMirror img')].filter(i => i.complete && "
                                        "i.naturalWidth === 0).length"))
            .toInt(),
        2);
}

TEST_F(MeetingSummaryViewTest, EachShowReadsTheSummaryAgain)
{
    writeSummary(kSummary);
    show();
    m_summary->hide();
    writeSummary(R"({"content":"Rewritten by the agent","format":"markdown","version":1})");
    m_summary->show();
    EXPECT_TRUE(editortest::waitFor([this] { return pageText().contains(u"Rewritten by the agent"); }))
        << qPrintable(pageText());
}

TEST_F(MeetingSummaryViewTest, ShowingAgainAfterItsOwnSaveKeepsLaterEdits)
{
    writeSummary(kSummary);
    show();
    QSignalSpy autosaves(m_summary->editor()->coordinator(), &SummaryEditorCoordinator::autosaveFinished);
    appendLine(u"Saved line"_qs);
    ASSERT_TRUE(autosavesReach(autosaves, 1));
    // The next edit stays unsaved until the view closes.
    lengthenAutosaveAndTeardown();
    appendLine(u"Typed after"_qs);
    ASSERT_TRUE(editortest::waitFor([this] { return m_summary->editor()->coordinator()->pendingAutosave(); }));
    // Another tab and back: the file holds the editor's own save, which is no reason to reload the page.
    m_summary->hide();
    m_summary->show();
    m_summary.reset();
    ASSERT_TRUE(editortest::waitFor([this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return summaryJSON().value(u"content"_qs).toString().contains(u"Typed after");
    })) << readFile(summaryPath()).constData();
    const QString content = summaryJSON().value(u"content"_qs).toString();
    EXPECT_TRUE(content.contains(u"Saved line") && content.contains(u"Typed after")) << qPrintable(content);
}

} // namespace

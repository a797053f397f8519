/*
 * Carries a summary's Markdown to the editor page and back to its meeting. The page's "ready"
 * message leads to the theme, the load and then editorReady(). Each "contentChange" restarts one
 * timer, whose timeout reads the document back through PageAsyncCall and hands the answer to
 * saveSummary(). finishAndDelete() takes this object and the view away from their parent and runs
 * a pending read-back early. The view, page calls and meeting must be set before a read-back can
 * do anything.
 */
#include "editor/SummaryEditorCoordinator.h"

#include <QWebEnginePage>
#include <QWebEngineView>

#include "agent/MeetingIngestService.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "notes/BridgeCommandToJS.h"

namespace
{

// Runs as the body of an async function, so it may return and await. Without an editor in the page
// it gives null, which saveSummary() treats as empty text and does not write.
constexpr const char* kReadBack = "if (!window.blocknoteEditor) return null;\n"
                                  "return await window.blocknoteEditor.blocksToMarkdownLossy("
                                  "window.blocknoteEditor.document);";

} // namespace

SummaryEditorCoordinator::SummaryEditorCoordinator(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
    m_autosaveTimer.setSingleShot(true);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { readBackAndSave({}); });
}

SummaryEditorCoordinator::~SummaryEditorCoordinator() = default;

QWebEngineView* SummaryEditorCoordinator::webView() const
{
    return m_webView;
}

void SummaryEditorCoordinator::setWebView(QWebEngineView* view, PageAsyncCall* calls)
{
    m_webView = view;
    m_calls = calls;
}

void SummaryEditorCoordinator::handleMessage(const QVariant& body)
{
    if (body.typeId() != QMetaType::QVariantMap)
        return;
    const QVariant type = body.toMap().value(QStringLiteral("type"));
    if (type.typeId() != QMetaType::QString)
        return;
    if (type.toString() == u"ready") {
        m_isReady = true;
        applyTheme();
    } else if (type.toString() == u"contentChange") {
        scheduleAutosave();
    }
}

void SummaryEditorCoordinator::applyTheme()
{
    if (!m_webView)
        return;
    m_webView->page()->runJavaScript(
        BridgeCommandToJS(BridgeCommandToJS::SetTheme { BlockNoteEditorCoordinator::prefersDark() }).javaScript());
    loadMarkdownIntoEditor();
    // Emitted even when there was no Markdown to load, so an empty summary is uncovered too.
    emit editorReady();
}

void SummaryEditorCoordinator::loadMarkdownIntoEditor()
{
    if (!m_webView || m_markdown.isEmpty())
        return;
    m_webView->page()->runJavaScript(BridgeCommandToJS(BridgeCommandToJS::LoadMarkdown { m_markdown }).javaScript());
}

void SummaryEditorCoordinator::scheduleAutosave()
{
    // A closed editor's page may still post a change: the last save is already decided.
    if (m_closing)
        return;
    // Starting a running timer restarts it, so a burst of changes gives one save: with a 1500 ms
    // interval, changes at 0 s and 1 s are saved at 2.5 s.
    m_autosaveTimer.start(m_clock.timerInterval(kAutosaveDelay));
}

void SummaryEditorCoordinator::readBackAndSave(const std::function<void()>& done)
{
    // Nothing can be read back, but `done` still runs, at once, so that finishAndDelete() need not
    // wait for its limit.
    if (!m_webView || !m_calls || !m_meeting) {
        if (done)
            done();
        return;
    }
    // The meeting as it is now: a later change of meeting does not redirect this text.
    const SavedMeeting meeting = *m_meeting;
    // This object is the call's context: once it is destroyed the completion is dropped, and the
    // captured `this` is not used.
    m_calls->call(QString::fromLatin1(kReadBack), {}, this, [this, meeting, done](const PageAsyncCall::Result& result) {
        saveSummary(result, meeting);
        if (done)
            done();
    });
}

void SummaryEditorCoordinator::saveSummary(const PageAsyncCall::Result& markdown, const SavedMeeting& meeting)
{
    auto fail = [this](const QString& reason) {
        qCWarning(lcApp).noquote() << u"Summary autosave failed: "_qs + reason;
        emit autosaveFinished(false);
    };
    if (!markdown) {
        fail(markdown.error());
        return;
    }
    const QString text = markdown.value().typeId() == QMetaType::QString ? markdown.value().toString() : QString();
    if (text.trimmed().isEmpty()) {
        emit autosaveFinished(false);
        return;
    }
    // A failed write leaves the old file whole; the next edit tries again.
    if (auto written = MeetingIngestService::writeSummary(text, meeting); !written) {
        fail(written.error());
        return;
    }
    // Set only after a successful write, and before the signal, so that a listener reloading the
    // file can already recognise the text as this editor's own.
    m_lastWritten = text;
    emit autosaveFinished(true);
}

void SummaryEditorCoordinator::finishAndDelete(QWebEngineView* view)
{
    m_closing = true;
    // The closing widget is the parent of both objects and would delete them with itself; from
    // here on `finish` must delete them.
    setParent(nullptr);
    if (view) {
        view->setParent(nullptr);
        view->hide();
    }
    QPointer<QWebEngineView> kept(view);
    // Later, not now: the answer arrives through the page's own channel, which must not go under it.
    auto finish = [this, kept] {
        if (kept)
            kept->deleteLater();
        deleteLater();
    };
    // No timer is running, so there is no edit to read back early.
    if (!m_autosaveTimer.isActive() || !m_webView) {
        finish();
        return;
    }
    m_autosaveTimer.stop();
    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, finish);
    limit->start(m_clock.timerInterval(kTeardownLimit));
    // The answer or the limit, whichever comes first, ends the wait. The timer is this object's
    // child and goes with it.
    readBackAndSave([limit, finish] {
        limit->stop();
        finish();
    });
}

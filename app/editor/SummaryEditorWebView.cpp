/*
 * Builds the editor page under an opaque cover and ties it to a coordinator that loads and saves
 * the text. Page messages go through the bridge object to the coordinator, whose editorReady()
 * starts the fade of the cover. All connections and the coordinator's data are in place before the
 * page is loaded. On destruction the coordinator and the web view are handed over rather than
 * deleted as children.
 */
#include "editor/SummaryEditorWebView.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/EditorBridgeObject.h"
#include "editor/EditorPage.h"
#include "editor/EditorPageScripts.h"
#include "editor/EditorWebEngine.h"
#include "editor/PageAsyncCall.h"
#include "editor/SummaryEditorCoordinator.h"

SummaryEditorWebView::SummaryEditorWebView(
    const QString& markdown, const SavedMeeting& meeting, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_coordinator(new SummaryEditorCoordinator(clock, this))
{
    const bool dark = BlockNoteEditorCoordinator::prefersDark();
    const QColor background(dark ? 0x1e1e1e : 0xffffff);

    auto* layout = new QStackedLayout(this);
    // Keeps both widgets shown, the page behind the cover; the default mode would hide the page
    // until it became the current widget.
    layout->setStackingMode(QStackedLayout::StackAll);

    m_webView = new QWebEngineView(this);
    m_page = new EditorPage(EditorWebEngine::profile(), m_webView);
    m_page->setBackgroundColor(background);
    m_webView->setPage(m_page);

    const EditorPageScripts::Channel published = EditorPageScripts::attach(*m_page, clock, dark);
    PageAsyncCall* calls = published.calls;
    // Connected before load(), so the page's "ready" finds its receiver.
    connect(
        published.bridge, &EditorBridgeObject::messagePosted, m_coordinator, &SummaryEditorCoordinator::handleMessage);

    m_cover = new QWidget(this);
    m_cover->setAutoFillBackground(true);
    QPalette coverPalette = m_cover->palette();
    coverPalette.setColor(QPalette::Window, background);
    m_cover->setPalette(coverPalette);
    layout->addWidget(m_webView);
    layout->addWidget(m_cover);
    layout->setCurrentWidget(m_cover);
    m_cover->raise();

    // The "ready" message uses this state straight away, so it is set before the page loads.
    m_coordinator->setMarkdown(markdown);
    m_coordinator->setMeeting(meeting);
    m_coordinator->setWebView(m_webView, calls);
    connect(m_coordinator, &SummaryEditorCoordinator::editorReady, this, &SummaryEditorWebView::fadeIn);

    // Without the embedded page the area stays empty: nothing is loaded and nothing more is said.
    if (EditorWebEngine::pageAvailable())
        m_webView->load(EditorWebEngine::pageUrl());
    else
        m_webView->hide();
}

// This must happen in the destructor's body: the base class destructor deletes whatever children
// are left.
SummaryEditorWebView::~SummaryEditorWebView()
{
    // The coordinator and the page may outlive this view for a last save.
    m_coordinator->disconnect(this);
    m_coordinator->finishAndDelete(m_webView);
}

void SummaryEditorWebView::setMarkdown(const QString& markdown, const SavedMeeting& meeting)
{
    // The file read back after this editor's own save is what the page shows already, and maybe less than it
    // shows by now: loading it would drop the edits since.
    if (markdown == m_coordinator->markdown() || markdown == m_coordinator->lastWritten())
        return;
    // Before the page is ready the text is only stored, and applyTheme() loads it later; of
    // several texts set by then, the last one is loaded.
    m_coordinator->setMarkdown(markdown);
    m_coordinator->setMeeting(meeting);
    if (m_coordinator->isReady())
        m_coordinator->loadMarkdownIntoEditor();
}

bool SummaryEditorWebView::isCovered() const
{
    return m_cover->isVisible();
}

void SummaryEditorWebView::fadeIn()
{
    // A repeated "ready" changes nothing, either during the fade (m_fade is set) or after it (the
    // cover is hidden).
    if (!m_cover->isVisible() || m_fade)
        return;
    auto* effect = new QGraphicsOpacityEffect(m_cover);
    effect->setOpacity(1.0);
    m_cover->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(150);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    // A fully transparent cover would still take the mouse input meant for the page, so it is
    // hidden as well.
    connect(m_fade, &QPropertyAnimation::finished, m_cover, &QWidget::hide);
    // The animation deletes itself at the end, which also clears the QPointer m_fade.
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

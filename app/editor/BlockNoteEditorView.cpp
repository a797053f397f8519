/*
 * Stacks an opaque cover on a web view and joins the page in it to a coordinator. The constructor
 * wires everything before it starts the load, so the page's first message already finds its
 * receiver. Messages go from the bridge object to the coordinator, whose editorReady signal comes
 * back here and starts the fade. Document changes in AppState travel the other way, through
 * setDocument() to the coordinator.
 */
#include "editor/BlockNoteEditorView.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QWebChannel>
#include <QWebEngineView>

#include "base/Clock.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/EditorBridgeObject.h"
#include "editor/EditorPage.h"
#include "editor/EditorPageScripts.h"
#include "editor/EditorWebEngine.h"
#include "editor/PageAsyncCall.h"
#include "state/AppState.h"

BlockNoteEditorView::BlockNoteEditorView(AppState& appState, ApiKeyCache& keys, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_coordinator(new BlockNoteEditorCoordinator(appState, keys, clock, this))
{
    // Asked once, so that the page's background, the injected style and the cover agree and the
    // fade shows no jump in colour.
    const bool dark = BlockNoteEditorCoordinator::prefersDark();
    const QColor background(dark ? 0x1e1e1e : 0xffffff);

    auto* layout = new QStackedLayout(this);
    layout->setStackingMode(QStackedLayout::StackAll);

    m_webView = new QWebEngineView(this);
    m_page = new EditorPage(EditorWebEngine::profile(), m_webView);
    m_page->setBackgroundColor(background);
    m_webView->setPage(m_page);

    // These scripts run while the document is being created, so they must be in place before
    // load() below.
    const EditorPageScripts::Channel published = EditorPageScripts::attach(*m_page, clock, dark);
    // The note's coordinator answers the page's assistant requests; the summary editor's page offers none.
    EditorPageScripts::offerAssistant(*m_page);
    m_channel = published.channel;
    m_asyncCall = published.calls;
    connect(published.bridge, &EditorBridgeObject::messagePosted, m_coordinator,
        &BlockNoteEditorCoordinator::handleMessage);

    m_cover = new QWidget(this);
    m_cover->setAutoFillBackground(true);
    QPalette coverPalette = m_cover->palette();
    coverPalette.setColor(QPalette::Window, background);
    m_cover->setPalette(coverPalette);

    layout->addWidget(m_webView);
    layout->addWidget(m_cover);
    layout->setCurrentWidget(m_cover);
    m_cover->raise();

    m_coordinator->setWebView(m_webView);
    m_coordinator->setAsyncCall(m_asyncCall);
    connect(m_coordinator, &BlockNoteEditorCoordinator::editorReady, this, &BlockNoteEditorView::fadeIn);
    connect(&appState, &AppState::currentDocumentChanged, this, [this] { setDocument(&m_appState.currentDocument()); });
    // The signal tells only of later changes; the document already open is handed over here.
    setDocument(&appState.currentDocument());

    if (EditorWebEngine::pageAvailable())
        m_webView->load(EditorWebEngine::pageUrl());
    else
        m_webView->hide();
}

BlockNoteEditorView::~BlockNoteEditorView() = default;

void BlockNoteEditorView::setDocument(BlockNoteDocument* document)
{
    m_coordinator->setDocument(document);
}

bool BlockNoteEditorView::isCovered() const
{
    return m_cover->isVisible();
}

void BlockNoteEditorView::fadeIn()
{
    // The page can become ready again after a reload: a hidden cover or a running fade then leaves
    // nothing to do. m_fade is null again once the animation has deleted itself.
    if (!m_cover->isVisible() || m_fade)
        return;
    auto* effect = new QGraphicsOpacityEffect(m_cover);
    effect->setOpacity(1.0);
    m_cover->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(150);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    // Even at opacity 0 the cover would lie over the page and take its mouse input, so it is
    // hidden at the end.
    connect(m_fade, &QPropertyAnimation::finished, m_cover, &QWidget::hide);
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

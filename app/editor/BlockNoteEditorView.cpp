#include "editor/BlockNoteEditorView.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "base/Clock.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "editor/EditorBridgeObject.h"
#include "editor/EditorPage.h"
#include "editor/EditorWebEngine.h"
#include "shell/AppState.h"

namespace
{

// The page posts through window.webkit.messageHandlers.editorBridge; the shim queues bodies until the web channel
// is connected, then hands each to the published object.
constexpr const char* kBridgeShim = R"JS(
(function () {
  var queue = [];
  var bridge = null;
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.editorBridge;
      var pending = queue;
      queue = [];
      pending.forEach(function (body) { bridge.postMessage(body); });
    });
    return true;
  }
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  window.webkit.messageHandlers.editorBridge = {
    postMessage: function (body) { if (bridge) bridge.postMessage(body); else queue.push(body); }
  };
  if (!connect()) document.addEventListener('DOMContentLoaded', connect);
})();
)JS";

QWebEngineScript makeScript(const QString& name, const QString& source, QWebEngineScript::InjectionPoint point)
{
    QWebEngineScript script;
    script.setName(name);
    script.setSourceCode(source);
    script.setInjectionPoint(point);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

BlockNoteEditorView::BlockNoteEditorView(AppState& appState, ApiKeyCache& keys, QWidget* parent)
    : BlockNoteEditorView(appState, keys, Clock::system(), parent)
{ }

BlockNoteEditorView::BlockNoteEditorView(AppState& appState, ApiKeyCache& keys, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
    , m_coordinator(new BlockNoteEditorCoordinator(appState, keys, clock, this))
{
    const bool dark = BlockNoteEditorCoordinator::prefersDark();
    const QColor background(dark ? 0x1e1e1e : 0xffffff);

    auto* layout = new QStackedLayout(this);
    layout->setStackingMode(QStackedLayout::StackAll);

    m_webView = new QWebEngineView(this);
    m_page = new EditorPage(EditorWebEngine::profile(), m_webView);
    m_page->setBackgroundColor(background);
    m_webView->setPage(m_page);

    m_channel = new QWebChannel(m_page);
    auto* bridge = new EditorBridgeObject(m_channel);
    m_channel->registerObject(QStringLiteral("editorBridge"), bridge);
    m_page->setWebChannel(m_channel);
    connect(bridge, &EditorBridgeObject::messagePosted, m_coordinator, &BlockNoteEditorCoordinator::handleMessage);
    installScripts(dark);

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
    connect(m_coordinator, &BlockNoteEditorCoordinator::editorReady, this, &BlockNoteEditorView::fadeIn);
    connect(&appState, &AppState::currentDocumentChanged, this, [this] { setDocument(&m_appState.currentDocument()); });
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

void BlockNoteEditorView::installScripts(bool dark)
{
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString colour = dark ? QStringLiteral("#1e1e1e") : QStringLiteral("#ffffff");
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    QWebEngineScriptCollection& scripts = m_page->scripts();
    scripts.insert(makeScript(QStringLiteral("orvane-bridge"),
        QString::fromUtf8(channelScript.readAll()) + QString::fromLatin1(kBridgeShim),
        QWebEngineScript::DocumentCreation));
    // At document creation there is no root element yet: the theme global now, the background style once the
    // document is parsed (the page's own background colour covers the time between).
    scripts.insert(makeScript(QStringLiteral("orvane-theme"), u"window.initialTheme = '"_qs + theme + u"';",
        QWebEngineScript::DocumentCreation));
    scripts.insert(makeScript(QStringLiteral("orvane-background"),
        u"(function () {\nvar s = document.createElement('style');\ns.textContent = 'html, body { background: "_qs
            + colour + u" !important; }';\n(document.head || document.documentElement).prepend(s);\n})();",
        QWebEngineScript::DocumentReady));
}

void BlockNoteEditorView::fadeIn()
{
    if (!m_cover->isVisible() || m_fade)
        return;
    auto* effect = new QGraphicsOpacityEffect(m_cover);
    effect->setOpacity(1.0);
    m_cover->setGraphicsEffect(effect);
    m_fade = new QPropertyAnimation(effect, "opacity", this);
    m_fade->setDuration(150);
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, m_cover, &QWidget::hide);
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

/*
 * Prepares an editor page before its first load, with a web channel and a set of injected scripts.
 * attach() creates the channel, registers the two objects the page talks to and leaves the scripts
 * to install(); offerAssistant() adds one more flag for pages that want it. On the page's side the
 * shim connects to the channel, looks the objects up by name and passes on the bodies it has
 * queued. The scripts stay in the page's collection, so a reload runs them again with the theme
 * chosen at installation.
 */
#include "editor/EditorPageScripts.h"

#include <QFile>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "editor/EditorBridgeObject.h"
#include "editor/EditorPage.h"
#include "editor/PageAsyncCall.h"

namespace
{

// The page posts through window.webkit.messageHandlers.<name>; the shim queues bodies until the web channel is
// connected, then hands each to the object published under that name.
constexpr const char* kBridgeShim = R"JS(
(function () {
  var names = ['editorBridge', 'orvaneAsyncCall'];
  var handlers = {};
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = window.webkit.messageHandlers || {};
  names.forEach(function (name) {
    var handler = { queue: [], target: null };
    handlers[name] = handler;
    window.webkit.messageHandlers[name] = {
      postMessage: function (body) { if (handler.target) handler.target.postMessage(body); else handler.queue.push(body); }
    };
  });
  function connect() {
    if (typeof qt === 'undefined' || !qt.webChannelTransport) return false;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      names.forEach(function (name) {
        var handler = handlers[name];
        handler.target = channel.objects[name] || null;
        if (!handler.target) return;
        var pending = handler.queue;
        handler.queue = [];
        pending.forEach(function (body) { handler.target.postMessage(body); });
      });
    });
    return true;
  }
  if (!connect()) document.addEventListener('DOMContentLoaded', connect);
})();
)JS";

// The main world is the one the page's own code runs in: in an isolated world the globals set here
// would be invisible to it. Subframes are left out, so a frame inside the page gets neither shim
// nor flags.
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

void EditorPageScripts::install(EditorPage& page, QWebChannel& channel, bool dark)
{
    page.setWebChannel(&channel);
    // Both values are fixed literals, so they can be pasted into script source without escaping:
    // dark gives window.initialTheme = 'dark' and the background #1e1e1e.
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    const QString colour = dark ? QStringLiteral("#1e1e1e") : QStringLiteral("#ffffff");
    QFile channelScript(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channelScript.open(QIODevice::ReadOnly);
    QWebEngineScriptCollection& scripts = page.scripts();
    // Qt's channel library and the shim form one script, library first, because the shim may call
    // new QWebChannel as soon as it runs.
    scripts.insert(makeScript(QStringLiteral("orvane-bridge"),
        QString::fromUtf8(channelScript.readAll()) + QString::fromLatin1(kBridgeShim),
        QWebEngineScript::DocumentCreation));
    // At document creation there is no root element yet: the theme global now, the background style once the
    // document is parsed (the page's own background colour covers the time between).
    scripts.insert(makeScript(QStringLiteral("orvane-theme"), u"window.initialTheme = '"_qs + theme + u"';",
        QWebEngineScript::DocumentCreation));
    // The style goes in ahead of the page's own; !important lets it win over their ordinary
    // background rules despite that early place.
    scripts.insert(makeScript(QStringLiteral("orvane-background"),
        u"(function () {\nvar s = document.createElement('style');\ns.textContent = 'html, body { background: "_qs
            + colour + u" !important; }';\n(document.head || document.documentElement).prepend(s);\n})();",
        QWebEngineScript::DocumentReady));
}

void EditorPageScripts::offerAssistant(EditorPage& page)
{
    page.scripts().insert(makeScript(QStringLiteral("orvane-assistant"),
        QStringLiteral("window.orvaneAssistant = true;"), QWebEngineScript::DocumentCreation));
}

// Both objects are registered before the page can connect, since the shim looks them up once, when
// the channel opens. The names must match the shim's list: for a name it does not find, the target
// stays null and the bodies stay in its queue.
EditorPageScripts::Channel EditorPageScripts::attach(EditorPage& page, Clock& clock, bool dark)
{
    Channel made;
    made.channel = new QWebChannel(&page);
    made.bridge = new EditorBridgeObject(made.channel);
    made.channel->registerObject(QStringLiteral("editorBridge"), made.bridge);
    made.calls = new PageAsyncCall(page, clock);
    made.channel->registerObject(QString::fromLatin1(PageAsyncCall::kChannelName), made.calls);
    install(page, *made.channel, dark);
    return made;
}

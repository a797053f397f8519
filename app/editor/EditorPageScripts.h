#pragma once

class Clock;
class EditorBridgeObject;
class EditorPage;
class PageAsyncCall;
class QWebChannel;

// What every view of the editor page installs before the page's own scripts run: the bridge shim that gives the
// page window.webkit.messageHandlers.<name> for each object published on the web channel ("editorBridge" for its
// messages, "orvaneAsyncCall" for the answers of asynchronous calls), queueing bodies until the channel is
// connected; the theme global; the background style.
//
// Thread rule: GUI thread.
class EditorPageScripts
{
public:
    /// What attach() publishes to a page; all of it is the page's children.
    struct Channel
    {
        QWebChannel* channel = nullptr;
        EditorBridgeObject* bridge = nullptr;
        PageAsyncCall* calls = nullptr;
    };

    /// Installs the scripts into `page` and makes `channel` its web channel.
    static void install(EditorPage& page, QWebChannel& channel, bool dark);
    /// Tells `page`, before its own scripts run, that its application carries out assistant requests, so that it
    /// offers them (window.orvaneAssistant).
    static void offerAssistant(EditorPage& page);
    /// Gives `page` a web channel with the message bridge and the asynchronous calls published, then install()s.
    static Channel attach(EditorPage& page, Clock& clock, bool dark);
};

#pragma once

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>

// Keeps the editor pages off the network: a request leaves the page only for the page's own "app" scheme or for
// data and blob addresses made inside it. Everything else (http, https, ws, ftp, file, any other scheme) is
// blocked before it starts, whatever the page's content security policy lets through, so an image in a note or a
// summary never tells a server that it was read. Links still open in the browser: those are navigations, which
// EditorPage hands to the desktop before any request is made.
//
// Thread rule: the web engine calls it on the GUI thread.
class EditorRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT

public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    /// Whether a page of the editor may request `url`.
    static bool allows(const QUrl& url);

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

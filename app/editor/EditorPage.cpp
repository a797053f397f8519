#include "editor/EditorPage.h"

#include <QDesktopServices>
#include <QWebEngineNewWindowRequest>

#include "editor/EditorWebEngine.h"

EditorPage::EditorPage(QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    // A link with a target asks for a new window: a user's click on a web or mail link opens outside; the window
    // itself is never made (createWindow refuses it).
    connect(this, &QWebEnginePage::newWindowRequested, this, [](QWebEngineNewWindowRequest& request) {
        if (request.isUserInitiated() && opensOutside(request.requestedUrl()))
            QDesktopServices::openUrl(request.requestedUrl());
    });
}

bool EditorPage::opensOutside(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == u"http" || scheme == u"https" || scheme == u"mailto";
}

bool EditorPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (url.adjusted(QUrl::RemoveFragment) == EditorWebEngine::pageUrl())
        return true;
    if (!isMainFrame && (url.scheme() == u"about" || url.scheme() == u"data" || url.scheme() == u"blob"))
        return true;
    if (type == NavigationTypeLinkClicked && opensOutside(url))
        QDesktopServices::openUrl(url);
    return false;
}

QWebEnginePage* EditorPage::createWindow(WebWindowType)
{
    return nullptr;
}

void EditorPage::javaScriptConsoleMessage(
    JavaScriptConsoleMessageLevel level, const QString& message, int, const QString&)
{
    emit consoleMessage(level, message);
}

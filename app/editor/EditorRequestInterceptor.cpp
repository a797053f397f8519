#include "editor/EditorRequestInterceptor.h"

#include "base/Logging.h"
#include "editor/EditorSchemeHandler.h"

bool EditorRequestInterceptor::allows(const QUrl& url)
{
    const QString scheme = url.scheme();
    return scheme == QLatin1StringView(EditorSchemeHandler::kScheme) || scheme == u"data" || scheme == u"blob";
}

void EditorRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (allows(info.requestUrl()))
        return;
    // Only the scheme and host: the rest of an address may carry what a tracker wants to learn.
    qCInfo(lcApp).noquote() << QStringLiteral("Blocked a request of the editor page to %1")
                                   .arg(info.requestUrl()
                                            .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                                | QUrl::RemoveUserInfo)
                                            .toString());
    info.block(true);
}

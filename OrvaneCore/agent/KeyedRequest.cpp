/*
 * Builds requests that carry a key as a bearer token, testing the URL before any header is set.
 */
#include "agent/KeyedRequest.h"

#include "base/LoopbackHost.h"

bool KeyedRequest::mayCarryKey(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1StringView("https") || (scheme == QLatin1StringView("http") && isLoopbackHost(url.host()));
}

Expected<QNetworkRequest, ChatServiceError> KeyedRequest::make(const QUrl& url, const QString& key)
{
    if (!mayCarryKey(url))
        return makeUnexpected(ChatServiceError::insecureTransport(url.host()));
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // Same origin means that scheme, host and port match, so https to http on one host is refused
    // too.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

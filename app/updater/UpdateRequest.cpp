/*
 * Sets up and starts the updater's GET requests; the caller gets the running reply and learns the
 * outcome from it.
 */
#include "updater/UpdateRequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

QNetworkReply* UpdateRequest::get(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout,
    const std::optional<QSslConfiguration>& tls)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, kUserAgent);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Qt restarts this timer whenever bytes move, so a long but steady download is not cut off.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    // The default redirect policy stays: never from https to http.
    if (tls)
        request.setSslConfiguration(*tls);
    return network.get(request);
}

#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QSslConfiguration>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// The one way the updater asks the update host for something: the manifest, an archive or its signature.
//
// Thread rule: GUI thread only, like the network access it uses.
namespace UpdateRequest
{

inline const QByteArray kUserAgent = QByteArrayLiteral("Orvane-Linux-App");

/// A GET of `url` that always goes to the network, ends after `timeout` without a byte, and uses `tls` when given
/// (tests trust their own certificate), else the system's TLS settings.
QNetworkReply* get(QNetworkAccessManager& network, const QUrl& url, std::chrono::milliseconds timeout,
    const std::optional<QSslConfiguration>& tls);

} // namespace UpdateRequest

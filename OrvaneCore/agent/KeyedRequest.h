#pragma once

#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include "Expected.h"
#include "agent/ChatServiceError.h"

// The one way a request carries the user's API key. The key travels only over https, or over plain http to this
// machine (isLoopbackHost); it goes in the "Authorization: Bearer" header; and the request follows a redirect only
// within its own origin. Qt's default policy follows a redirect to any host over https, and resends the header
// there, so a server (or anyone who can answer for it) could collect the key with one 307.
//
// Thread rule: none; plain functions of their arguments.
class KeyedRequest
{
public:
    /// Whether the key may travel to `url`: https, or http to a loopback host.
    static bool mayCarryKey(const QUrl& url);
    /// A request to `url` that carries `key` and follows redirects within `url`'s origin only; refused with
    /// ChatServiceError::insecureTransport(host) when the key may not travel to `url`, so nothing is sent.
    static Expected<QNetworkRequest, ChatServiceError> make(const QUrl& url, const QString& key);
};

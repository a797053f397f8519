/*
 * Turns a chat service error into text, once as a sentence to show and once as a compact tagged
 * form that names the kind. In both, `kind` decides whether `statusCode` and `body` are used.
 */
#include "ChatServiceError.h"

QString ChatServiceError::description() const
{
    switch (kind) {
    case Kind::HttpError:
        if (statusCode == 401)
            return QStringLiteral("Unauthorized (401) — check your API key");
        if (statusCode == 404)
            return QStringLiteral("Not found (404) — check agent ID and endpoint");
        // The reply can be a whole page, so only its first 200 characters are shown.
        return QStringLiteral("HTTP ") + QString::number(statusCode) + QStringLiteral(": ") + body.left(200);
    case Kind::NoAPIKey:
        return QStringLiteral("No API key configured. Set one in Settings.");
    case Kind::InvalidResponse:
        return QStringLiteral("Invalid response from server");
    // For these two kinds `body` already holds the full message.
    case Kind::Transport:
    case Kind::Decoding:
        return body;
    case Kind::InvalidURL:
        return QStringLiteral("Invalid URL: ") + body;
    case Kind::InsecureTransport:
        return QStringLiteral("Refusing to send the API key over unencrypted http to ") + body
            + QStringLiteral("; use an https endpoint");
    }
    // Reached only when `kind` holds none of the listed values.
    return {};
}

QString ChatServiceError::debugDescription() const
{
    switch (kind) {
    case Kind::HttpError:
        // The body is filled in last, so a "%1" inside it is not taken for a placeholder.
        return QStringLiteral("httpError(statusCode: %1, body: %2)").arg(statusCode).arg(body.left(200));
    case Kind::NoAPIKey:
        return QStringLiteral("noAPIKey");
    case Kind::InvalidResponse:
        return QStringLiteral("invalidResponse");
    case Kind::Transport:
        return QStringLiteral("transport(%1)").arg(body);
    case Kind::Decoding:
        return QStringLiteral("decoding(%1)").arg(body);
    case Kind::InvalidURL:
        return QStringLiteral("invalidURL(%1)").arg(body);
    case Kind::InsecureTransport:
        return QStringLiteral("insecureTransport(%1)").arg(body);
    }
    return {};
}

/*
 * Turns an agent server client error into text, once for the user and once for diagnostics. Both
 * forms switch on the kind and read `body` by its meaning there: a reply body, a detail text, a
 * URL or a host. Reply bodies of HTTP errors are cut to a fixed number of code points in both.
 */
#include "agent/ChatServiceError.h"

namespace
{

constexpr qsizetype kShownBodyCodePoints = 200;

// The first `count` code points: a surrogate pair is never split.
QString firstCodePoints(const QString& text, qsizetype count)
{
    // `end` counts UTF-16 units and `seen` counts code points. For "a", a surrogate pair and "b"
    // with a count of 2, `end` goes 0, 1, 3 and the pair stays whole; a lone surrogate counts as
    // one.
    qsizetype end = 0;
    for (qsizetype seen = 0; seen < count && end < text.size(); ++seen)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

} // namespace

QString ChatServiceError::description() const
{
    switch (kind) {
    case Kind::HttpError:
        // The two special statuses leave the reply body out; a 500 with body "oops" gives "HTTP
        // 500: oops".
        if (statusCode == 401)
            return QStringLiteral("Unauthorized (401) — check your API key");
        if (statusCode == 404)
            return QStringLiteral("Not found (404) — check agent ID and endpoint");
        return QStringLiteral("HTTP ") + QString::number(statusCode) + QStringLiteral(": ")
            + firstCodePoints(body, kShownBodyCodePoints);
    case Kind::NoAPIKey:
        return QStringLiteral("No API key configured. Set one in Settings.");
    case Kind::InvalidResponse:
        return QStringLiteral("Invalid response from server");
    case Kind::Transport:
    case Kind::Decoding:
        return body;
    case Kind::InvalidURL:
        return QStringLiteral("Invalid URL: ") + body;
    case Kind::InsecureTransport:
        return QStringLiteral("Refusing to send the API key over unencrypted http to ") + body
            + QStringLiteral("; use an https endpoint");
    case Kind::ReplyTooLong:
        // The figure is part of the text, so changing kMaxStreamedTextLength does not change it.
        return QStringLiteral("Reply stopped at 1,000,000 characters");
    }
    return {};
}

QString ChatServiceError::debugDescription() const
{
    switch (kind) {
    case Kind::HttpError:
        // The body goes in last, so a "%1" inside it stays as it is and is not filled by a later
        // arg().
        return QStringLiteral("httpError(statusCode: %1, body: %2)")
            .arg(statusCode)
            .arg(firstCodePoints(body, kShownBodyCodePoints));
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
    case Kind::ReplyTooLong:
        return QStringLiteral("replyTooLong");
    }
    return {};
}

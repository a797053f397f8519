/*
 * Checks what the editor page asks for and words what it is told back. endpointFrom() narrows the
 * page's options to one URL and gives nothing at the first check that fails; outcome() looks at
 * the status, the transport error and the body, in that order. No state is kept between calls.
 */
#include "editor/AiRequestRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include "agent/KeyedRequest.h"

namespace
{

int effectivePort(const QUrl& url)
{
    // An https URL without a port and one with port 443 both give 443, so they compare as the same
    // origin.
    return url.port(url.scheme() == u"https" ? 443 : 80);
}

std::optional<QString> utf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of holding it back for more
    // input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QUrl> AiRequestRunner::endpointFrom(const QString& options, const QUrl& agentServer)
{
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(options.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !parsed.isObject())
        return std::nullopt;
    const QJsonValue endpoint = parsed.object().value(u"endpoint");
    if (!endpoint.isString())
        return std::nullopt;
    QUrl url(endpoint.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // The page knows no server: a relative endpoint is one under the agent server's base URL (read per request,
    // so a changed setting applies at once).
    if (url.isRelative()) {
        QUrl base = agentServer;
        // Resolving replaces what follows the last slash: "chat" against /api gives /chat, against
        // /api/ it gives /api/chat.
        if (!base.path().endsWith(u'/'))
            base.setPath(base.path() + u'/');
        url = base.resolved(url);
    }
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return std::nullopt;
    if (!KeyedRequest::mayCarryKey(url))
        return std::nullopt;
    if (url.scheme() != agentServer.scheme() || url.host().compare(agentServer.host(), Qt::CaseInsensitive) != 0
        || effectivePort(url) != effectivePort(agentServer))
        return std::nullopt;
    return url;
}

BridgeCommandToJS AiRequestRunner::outcome(
    const QString& requestId, int httpStatus, const std::optional<QString>& transportError, const QByteArray& body)
{
    const auto text = utf8(body);
    // Status 0 means no HTTP response came; that case is left to the transport error below.
    if (httpStatus != 0 && (httpStatus < 200 || httpStatus > 299)) {
        QString shown = text ? *text : QString::fromUtf8(body);
        if (shown.size() > kErrorBodyCharacters) {
            // The limit counts UTF-16 units. If unit 200 is the first half of a surrogate pair,
            // 199 are kept, so no half character is shown.
            qsizetype cut = kErrorBodyCharacters;
            if (shown.at(cut - 1).isHighSurrogate())
                --cut;
            shown.truncate(cut);
        }
        return BridgeCommandToJS::AiRequestError { requestId,
            u"HTTP "_qs + QString::number(httpStatus) + u": " + shown };
    }
    if (transportError)
        return BridgeCommandToJS::AiRequestError { requestId, *transportError };
    if (!text)
        return BridgeCommandToJS::AiRequestError { requestId, QStringLiteral("Empty response from AI backend") };
    return BridgeCommandToJS::DispatchAIChunk { requestId, *text, true };
}

#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "notes/BridgeCommandToJS.h"

class QNetworkReply;

// The rules of the editor page's assistant requests, apart from the coordinator that sends them: which endpoint a
// page may name, and what the page is told about a finished reply.
//
// Pure functions; any thread.
class AiRequestRunner
{
public:
    static constexpr qsizetype kErrorBodyCharacters = 200;

    /// The endpoint named by the page's options text: a JSON object whose "endpoint" is an http(s) URL of the same
    /// origin as `agentServer` (the configured agent server), or a relative one resolved under `agentServer`'s
    /// path; http only to a loopback host. Nothing otherwise.
    static std::optional<QUrl> endpointFrom(const QString& options, const QUrl& agentServer);

    /// The page call for a finished exchange: an error status gives "HTTP <code>: <at most 200 characters of the
    /// body>", a transport error its text, a UTF-8 body one chunk with done, anything else "Empty response from
    /// AI backend".
    static BridgeCommandToJS outcome(
        const QString& requestId, int httpStatus, const std::optional<QString>& transportError, const QByteArray& body);

    static QString noKeyText() { return QStringLiteral("No API key configured. Set one in Settings."); }
    static QString invalidConfigurationText() { return QStringLiteral("Invalid AI request configuration"); }
};

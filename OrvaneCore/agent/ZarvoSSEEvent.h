#pragma once

#include <optional>

#include <QJsonObject>
#include <QMetaType>
#include <QString>

// One parsed event of the agent server's event stream. Which fields carry a value depends on the kind:
//   Connected: sessionId             TextDelta, ThinkingDelta: text
//   ToolStart: toolName, toolCallId? ToolEnd: toolCallId?, result?
//   StepEnd: result?, success        StatusChanged: newStatus
//   Error: message                   Unknown: type, data
//   TurnEnd, ResponseAborted, SessionComplete, Heartbeat: nothing
struct ZarvoSSEEvent
{
    enum class Kind {
        Connected,
        TextDelta,
        ThinkingDelta,
        ToolStart,
        ToolEnd,
        StepEnd,
        StatusChanged,
        Error,
        Unknown,
        TurnEnd,
        ResponseAborted,
        SessionComplete,
        Heartbeat,
    };

    Kind kind = Kind::Heartbeat;
    QString sessionId;
    QString text;
    QString toolName;
    std::optional<QString> toolCallId;
    std::optional<QString> result;
    bool success = true;
    QString newStatus;
    QString message;
    QString type;
    QJsonObject data;

    static ZarvoSSEEvent error(const QString& message);

    /// Reads the data of one block; no event when it is not a JSON object with a text "type".
    static std::optional<ZarvoSSEEvent> parse(const QString& data);
};

Q_DECLARE_METATYPE(ZarvoSSEEvent)

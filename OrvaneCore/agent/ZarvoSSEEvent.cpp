#include "agent/ZarvoSSEEvent.h"

#include <initializer_list>
#include <utility>

#include <QJsonDocument>
#include <QJsonValue>

namespace
{

enum class Place { Data, Top };

// The first of the places that holds a JSON string.
std::optional<QString> firstString(
    const QJsonObject& data, const QJsonObject& top, std::initializer_list<std::pair<Place, const char*>> places)
{
    for (const auto& [place, key] : places) {
        const QJsonValue value = (place == Place::Data ? data : top).value(QLatin1StringView(key));
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}

ZarvoSSEEvent ofKind(ZarvoSSEEvent::Kind kind)
{
    ZarvoSSEEvent event;
    event.kind = kind;
    return event;
}

} // namespace

ZarvoSSEEvent ZarvoSSEEvent::error(const QString& message)
{
    ZarvoSSEEvent event = ofKind(Kind::Error);
    event.message = message;
    return event;
}

std::optional<ZarvoSSEEvent> ZarvoSSEEvent::parse(const QString& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject top = document.object();
    if (top.isEmpty())
        return std::nullopt;
    const QJsonValue typeValue = top.value(QLatin1StringView("type"));
    if (!typeValue.isString())
        return std::nullopt;
    const QString type = typeValue.toString();
    const QJsonValue dataValue = top.value(QLatin1StringView("data"));
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    const auto is = [&](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (type == QLatin1StringView(name))
                return true;
        }
        return false;
    };
    constexpr Place D = Place::Data;
    constexpr Place T = Place::Top;

    if (is({ "connected" })) {
        ZarvoSSEEvent event = ofKind(Kind::Connected);
        event.sessionId = firstString(data, top, { { T, "session_id" } }).value_or(QString());
        return event;
    }
    if (is({ "text_delta", "delta", "output" })) {
        auto text = firstString(
            data, top, { { D, "content" }, { D, "stream" }, { D, "text" }, { T, "text" }, { T, "content" } });
        if (!text)
            return std::nullopt;
        ZarvoSSEEvent event = ofKind(Kind::TextDelta);
        event.text = *text;
        return event;
    }
    if (is({ "thinking_delta", "thinking" })) {
        auto text = firstString(data, top, { { D, "thinking" }, { D, "text" }, { T, "thinking" } });
        if (!text)
            return std::nullopt;
        ZarvoSSEEvent event = ofKind(Kind::ThinkingDelta);
        event.text = *text;
        return event;
    }
    if (is({ "tool_start" })) {
        ZarvoSSEEvent event = ofKind(Kind::ToolStart);
        event.toolName
            = firstString(data, top, { { D, "name" }, { D, "tool_name" } }).value_or(QStringLiteral("unknown"));
        event.toolCallId = firstString(data, top, { { D, "tool_call_id" }, { D, "id" } });
        return event;
    }
    if (is({ "tool_end", "tool_result" })) {
        ZarvoSSEEvent event = ofKind(Kind::ToolEnd);
        event.toolCallId = firstString(data, top, { { D, "tool_call_id" }, { D, "id" } });
        event.result = firstString(data, top, { { D, "result" }, { D, "output" } });
        return event;
    }
    if (is({ "step_end" })) {
        ZarvoSSEEvent event = ofKind(Kind::StepEnd);
        event.result = firstString(data, top, { { D, "result" } });
        const QJsonValue success = data.value(QLatin1StringView("success"));
        event.success = success.isBool() ? success.toBool() : true;
        return event;
    }
    if (is({ "turn_end", "completed" }))
        return ofKind(Kind::TurnEnd);
    if (is({ "response_aborted" }))
        return ofKind(Kind::ResponseAborted);
    if (is({ "session_complete" }))
        return ofKind(Kind::SessionComplete);
    if (is({ "status_changed" })) {
        ZarvoSSEEvent event = ofKind(Kind::StatusChanged);
        event.newStatus = firstString(data, top, { { D, "newStatus" }, { T, "status" } }).value_or(QString());
        return event;
    }
    if (is({ "heartbeat", "ping" }))
        return ofKind(Kind::Heartbeat);
    if (is({ "error" }))
        return error(
            firstString(data, top, { { D, "message" }, { T, "error" } }).value_or(QStringLiteral("Unknown error")));

    ZarvoSSEEvent event = ofKind(Kind::Unknown);
    event.type = type;
    event.data = data;
    return event;
}

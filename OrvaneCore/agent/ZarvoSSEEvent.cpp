/*
 * Turns the text of one server event into a ZarvoSSEEvent. parse() checks that the text is a JSON
 * object with a string "type", finds that name in kSSEEventTypes and calls the reader stored
 * beside it. Readers look fields up in the nested "data" object or in the event object itself, in
 * an order fixed for each field. A type that the table lacks still yields an event of kind
 * Unknown, while malformed input, or a text event without text, yields none. Nothing is kept
 * between calls.
 */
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

// Where an event's fields may be: its "data" object, or the event object itself.
struct SSEEventFields
{
    // Both members are references, so the objects must outlive this struct; parse() passes its own
    // locals, which last for the whole read call.
    const QJsonObject& data;
    const QJsonObject& top;

    std::optional<QString> firstString(std::initializer_list<std::pair<Place, const char*>> places) const
    {
        // The leading :: is needed because this member hides the free function of the same name.
        return ::firstString(data, top, places);
    }
};

// An event with text, or none when no place holds it.
std::optional<ZarvoSSEEvent> textEvent(ZarvoSSEEvent::Kind kind, const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    ZarvoSSEEvent event = ofKind(kind);
    event.text = *text;
    return event;
}

using SSEKind = ZarvoSSEEvent::Kind;
constexpr Place D = Place::Data;
constexpr Place T = Place::Top;

// Each known type and how its event is read; a type may have several names.
struct SSEEventType
{
    const char* name;
    std::optional<ZarvoSSEEvent> (*read)(const SSEEventFields& fields);
};

std::optional<ZarvoSSEEvent> readConnected(const SSEEventFields& fields)
{
    ZarvoSSEEvent event = ofKind(SSEKind::Connected);
    event.sessionId = fields.firstString({ { T, "session_id" } }).value_or(QString());
    return event;
}

std::optional<ZarvoSSEEvent> readTextDelta(const SSEEventFields& fields)
{
    // With "data" holding "stream": "a" and a top-level "text": "b", the result is "a", since the
    // places in "data" are tried first.
    return textEvent(SSEKind::TextDelta,
        fields.firstString({ { D, "content" }, { D, "stream" }, { D, "text" }, { T, "text" }, { T, "content" } }));
}

std::optional<ZarvoSSEEvent> readThinkingDelta(const SSEEventFields& fields)
{
    return textEvent(
        SSEKind::ThinkingDelta, fields.firstString({ { D, "thinking" }, { D, "text" }, { T, "thinking" } }));
}

std::optional<ZarvoSSEEvent> readToolStart(const SSEEventFields& fields)
{
    ZarvoSSEEvent event = ofKind(SSEKind::ToolStart);
    // The name falls back to "unknown" while the call id stays unset, so consumers must allow for
    // a tool start without an id.
    event.toolName = fields.firstString({ { D, "name" }, { D, "tool_name" } }).value_or(QStringLiteral("unknown"));
    event.toolCallId = fields.firstString({ { D, "tool_call_id" }, { D, "id" } });
    return event;
}

std::optional<ZarvoSSEEvent> readToolEnd(const SSEEventFields& fields)
{
    ZarvoSSEEvent event = ofKind(SSEKind::ToolEnd);
    event.toolCallId = fields.firstString({ { D, "tool_call_id" }, { D, "id" } });
    event.result = fields.firstString({ { D, "result" }, { D, "output" } });
    return event;
}

std::optional<ZarvoSSEEvent> readStepEnd(const SSEEventFields& fields)
{
    ZarvoSSEEvent event = ofKind(SSEKind::StepEnd);
    event.result = fields.firstString({ { D, "result" } });
    const QJsonValue success = fields.data.value(QLatin1StringView("success"));
    // Only a JSON boolean false marks the step as failed; a missing value, or a string such as
    // "false", counts as success.
    event.success = success.isBool() ? success.toBool() : true;
    return event;
}

std::optional<ZarvoSSEEvent> readStatusChanged(const SSEEventFields& fields)
{
    ZarvoSSEEvent event = ofKind(SSEKind::StatusChanged);
    event.newStatus = fields.firstString({ { D, "newStatus" }, { T, "status" } }).value_or(QString());
    return event;
}

std::optional<ZarvoSSEEvent> readError(const SSEEventFields& fields)
{
    return ZarvoSSEEvent::error(
        fields.firstString({ { D, "message" }, { T, "error" } }).value_or(QStringLiteral("Unknown error")));
}

// Serves the kinds that carry no fields; the kind is a template argument so that each instance
// fits the plain function pointer in the table.
template <SSEKind kind> std::optional<ZarvoSSEEvent> readBare(const SSEEventFields&)
{
    return ofKind(kind);
}

// Names are matched exactly, case included. To accept another name for a kind, add a row with the
// same reader, as "delta" and "output" do for text.
constexpr SSEEventType kSSEEventTypes[] = {
    { "connected", readConnected },
    { "text_delta", readTextDelta },
    { "delta", readTextDelta },
    { "output", readTextDelta },
    { "thinking_delta", readThinkingDelta },
    { "thinking", readThinkingDelta },
    { "tool_start", readToolStart },
    { "tool_end", readToolEnd },
    { "tool_result", readToolEnd },
    { "step_end", readStepEnd },
    { "turn_end", readBare<SSEKind::TurnEnd> },
    { "completed", readBare<SSEKind::TurnEnd> },
    { "response_aborted", readBare<SSEKind::ResponseAborted> },
    { "session_complete", readBare<SSEKind::SessionComplete> },
    { "status_changed", readStatusChanged },
    { "heartbeat", readBare<SSEKind::Heartbeat> },
    { "ping", readBare<SSEKind::Heartbeat> },
    { "error", readError },
};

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
    // A "data" value that is not an object becomes an empty one, so lookups in it find nothing and
    // fall through to the top-level places.
    const QJsonObject data = dataValue.isObject() ? dataValue.toObject() : QJsonObject();
    for (const SSEEventType& known : kSSEEventTypes) {
        if (type == QLatin1StringView(known.name))
            return known.read({ data, top });
    }
    // Unknown events keep only the type and the "data" object; other top-level fields are dropped.
    ZarvoSSEEvent event = ofKind(SSEKind::Unknown);
    event.type = type;
    event.data = data;
    return event;
}

#pragma once

#include <optional>
#include <variant>

#include <QString>
#include <QVariant>

// A message posted by the block editor page to the "editorBridge" handler, typed.
// Pure value code: any thread.
class BridgeMessageFromJS
{
public:
    struct ContentChange
    {
        QString blocksJSON;
        std::optional<QString> title;
        std::optional<qint64> generation; // the page's echo of the loadDocument call it edits
    };
    struct AiRequest
    {
        QString requestId;
        QString messages;
        QString options;
    };
    struct TitleChange
    {
        QString title;
    };
    struct Ready
    { };

    using Payload = std::variant<ContentChange, AiRequest, TitleChange, Ready>;

    explicit BridgeMessageFromJS(Payload payload)
        : m_payload(std::move(payload))
    { }

    /// Reads one posted body (a page object arrives as a map, a page string as text); nothing for a malformed
    /// message. An unknown "type" also writes "[Orvane] Unknown bridge message type: <type>" to standard output.
    static std::optional<BridgeMessageFromJS> parse(const QVariant& body);

    const Payload& payload() const { return m_payload; }
    template <typename T> const T* as() const { return std::get_if<T>(&m_payload); }

private:
    Payload m_payload;
};

#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include <QString>

// A command to the block editor page: one script statement for the web view to evaluate.
// Every text argument goes into the statement as a JSON string literal, so no text can end the literal or the
// statement, and the page receives it exactly. The statement of InjectAPIKey carries a secret: never log it.
// Pure value code: any thread.
class BridgeCommandToJS
{
public:
    struct LoadDocument
    {
        QString blocksJSON; // a compact JSON array, itself a script expression: inserted unchanged
        /// Echoed by the page in its "contentChange" messages, so that a late change of an earlier document is
        /// told apart; none leaves it out of the call.
        std::optional<qint64> generation;
    };
    struct InjectAPIKey
    {
        QString key;
    };
    struct SetTheme
    {
        bool dark = false;
    };
    struct DispatchAIChunk
    {
        QString requestId;
        QString chunk;
        bool done = false;
    };
    struct AiRequestError
    {
        QString requestId;
        QString error;
    };
    struct InsertTextAtCursor
    {
        QString text;
    };
    struct LoadMarkdown
    {
        QString markdown;
    };

    using Payload = std::variant<LoadDocument, InjectAPIKey, SetTheme, DispatchAIChunk, AiRequestError,
        InsertTextAtCursor, LoadMarkdown>;

    template <typename Command>
    requires std::is_constructible_v<Payload, Command> BridgeCommandToJS(Command command)
        : m_payload(std::move(command))
    { }

    /// The statement to evaluate in the page.
    QString javaScript() const;

    /// A script string literal (JSON) holding exactly `text`.
    static QString stringLiteral(const QString& text);

    const Payload& payload() const { return m_payload; }

private:
    Payload m_payload;
};

/*
 * Holds the state of one chat message and maps its role and tool status to and from fixed texts.
 * Each setter stores the value first, then emits the field's own signal and last changed(), so a
 * slot on either one already reads the new value. Views can follow single fields or just
 * changed().
 */
#include "agent/ChatMessage.h"

#include <utility>

#include "base/RawValueTable.h"

namespace
{

// Both directions read this one table, so ToolCall gives "tool_call" and "tool_call" gives
// ToolCall again. A new role needs a row here and a higher count.
constexpr RawValueTable::Table<MessageRole, 5> kRoles = { {
    { MessageRole::User, "user" },
    { MessageRole::Assistant, "assistant" },
    { MessageRole::Thinking, "thinking" },
    { MessageRole::ToolCall, "tool_call" },
    { MessageRole::Error, "error" },
} };

constexpr RawValueTable::Table<ToolCallStatus, 4> kToolStatuses = { {
    { ToolCallStatus::Idle, "idle" },
    { ToolCallStatus::Running, "running" },
    { ToolCallStatus::Completed, "completed" },
    { ToolCallStatus::Failed, "failed" },
} };

} // namespace

QString rawValue(MessageRole role)
{
    return RawValueTable::rawOf(kRoles, role);
}

std::optional<MessageRole> messageRoleFromRawValue(QStringView raw)
{
    return RawValueTable::fromRaw(kRoles, raw);
}

QString rawValue(ToolCallStatus status)
{
    return RawValueTable::rawOf(kToolStatuses, status);
}

std::optional<ToolCallStatus> toolCallStatusFromRawValue(QStringView raw)
{
    return RawValueTable::fromRaw(kToolStatuses, raw);
}

// Fills the fields directly and emits nothing; id, role and creation time are const and stay as
// given here.
ChatMessage::ChatMessage(QString id, MessageRole role, QString content, bool isStreaming,
    std::optional<QString> toolName, ToolCallStatus toolStatus, std::optional<QString> toolResult,
    std::optional<QString> thinkingContent, QDateTime createdAt, QObject* parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_role(role)
    , m_createdAt(std::move(createdAt))
    , m_content(std::move(content))
    , m_isStreaming(isStreaming)
    , m_toolName(std::move(toolName))
    , m_toolStatus(toolStatus)
    , m_toolResult(std::move(toolResult))
    , m_thinkingContent(std::move(thinkingContent))
{ }

void ChatMessage::setContent(const QString& content)
{
    // There is no check for an equal value, so a slot on these signals that sets the same field
    // again would recurse without end.
    m_content = content;
    emit contentChanged();
    emit changed();
}

void ChatMessage::appendContent(const QString& text)
{
    // Two pieces "Hel" and "lo" leave "Hello" and notify twice, once for each piece.
    m_content += text;
    emit contentChanged();
    emit changed();
}

void ChatMessage::setStreaming(bool streaming)
{
    m_isStreaming = streaming;
    emit isStreamingChanged();
    emit changed();
}

void ChatMessage::setToolName(const std::optional<QString>& name)
{
    m_toolName = name;
    emit toolNameChanged();
    emit changed();
}

void ChatMessage::setToolStatus(ToolCallStatus status)
{
    m_toolStatus = status;
    emit toolStatusChanged();
    emit changed();
}

void ChatMessage::setToolResult(const std::optional<QString>& result)
{
    m_toolResult = result;
    emit toolResultChanged();
    emit changed();
}

void ChatMessage::setThinkingContent(const std::optional<QString>& content)
{
    m_thinkingContent = content;
    emit thinkingContentChanged();
    emit changed();
}

std::optional<QString> ChatMessage::errorMessage() const
{
    // An error message keeps its text in the ordinary content field, so later content changes show
    // up here too.
    if (m_role == MessageRole::Error)
        return m_content;
    return std::nullopt;
}

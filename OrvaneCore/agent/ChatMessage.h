#pragma once

#include <optional>

#include <QDateTime>
#include <QObject>
#include <QString>

// What a chat message is. Raw values are exact texts (case matters, no trimming).
enum class MessageRole { User, Assistant, Thinking, ToolCall, Error };
// The state of a tool call message; every other message stays Idle.
enum class ToolCallStatus { Idle, Running, Completed, Failed };

QString rawValue(MessageRole role);
std::optional<MessageRole> messageRoleFromRawValue(QStringView raw);
QString rawValue(ToolCallStatus status);
std::optional<ToolCallStatus> toolCallStatusFromRawValue(QStringView raw);

// One message of a chat session, in memory only. Two messages are the same message only when they are the same
// object; views use `id` as its identity in lists. Every assignment to a published field emits its signal and
// changed(), the same value included.
//
// Thread rule: GUI thread only; written only by ChatSessionManager.
class ChatMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setStreaming NOTIFY isStreamingChanged)

public:
    ChatMessage(QString id, MessageRole role, QString content, bool isStreaming, std::optional<QString> toolName,
        ToolCallStatus toolStatus, std::optional<QString> toolResult, std::optional<QString> thinkingContent,
        QDateTime createdAt, QObject* parent = nullptr);

    QString id() const { return m_id; }
    MessageRole role() const { return m_role; }
    QDateTime createdAt() const { return m_createdAt; }

    QString content() const { return m_content; }
    void setContent(const QString& content);
    /// Adds `text` at the end of the content in place (a streamed reply grows by thousands of small pieces), with
    /// the notices of setContent.
    void appendContent(const QString& text);
    bool isStreaming() const { return m_isStreaming; }
    void setStreaming(bool streaming);
    std::optional<QString> toolName() const { return m_toolName; }
    void setToolName(const std::optional<QString>& name);
    ToolCallStatus toolStatus() const { return m_toolStatus; }
    void setToolStatus(ToolCallStatus status);
    std::optional<QString> toolResult() const { return m_toolResult; }
    void setToolResult(const std::optional<QString>& result);
    std::optional<QString> thinkingContent() const { return m_thinkingContent; }
    void setThinkingContent(const std::optional<QString>& content);

    /// The content of an error message; absent for every other role.
    std::optional<QString> errorMessage() const;

signals:
    void contentChanged();
    void isStreamingChanged();
    void toolNameChanged();
    void toolStatusChanged();
    void toolResultChanged();
    void thinkingContentChanged();
    /// Any published field was assigned.
    void changed();

private:
    const QString m_id;
    const MessageRole m_role;
    const QDateTime m_createdAt;
    QString m_content;
    bool m_isStreaming;
    std::optional<QString> m_toolName;
    ToolCallStatus m_toolStatus;
    std::optional<QString> m_toolResult;
    std::optional<QString> m_thinkingContent;
};

#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include "agent/ChatMessage.h"

// The state of a chat session as the agent server last reported it.
enum class SessionStatus { Starting, Running, Ready, Completed, Failed, Idle };

QString rawValue(SessionStatus status);
/// No value for any text but the six exact raw values.
std::optional<SessionStatus> sessionStatusFromRawValue(QStringView raw);
/// Starting, running and ready sessions are live; completed, failed and idle ones must be restarted first.
bool isActive(SessionStatus status);

// One chat session with an agent, in memory only. It owns its messages. Every assignment to a published field
// emits its signal and changed(), the same value included; a change inside a message reaches only that message's
// observers, and the session manager forwards coalesced notices through sendChangeNotice().
//
// Thread rule: GUI thread only; written only by ChatSessionManager.
class ChatSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating WRITE setGenerating NOTIFY isGeneratingChanged)

public:
    ChatSession(QString id, QString agentId, QString title, QString model, SessionStatus status,
        QList<ChatMessage*> messages, QDateTime createdAt, QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString agentId() const { return m_agentId; }
    QDateTime createdAt() const { return m_createdAt; }

    QString title() const { return m_title; }
    void setTitle(const QString& title);
    QString model() const { return m_model; }
    void setModel(const QString& model);
    SessionStatus status() const { return m_status; }
    void setStatus(SessionStatus status);
    const QList<ChatMessage*>& messages() const { return m_messages; }
    /// Appends a message at the end and takes ownership of it.
    void appendMessage(ChatMessage* message);
    bool isGenerating() const { return m_isGenerating; }
    void setGenerating(bool generating);

    std::optional<QString> pendingAssistantMessageId() const { return m_pendingAssistantMessageId; }
    void setPendingAssistantMessageId(const std::optional<QString>& id) { m_pendingAssistantMessageId = id; }

    /// Tells the session's observers that it changed, without changing a field.
    void sendChangeNotice() { emit changed(); }

signals:
    void titleChanged();
    void modelChanged();
    void statusChanged();
    void messagesChanged();
    void isGeneratingChanged();
    /// Any published field was assigned, or a change notice was sent.
    void changed();

private:
    const QString m_id;
    const QString m_agentId;
    const QDateTime m_createdAt;
    QString m_title;
    QString m_model;
    SessionStatus m_status;
    QList<ChatMessage*> m_messages;
    bool m_isGenerating = false;
    std::optional<QString> m_pendingAssistantMessageId;
};

/*
 * Translates session statuses to and from the server's text through one table, and implements the
 * session's mutators, each of which stores the value and then emits the field's own signal
 * followed by changed(). An observer of either signal therefore already reads the new value.
 * Messages become children of the session, at construction and on append alike, so they are
 * destroyed with it.
 */
#include "agent/ChatSession.h"

#include <utility>

#include "base/RawValueTable.h"

namespace
{

constexpr RawValueTable::Table<SessionStatus, 6> kStatuses = { {
    { SessionStatus::Starting, "starting" },
    { SessionStatus::Running, "running" },
    { SessionStatus::Ready, "ready" },
    { SessionStatus::Completed, "completed" },
    { SessionStatus::Failed, "failed" },
    { SessionStatus::Idle, "idle" },
} };

} // namespace

QString rawValue(SessionStatus status)
{
    return RawValueTable::rawOf(kStatuses, status);
}

std::optional<SessionStatus> sessionStatusFromRawValue(QStringView raw)
{
    return RawValueTable::fromRaw(kStatuses, raw);
}

bool isActive(SessionStatus status)
{
    return status == SessionStatus::Starting || status == SessionStatus::Running || status == SessionStatus::Ready;
}

ChatSession::ChatSession(QString id, QString agentId, QString title, QString model, SessionStatus status,
    QList<ChatMessage*> messages, QDateTime createdAt, QObject* parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_agentId(std::move(agentId))
    , m_createdAt(std::move(createdAt))
    , m_title(std::move(title))
    , m_model(std::move(model))
    , m_status(status)
    , m_messages(std::move(messages))
{
    // Iterating through std::as_const keeps the loop from detaching a list whose data is still
    // shared with the caller's copy.
    for (ChatMessage* message : std::as_const(m_messages))
        message->setParent(this);
}

void ChatSession::setTitle(const QString& title)
{
    m_title = title;
    emit titleChanged();
    emit changed();
}

void ChatSession::setModel(const QString& model)
{
    m_model = model;
    emit modelChanged();
    emit changed();
}

void ChatSession::setStatus(SessionStatus status)
{
    m_status = status;
    emit statusChanged();
    emit changed();
}

void ChatSession::appendMessage(ChatMessage* message)
{
    message->setParent(this);
    m_messages.append(message);
    emit messagesChanged();
    emit changed();
}

void ChatSession::setGenerating(bool generating)
{
    // Stored before the signal: ChatSessionManager answers isGeneratingChanged by reading
    // isGenerating() again to switch the stream's silence watch.
    m_isGenerating = generating;
    emit isGeneratingChanged();
    emit changed();
}

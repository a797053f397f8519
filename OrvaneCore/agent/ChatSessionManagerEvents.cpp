// The event half of ChatSessionManager: applies the events of a session's stream to its messages.
#include "agent/ChatSessionManager.h"

#include <QTimer>
#include <QUuid>

#include "agent/StreamingChatService.h"
#include "base/Clock.h"
#include "base/Logging.h"

void ChatSessionManager::appendMessage(ChatSession* session, MessageRole role, const QString& content, bool streaming,
    std::optional<QString> id, std::optional<QString> toolName, ToolCallStatus toolStatus)
{
    // Without an id the message gets a fresh UUID. A tool call is stored under the event's
    // toolCallId when there is one, which is how completeToolCall finds it again when the tool
    // ends.
    session->appendMessage(new ChatMessage(id.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces)), role,
        content, streaming, std::move(toolName), toolStatus, std::nullopt, std::nullopt, m_clock.now()));
}

void ChatSessionManager::handleEvent(const ZarvoSSEEvent& event, ChatSession* session)
{
    using Kind = ZarvoSSEEvent::Kind;
    switch (event.kind) {
    case Kind::Connected:
        qCInfo(lcChat).noquote() << QStringLiteral("[Chat] SSE connected for session ") + session->id();
        return;
    case Kind::TextDelta:
        appendTextDelta(event.text, session);
        scheduleStreamingUIUpdate(session);
        return;
    case Kind::ThinkingDelta:
        appendThinkingDelta(event.text, session);
        scheduleStreamingUIUpdate(session);
        return;
    case Kind::ToolStart:
        appendMessage(session, MessageRole::ToolCall, QString(), false, event.toolCallId, event.toolName,
            ToolCallStatus::Running);
        return;
    case Kind::ToolEnd:
        completeToolCall(event, session);
        return;
    // A failed step adds an error message only when it carries a result, and the turn goes on:
    // finishTurn is not called here.
    case Kind::StepEnd:
        if (!event.success && event.result)
            appendMessage(session, MessageRole::Error, *event.result, false);
        return;
    case Kind::StatusChanged:
        if (auto status = sessionStatusFromRawValue(event.newStatus))
            session->setStatus(*status);
        return;
    case Kind::Error:
        m_replyOverCap = false;
        appendMessage(session, MessageRole::Error, event.message, false);
        finishTurn(session);
        return;
    case Kind::Unknown:
        qCInfo(lcChat).noquote() << QStringLiteral("[Chat] Unknown SSE event type: ") + event.type;
        return;
    // Of the kinds that finish the turn, only this one also sends the queued message. After an
    // error, an abort or a completed session this switch leaves it queued.
    case Kind::TurnEnd:
        m_replyOverCap = false;
        finishTurn(session);
        sendQueuedSoon();
        return;
    case Kind::ResponseAborted:
        m_replyOverCap = false;
        finishTurn(session);
        return;
    case Kind::SessionComplete:
        m_replyOverCap = false;
        session->setStatus(SessionStatus::Completed);
        finishTurn(session);
        return;
    case Kind::Heartbeat:
        return;
    }
}

void ChatSessionManager::appendTextDelta(const QString& text, ChatSession* session)
{
    // The rest of a reply stopped at the cap is not read into any message, until that turn ends.
    if (m_replyOverCap)
        return;
    // The newest streaming assistant message takes the text, even with other messages after it:
    // with a streaming "Hel" followed by a tool call, the delta "lo" makes it "Hello". Once
    // finishTurn has cleared the streaming marks, the next delta opens a new message.
    const auto& messages = session->messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role() == MessageRole::Assistant && (*it)->isStreaming()) {
            if (!StreamingChatService::streamedTextFits((*it)->content().size(), text.size())) {
                stopOverlongReply(session);
                return;
            }
            (*it)->appendContent(text);
            scheduleStreamingUIUpdate(session);
            return;
        }
    }
    if (!StreamingChatService::streamedTextFits(0, text.size())) {
        stopOverlongReply(session);
        return;
    }
    appendMessage(session, MessageRole::Assistant, text, true);
    scheduleStreamingUIUpdate(session);
}

void ChatSessionManager::stopOverlongReply(ChatSession* session)
{
    // Set before finishTurn clears the streaming marks. Deltas already on their way would
    // otherwise find no streaming message and open a second one. finishTurn leaves the flag set;
    // handleEvent clears it when an event ends the turn.
    m_replyOverCap = true;
    m_service.stopResponse(session->agentId(), session->id(), this, [](Expected<void, ChatServiceError> reply) {
        if (!reply)
            qCInfo(lcChat).noquote() << QStringLiteral("[Chat] Stop response error: ")
                    + reply.error().debugDescription();
    });
    appendMessage(session, MessageRole::Error, ChatServiceError::replyTooLong().description(), false);
    finishTurn(session);
}

void ChatSessionManager::appendThinkingDelta(const QString& text, ChatSession* session)
{
    const auto& messages = session->messages();
    // Thinking text is joined within one turn only, so the search stops at the last user message.
    // For User, Thinking, User, start is 3 and a new message is added; for User, Thinking,
    // ToolCall, start is 1 and the text joins the message at index 1.
    qsizetype start = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i]->role() == MessageRole::User) {
            start = i + 1;
            break;
        }
    }
    for (qsizetype i = messages.size() - 1; i >= start; --i) {
        if (messages[i]->role() == MessageRole::Thinking) {
            messages[i]->appendContent(text);
            return;
        }
    }
    appendMessage(session, MessageRole::Thinking, text, false);
}

void ChatSessionManager::completeToolCall(const ZarvoSSEEvent& event, ChatSession* session)
{
    const auto& messages = session->messages();
    ChatMessage* chosen = nullptr;
    if (event.toolCallId) {
        for (ChatMessage* message : messages) {
            if (message->id() == *event.toolCallId) {
                chosen = message;
                break;
            }
        }
    }
    // With no id, or one that matches no message, the newest tool call still running is taken; if
    // none is running either, the event changes nothing.
    if (!chosen) {
        for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
            if ((*it)->role() == MessageRole::ToolCall && (*it)->toolStatus() == ToolCallStatus::Running) {
                chosen = *it;
                break;
            }
        }
    }
    if (!chosen)
        return;
    chosen->setToolStatus(ToolCallStatus::Completed);
    chosen->setToolResult(event.result);
}

void ChatSessionManager::sendQueuedSoon()
{
    if (!m_queuedMessage)
        return;
    const QString text = *m_queuedMessage;
    // Cleared before the timer fires, so a second TurnEnd during the delay finds nothing queued
    // and the text is sent once.
    setQueuedMessage(std::nullopt);
    QTimer::singleShot(m_clock.timerInterval(kQueuedSendDelay), this, [this, text]() { sendMessage(text); });
}

void ChatSessionManager::finishTurn(ChatSession* session)
{
    session->setGenerating(false);
    for (ChatMessage* message : session->messages()) {
        if (message->isStreaming())
            message->setStreaming(false);
    }
    session->sendChangeNotice();
}

void ChatSessionManager::scheduleStreamingUIUpdate(ChatSession* session)
{
    // The first delta starts the timer and those that come before it fires return here, so a burst
    // of ten deltas gives one notice.
    if (m_streamingUIUpdatePending)
        return;
    m_streamingUIUpdatePending = true;
    const QPointer<ChatSession> target(session);
    QTimer::singleShot(m_clock.timerInterval(kRefreshInterval), this, [this, target]() {
        // Cleared even when the session has gone, since a flag left set would stop later
        // refreshes.
        m_streamingUIUpdatePending = false;
        if (target)
            target->sendChangeNotice();
    });
}

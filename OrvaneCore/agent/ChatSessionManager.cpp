/*
 * Carries typed text to the agent server and keeps the session, its status poll and its event
 * stream in step. sendMessageWhenReady posts the text, restarts a stopped session or fills the
 * waiting slot; a new session is polled until it runs, then its stream is opened and the slot's
 * text posted. Delayed steps are bound to a context object (poll, reconnect, stream or session)
 * and check on arrival that they are still current, so replacing the member pointer is enough to
 * void older ones. Failures move waiting text to the unsent message.
 */
#include "agent/ChatSessionManager.h"

#include <algorithm>

#include <QSettings>
#include <QTimer>

#include "agent/ApiKeyCache.h"
#include "agent/SSEStream.h"
#include "agent/StreamingChatService.h"
#include "base/Clock.h"
#include "base/Graphemes.h"
#include "base/Logging.h"
#include "base/SettingsKeys.h"

namespace
{

// Diagnostics of the manager: developer console only, never the in-app log.
void diagnostic(const QString& line)
{
    qCInfo(lcChat).noquote() << line;
}

} // namespace

// The service, the key cache and the clock are held by reference, so they must outlive the
// manager.
ChatSessionManager::ChatSessionManager(StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_keys(keys)
    , m_clock(clock)
{ }

ChatSessionManager::~ChatSessionManager()
{
    // Runs while the members still exist, so the stream is cut off from this object before they
    // are destroyed.
    cleanup();
}

QString ChatSessionManager::defaultAgentId()
{
    return SettingsKeys::kChatAgent.read(QSettings());
}

void ChatSessionManager::setDefaultAgentId(const QString& agentId)
{
    QSettings settings;
    SettingsKeys::kChatAgent.write(settings, agentId);
}

void ChatSessionManager::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
    emit changed();
}

void ChatSessionManager::setStartingSession(bool starting)
{
    m_isStartingSession = starting;
    emit isStartingSessionChanged();
    emit changed();
}

void ChatSessionManager::setQueuedMessage(const std::optional<QString>& message)
{
    m_queuedMessage = message;
    emit queuedMessageChanged();
    emit changed();
}

void ChatSessionManager::enqueue(const QString& text)
{
    // With "a" waiting, adding "b" leaves "a", a blank line and "b" in the slot, to go out as one
    // message.
    setQueuedMessage(m_queuedMessage ? *m_queuedMessage + QStringLiteral("\n\n") + text : text);
}

void ChatSessionManager::setUnsentMessage(const std::optional<QString>& message)
{
    m_unsentMessage = message;
    emit unsentMessageChanged();
    emit changed();
}

void ChatSessionManager::returnQueuedAsUnsent()
{
    if (!m_queuedMessage)
        return;
    // Copied first, because emptying the slot destroys its text. The slot is emptied before the
    // unsent message is set, so an observer of unsentMessageChanged does not find the same text in
    // both places.
    const QString text = *m_queuedMessage;
    setQueuedMessage(std::nullopt);
    setUnsentMessage(m_unsentMessage ? *m_unsentMessage + QStringLiteral("\n\n") + text : text);
}

std::optional<QString> ChatSessionManager::takeUnsentMessage()
{
    const std::optional<QString> text = m_unsentMessage;
    if (text)
        setUnsentMessage(std::nullopt);
    return text;
}

void ChatSessionManager::resendUnsentMessage()
{
    // The text is taken out before it is sent; if this attempt fails at once and returns it, it is
    // stored afresh rather than joined to its own old copy.
    if (const std::optional<QString> text = takeUnsentMessage())
        sendMessageWhenReady(*text);
}

QString ChatSessionManager::takeQueuedWith(const QString& text)
{
    if (!m_queuedMessage)
        return text;
    const QString joined = *m_queuedMessage + QStringLiteral("\n\n") + text;
    setQueuedMessage(std::nullopt);
    return joined;
}

void ChatSessionManager::setActiveSession(ChatSession* session)
{
    // Swaps the pointer and announces it, nothing more. Callers follow with
    // observeActiveSession(), or changed() would go on forwarding the previous session's notices.
    m_activeSession = session;
    emit activeSessionChanged();
    emit changed();
}

void ChatSessionManager::createNewSession(const std::optional<QString>& model)
{
    // One start at a time. Text already in the waiting slot stays there and goes out with the
    // session being started.
    if (m_isStartingSession) {
        diagnostic(QStringLiteral("[Chat] createNewSession: already starting, skipping"));
        return;
    }
    if (!m_keys.isLoaded()) {
        // The flag is raised while the key is read so that a second call stops at the check above.
        // It is lowered before startSessionWithKey, which raises it again only if there is a key.
        setStartingSession(true);
        m_keys.whenLoaded(this, [this, model](const std::optional<QString>& key) {
            setStartingSession(false);
            startSessionWithKey(model, key);
        });
        return;
    }
    startSessionWithKey(model, m_keys.key());
}

void ChatSessionManager::startSessionWithKey(const std::optional<QString>& model, const std::optional<QString>& key)
{
    if (!key) {
        diagnostic(QStringLiteral("[Chat] createNewSession: NO API KEY"));
        setErrorMessage(QStringLiteral("No API key configured. Open Settings to add one."));
        returnQueuedAsUnsent();
        return;
    }
    diagnostic(QStringLiteral("[Chat] createNewSession: starting session with agent=") + defaultAgentId()
        + QStringLiteral(" model=") + model.value_or(QStringLiteral("default")));
    setStartingSession(true);
    setErrorMessage(std::nullopt);

    m_service.startSession(defaultAgentId(), model, std::nullopt, this,
        [this, model](Expected<StartChatResponse, ChatServiceError> reply) {
            if (!reply) {
                setStartingSession(false);
                setErrorMessage(QStringLiteral("Failed to start session: ") + reply.error().description());
                diagnostic(QStringLiteral("[Chat] Start session error: ") + reply.error().debugDescription());
                returnQueuedAsUnsent();
                return;
            }
            // The title counts the sessions before this one is added: with two in the list the new
            // one is "Chat 3". A status text outside the table counts as Starting, and the poll
            // finds out the real state.
            auto* session = new ChatSession(reply->sessionId, defaultAgentId(),
                QStringLiteral("Chat ") + QString::number(m_sessions.size() + 1),
                model.value_or(QStringLiteral("default")),
                sessionStatusFromRawValue(reply->status).value_or(SessionStatus::Starting), {}, m_clock.now(), this);
            m_sessions.prepend(session);
            emit sessionsChanged();
            setActiveSession(session);
            observeActiveSession();
            // Lowered only after the session is active, so observers see no moment in which the
            // new session is neither starting nor active.
            setStartingSession(false);
            // Polling begins whatever status the start reply gave, even "running", because it is
            // the poll's success that opens the stream and sends the waiting text.
            startStatusPolling(session);
        });
}

void ChatSessionManager::observeActiveSession()
{
    // Keeps a single subscription, to the active session. On the first call the stored connection
    // is empty and disconnecting it does nothing.
    disconnect(m_sessionSubscription);
    if (m_activeSession)
        m_sessionSubscription = connect(m_activeSession, &ChatSession::changed, this, &ChatSessionManager::changed);
}

void ChatSessionManager::startStatusPolling(ChatSession* session)
{
    // The old poll object may live until the event loop deletes it, but m_statusPoll is replaced
    // right away, so a callback it still delivers fails the comparison in pollAttempt.
    if (m_statusPoll)
        m_statusPoll->deleteLater();
    // The poll's requests and timers are bound to this object; dropping it cancels the poll.
    m_statusPoll = new QObject(this);
    pollAttempt(m_statusPoll, session, 1);
}

void ChatSessionManager::endStatusPoll(QObject* poll)
{
    // The member is cleared only if it still points to this poll; a newer one stays in place.
    if (m_statusPoll == poll)
        m_statusPoll = nullptr;
    poll->deleteLater();
}

void ChatSessionManager::pollAttempt(QObject* poll, QPointer<ChatSession> session, int attempt)
{
    // The pause comes before the request, so the first check is made one poll interval after the
    // start. Thirty unsuccessful attempts therefore take at least 30 s, plus the time of the
    // replies.
    QTimer::singleShot(m_clock.timerInterval(kPollInterval), poll, [this, poll, session, attempt]() {
        if (poll != m_statusPoll || !session)
            return;
        m_service.getSessionStatus(session->agentId(), session->id(), poll,
            [this, poll, session, attempt](Expected<SessionStatusResponse, ChatServiceError> reply) {
                if (poll != m_statusPoll || !session)
                    return;
                // Request errors and undecided statuses both use up an attempt: after attempt 29 a
                // thirtieth follows, after attempt 30 the session is marked failed. The capture by
                // reference holds because next is called only within this reply callback.
                const auto next = [&]() {
                    if (attempt < kMaxStatusPolls) {
                        pollAttempt(poll, session, attempt + 1);
                        return;
                    }
                    setErrorMessage(QStringLiteral("Session startup timed out"));
                    session->setStatus(SessionStatus::Failed);
                    endStatusPoll(poll);
                    returnQueuedAsUnsent();
                };
                if (!reply) {
                    diagnostic(QStringLiteral("[Chat] Status poll error: ") + reply.error().debugDescription());
                    next();
                    return;
                }
                // An unknown text leaves the status as it was. "completed" and "idle" are stored
                // too, but do not end the poll; only "running", "ready" and "failed" do.
                if (auto status = sessionStatusFromRawValue(reply->status))
                    session->setStatus(*status);
                if (reply->status == QLatin1StringView("running") || reply->status == QLatin1StringView("ready")) {
                    // A missing or empty model keeps the name the session already has.
                    if (reply->model && !reply->model->isEmpty())
                        session->setModel(*reply->model);
                    endStatusPoll(poll);
                    ensureEvents(session);
                    if (m_queuedMessage) {
                        // The slot is emptied before sending because sendMessage puts the text
                        // back when the active session is already generating, as it is after a
                        // restart. Emptying it afterwards would erase that text.
                        const QString text = *m_queuedMessage;
                        setQueuedMessage(std::nullopt);
                        sendMessage(text);
                    }
                    return;
                }
                if (reply->status == QLatin1StringView("failed")) {
                    setErrorMessage(QStringLiteral("Session failed to start"));
                    endStatusPoll(poll);
                    returnQueuedAsUnsent();
                    return;
                }
                next();
            });
    });
}

void ChatSessionManager::connectEvents(ChatSession* session)
{
    closeEvents();
    SSEStream* stream = m_service.connectSSE(session->id(), this);
    m_sseStream = stream;
    m_sseSession = session;
    // The flags describe one stream and start afresh. m_emptyStreams is left alone, since it must
    // count across streams for the reconnect pause to grow.
    m_errorEndedReply = false;
    m_replyOverCap = false;
    const QPointer<ChatSession> target(session);
    connect(stream, &SSEStream::eventReceived, this, [this, stream, target](const ZarvoSSEEvent& event) {
        // Events that a replaced stream still delivers are dropped.
        if (stream != m_sseStream || !target)
            return;
        // Read before the event is handled, since handling an error can end the reply and the
        // question below is whether one was in progress.
        const bool wasGenerating = target->isGenerating();
        if (stream->isReportingOwnEnd()) {
            // Between replies a stream that ends is no news for the conversation: it is reopened quietly.
            if (!wasGenerating)
                return;
        } else {
            // An event from the server itself proves the connection works, so the next reconnect
            // pause is back at its shortest. The stream's report of its own end does not count.
            m_emptyStreams = 0;
        }
        handleEvent(event, target);
        // An error that ended a reply in progress, as the error of a lost connection does (onStreamFinished).
        m_errorEndedReply = event.kind == ZarvoSSEEvent::Kind::Error && wasGenerating;
        // A lost connection finishes the stream in the same delivery as its error, and the waiting text goes out
        // then. An error on a stream that stays open ended the reply for good: what waited behind it comes back.
        if (m_errorEndedReply) {
            // The zero timer fires after the current delivery is over, when isFinished() can tell
            // a lost connection from an error on a stream that stays open.
            QTimer::singleShot(0, stream, [this, stream]() {
                if (stream == m_sseStream && !stream->isFinished())
                    returnQueuedAsUnsent();
            });
        }
        // Needed after each handled event, because a tool call can start or finish without
        // isGeneratingChanged being emitted.
        updateIdleWatch();
    });
    connect(stream, &SSEStream::finished, this, [this, stream, target]() { onStreamFinished(stream, target); });
    // The stream is its context: the connection goes with it.
    connect(session, &ChatSession::isGeneratingChanged, stream, [this, stream]() {
        // A replaced stream may still exist until its deferred deletion; its connection must not
        // act on the new stream.
        if (stream == m_sseStream)
            updateIdleWatch();
    });
    updateIdleWatch();
}

bool ChatSessionManager::awaitsServer(const ChatSession* session)
{
    if (!session->isGenerating())
        return false;
    // Walks back from the newest message to the last user message, so a tool call left running in
    // an earlier turn does not count. User, then a running tool call gives false; once that call
    // is no longer running, the result is true.
    const auto& messages = session->messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role() == MessageRole::User)
            break;
        if ((*it)->role() == MessageRole::ToolCall && (*it)->toolStatus() == ToolCallStatus::Running)
            return false;
    }
    return true;
}

void ChatSessionManager::updateIdleWatch()
{
    if (m_sseStream && m_sseSession)
        m_sseStream->setIdleWatch(awaitsServer(m_sseSession));
}

void ChatSessionManager::scheduleReconnect(ChatSession* session)
{
    cancelReconnect();
    if (!session || session != m_activeSession || !isActive(session->status()))
        return;
    // With no empty stream the pause is 1 s, with three 8 s; with six the doubling reaches 64 s
    // and is cut to 60 s. The loop stops at the maximum, so a large count cannot overflow the
    // delay.
    auto delay = kReconnectDelay;
    for (int i = 0; i < m_emptyStreams && delay < kMaxReconnectDelay; ++i)
        delay *= 2;
    delay = std::min(delay, kMaxReconnectDelay);
    // Counted in advance for the stream to be opened next; its first server event sets the count
    // back to zero. Raising it after the delay is computed keeps the first pause at 1 s.
    ++m_emptyStreams;
    m_reconnect = new QObject(this);
    const QPointer<ChatSession> target(session);
    QTimer::singleShot(m_clock.timerInterval(delay), m_reconnect, [this, target]() {
        // Clears the pending marker first; the deferred deletion leaves the context object alive
        // while this callback runs. The session is then checked again, as it may have been
        // replaced or stopped during the pause.
        cancelReconnect();
        if (!target || target != m_activeSession || !isActive(target->status()))
            return;
        if (m_sseStream && !m_sseStream->isFinished())
            return;
        diagnostic(QStringLiteral("[Chat] Reopening the event stream of session ") + target->id());
        connectEvents(target);
    });
}

void ChatSessionManager::cancelReconnect()
{
    if (m_reconnect) {
        m_reconnect->deleteLater();
        m_reconnect = nullptr;
    }
}

void ChatSessionManager::ensureEvents(ChatSession* session)
{
    // A finished stream, or one that belongs to another session, does not count as open and is
    // replaced.
    if (m_sseStream && !m_sseStream->isFinished() && m_sseSession == session)
        return;
    connectEvents(session);
}

void ChatSessionManager::closeEvents()
{
    cancelReconnect();
    if (!m_sseStream)
        return;
    SSEStream* stream = m_sseStream;
    // The members are cleared before the stream is shut down, so whatever the shutdown triggers no
    // longer finds it current. A pending reconnect was cancelled above even if there is no stream.
    m_sseStream = nullptr;
    m_sseSession = nullptr;
    stream->disconnect(this);
    stream->disconnectSSE();
    stream->deleteLater();
}

void ChatSessionManager::onStreamFinished(SSEStream* stream, ChatSession* session)
{
    if (stream != m_sseStream)
        return;
    // A stream that ends in the middle of a reply (closed, or lost with its error event) ends the turn, and the
    // waiting text goes out as after a turn end; its post reopens the stream. Otherwise the stream is reopened
    // after a pause, so that it is open again between replies.
    const bool midReply = session && (session->isGenerating() || m_errorEndedReply);
    m_errorEndedReply = false;
    if (midReply) {
        // When the error event has already ended the turn, only m_errorEndedReply tells that a
        // reply was cut off; finishing the turn again is skipped, but the waiting text still goes
        // out.
        if (session->isGenerating())
            finishTurn(session);
        sendQueuedSoon();
    }
    // Also scheduled after a cut-off reply. If waiting text is posted first, opening its stream
    // cancels this pause; with nothing waiting, the pause is what brings the stream back.
    scheduleReconnect(session);
}

void ChatSessionManager::sendMessageWhenReady(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        diagnostic(QStringLiteral("[Chat] sendMessageWhenReady: empty text, returning"));
        return;
    }
    ChatSession* session = m_activeSession;
    qCDebug(lcChatContent).noquote() << QStringLiteral("[Chat] sendMessageWhenReady: '") + Graphemes::first(trimmed, 40)
            + QStringLiteral("' activeSession=") + (session ? session->id() : QStringLiteral("nil"))
            + QStringLiteral(" status=") + (session ? rawValue(session->status()) : QStringLiteral("n/a"));

    if (!session) {
        // Queued before the session is started: with a loaded but absent key the start fails
        // within the call, and the text must already be in the slot to be returned as unsent.
        enqueue(trimmed);
        createNewSession();
        return;
    }
    const SessionStatus status = session->status();
    if (status == SessionStatus::Running || status == SessionStatus::Ready) {
        if (session->isGenerating())
            enqueue(trimmed);
        else
            sendMessage(takeQueuedWith(trimmed));
        return;
    }
    if (status == SessionStatus::Starting) {
        // The status poll sends it once the session is ready.
        enqueue(trimmed);
        return;
    }
    // Completed, failed or idle: sendMessage restarts the session first.
    sendMessage(takeQueuedWith(trimmed));
}

void ChatSessionManager::sendMessage(const QString& text)
{
    ChatSession* session = m_activeSession;
    if (!session) {
        setErrorMessage(QStringLiteral("No active session"));
        return;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    if (session->isGenerating()) {
        enqueue(trimmed);
        return;
    }
    appendMessage(session, MessageRole::User, trimmed, false);
    // Set before any request goes out, so text typed while the post or the restart is under way is
    // queued instead of posted alongside it.
    session->setGenerating(true);

    if (isActive(session->status())) {
        postMessage(session, trimmed);
        return;
    }
    const QPointer<ChatSession> target(session);
    m_service.restartSession(session->agentId(), session->id(), session,
        [this, target, trimmed](Expected<StartChatResponse, ChatServiceError> reply) {
            if (!target)
                return;
            if (!reply) {
                failSend(target, reply.error());
                return;
            }
            target->setStatus(sessionStatusFromRawValue(reply->status).value_or(SessionStatus::Starting));
            startStatusPolling(target);
            // The text travels in this callback and not in the waiting slot, so the poll started
            // above cannot send it a second time. The post waits for the settle time, not for the
            // poll's result.
            QTimer::singleShot(m_clock.timerInterval(kRestartSettle), target, [this, target, trimmed]() {
                if (target)
                    postMessage(target, trimmed);
            });
        });
}

void ChatSessionManager::postMessage(ChatSession* session, const QString& text)
{
    // The stream is opened before the post, so the first events of the reply cannot be missed.
    ensureEvents(session);
    // Opening a stream resets this flag, but ensureEvents may keep the one already open, so a new
    // reply needs its own reset.
    m_replyOverCap = false;
    const QPointer<ChatSession> target(session);
    m_service.sendMessage(session->agentId(), session->id(), text, std::nullopt, session,
        [this, target](Expected<SendMessageResponse, ChatServiceError> reply) {
            if (!target)
                return;
            if (!reply) {
                failSend(target, reply.error());
                return;
            }
            target->setPendingAssistantMessageId(reply->assistantMessageId);
        });
}

void ChatSessionManager::failSend(ChatSession* session, const ChatServiceError& error)
{
    // Ending the reply first lets the session take a new message and, through isGeneratingChanged,
    // stops the watch for silence on its stream.
    session->setGenerating(false);
    appendMessage(session, MessageRole::Error, error.description(), false);
    diagnostic(QStringLiteral("[Chat] Send message error: ") + error.debugDescription());
    // The failed message stays in the conversation with its error; what was typed behind it comes back.
    returnQueuedAsUnsent();
}

void ChatSessionManager::stopResponse()
{
    ChatSession* session = m_activeSession;
    if (!session)
        return;
    // The local end below does not wait for this answer, and a refusal is only logged.
    m_service.stopResponse(session->agentId(), session->id(), this, [](Expected<void, ChatServiceError> reply) {
        if (!reply)
            diagnostic(QStringLiteral("[Chat] Stop response error: ") + reply.error().debugDescription());
    });
    session->setGenerating(false);
    const auto& messages = session->messages();
    // Only the newest assistant message is marked as no longer streaming; older ones are not
    // visited.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        if ((*it)->role() == MessageRole::Assistant) {
            (*it)->setStreaming(false);
            break;
        }
    }
}

void ChatSessionManager::updateModel(const QString& model)
{
    ChatSession* session = m_activeSession;
    if (!session)
        return;
    // The choice is applied locally first and stays even if the server refuses it, which is only
    // logged.
    session->setModel(model);
    m_service.updateModel(session->agentId(), session->id(), model, this, [](Expected<void, ChatServiceError> reply) {
        if (!reply)
            diagnostic(QStringLiteral("[Chat] Update model error: ") + reply.error().debugDescription());
    });
}

void ChatSessionManager::switchToSession(ChatSession* session)
{
    // Sessions are compared by id, so another object with the active session's id changes nothing.
    if (!session || (m_activeSession && m_activeSession->id() == session->id()))
        return;
    closeEvents();
    setActiveSession(session);
    observeActiveSession();
    // A completed, failed or idle session gets no stream here; one is opened once a message
    // restarts it.
    if (isActive(session->status()))
        connectEvents(session);
}

void ChatSessionManager::loadProviders()
{
    if (m_isLoadingProviders)
        return;
    m_isLoadingProviders = true;
    emit isLoadingProvidersChanged();
    emit changed();
    m_service.fetchModelProviders(this, [this](Expected<QList<ModelProvider>, ChatServiceError> reply) {
        if (reply) {
            QList<ModelProvider> configured;
            for (const ModelProvider& provider : *reply) {
                if (provider.configured)
                    configured.append(provider);
            }
            // Replaced only on success, so a failed fetch leaves the menus with the previous list.
            m_providers = configured;
            emit providersChanged();
            emit changed();
        } else {
            diagnostic(QStringLiteral("[Chat] Failed to load providers: ") + reply.error().debugDescription());
        }
        // Lowered on both paths; left up after a failure, it would block every later load.
        m_isLoadingProviders = false;
        emit isLoadingProvidersChanged();
        emit changed();
    });
}

void ChatSessionManager::loadModelsForProvider(const QString& providerId)
{
    // An empty list counts as known too. A failed fetch stores nothing, so the next call asks
    // again.
    if (m_providerModels.contains(providerId))
        return;
    m_service.fetchProviderModels(
        providerId, this, [this, providerId](Expected<QList<ProviderModel>, ChatServiceError> reply) {
            if (!reply) {
                diagnostic(QStringLiteral("[Chat] Failed to load models for ") + providerId + QStringLiteral(": ")
                    + reply.error().debugDescription());
                return;
            }
            m_providerModels.insert(providerId, *reply);
            emit providerModelsChanged();
            emit changed();
        });
}

void ChatSessionManager::cleanup()
{
    // Cancels a pending reconnect as well. A second call finds nothing left to stop, so calling
    // this before the destructor does no harm.
    closeEvents();
    if (m_statusPoll) {
        m_statusPoll->deleteLater();
        m_statusPoll = nullptr;
    }
}

#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include "agent/ChatServiceError.h"
#include "agent/ChatServiceResponses.h"
#include "agent/ChatSession.h"
#include "agent/ZarvoSSEEvent.h"
#include "base/SharedInstance.h"

class ApiKeyCache;
class Clock;
class SSEStream;
class StreamingChatService;

// The one object through which the application chats with the agent server: the sessions of this run, the active
// session, the single waiting slot for a message that cannot go out yet, the last error to show, and the model
// menus' provider lists. It starts sessions, polls a starting session's status, follows one event stream, posts
// messages, and applies the stream's events to the session's messages (ChatSessionManagerEvents.cpp).
//
// A reply's text is held to StreamingChatService's streamed-text cap: the delta that would pass it stops the reply
// (the server is asked to stop, an error row says why, the turn ends) and the rest of that reply is dropped.
//
// The waiting slot holds one text; a message that arrives while it is full is added after the waiting one (a
// blank line between), and the slot's text goes out with the next message posted, so nothing typed is lost.
// The slot is never shown: when what its text waits for fails (the session does not start: no key, a refused or
// failed start, a start that never turns ready; or the reply in progress ends in an error), the text leaves the
// slot as the unsent message, which the views put back into an empty input or show as not sent with a retry.
// Unsent texts are added one after the other as waiting ones are; none goes out until the user sends it again.
//
// The stream of the active live session is kept open between replies, however long the server stays quiet. Its
// silence counts as a lost connection only while a reply is awaited and no tool call of that reply is running (a
// tool runs for as long as the server says it does); then, as any failure of the stream during a reply, it ends
// the reply with an error row. A stream that ends between replies is reopened quietly, after a pause that
// doubles (up to kMaxReconnectDelay) each time a stream ends without having brought an event.
// Durations (1 s poll, 2 s after a restart, 0.1 s after a turn end, 33 ms refresh, the reconnect pauses) go
// through the Clock.
//
// Thread rule: GUI thread only.
class ChatSessionManager : public QObject, public SharedInstance<ChatSessionManager>
{
    Q_OBJECT
    Q_PROPERTY(bool isStartingSession READ isStartingSession NOTIFY isStartingSessionChanged)
    Q_PROPERTY(bool isLoadingProviders READ isLoadingProviders NOTIFY isLoadingProvidersChanged)

public:
    static constexpr int kMaxStatusPolls = 30;
    static constexpr std::chrono::milliseconds kPollInterval { 1000 };
    static constexpr std::chrono::milliseconds kRestartSettle { 2000 };
    static constexpr std::chrono::milliseconds kQueuedSendDelay { 100 };
    static constexpr std::chrono::milliseconds kRefreshInterval { 33 };
    static constexpr std::chrono::milliseconds kReconnectDelay { 1000 };
    static constexpr std::chrono::milliseconds kMaxReconnectDelay { 60'000 };

    ChatSessionManager(StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent = nullptr);
    ~ChatSessionManager() override;

    /// The setting "chatAgentId", or "velmar" when it holds no string (an empty string stays empty).
    static QString defaultAgentId();
    static void setDefaultAgentId(const QString& agentId);

    const QList<ChatSession*>& sessions() const { return m_sessions; }
    ChatSession* activeSession() const { return m_activeSession; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isStartingSession() const { return m_isStartingSession; }
    std::optional<QString> queuedMessage() const { return m_queuedMessage; }
    /// The text of a question that could not go out, until a view takes it back or the user resends it.
    std::optional<QString> unsentMessage() const { return m_unsentMessage; }
    const QList<ModelProvider>& providers() const { return m_providers; }
    const QMap<QString, QList<ProviderModel>>& providerModels() const { return m_providerModels; }
    bool isLoadingProviders() const { return m_isLoadingProviders; }

    /// Starts a session with the configured agent and makes it active once the server answers. While the key is
    /// not yet known it is read first (off this thread), the manager counting as starting meanwhile.
    void createNewSession(const std::optional<QString>& model = std::nullopt);
    /// Sends the text now when the active session can take it, else keeps it waiting (starting or restarting a
    /// session where needed).
    void sendMessageWhenReady(const QString& text);
    /// Posts the text as a user message on the active session, restarting a completed, failed or idle one first.
    void sendMessage(const QString& text);
    /// Asks the server to stop the active reply and ends it locally at once.
    void stopResponse();
    /// Sets the active session's model and tells the server.
    void updateModel(const QString& model);
    /// Makes another session active and follows its event stream when it is live.
    void switchToSession(ChatSession* session);
    /// Fetches the providers of the model menus (the configured ones are kept).
    void loadProviders();
    /// Fetches one provider's models unless they are already known.
    void loadModelsForProvider(const QString& providerId);
    /// Hands the unsent text over (to an input that puts it back) and empties it.
    std::optional<QString> takeUnsentMessage();
    /// Sends the unsent text again, as sendMessageWhenReady does, and empties it.
    void resendUnsentMessage();
    /// Stops the event stream and the status poll; sessions and the waiting slot stay.
    void cleanup();

    /// Applies one event of a session's stream to that session.
    void handleEvent(const ZarvoSSEEvent& event, ChatSession* session);

signals:
    void sessionsChanged();
    void activeSessionChanged();
    void errorMessageChanged();
    void isStartingSessionChanged();
    void queuedMessageChanged();
    void unsentMessageChanged();
    void providersChanged();
    void providerModelsChanged();
    void isLoadingProvidersChanged();
    /// Any published field was assigned, or the active session sent its change notice.
    void changed();

private:
    void setErrorMessage(const std::optional<QString>& message);
    void setStartingSession(bool starting);
    void setQueuedMessage(const std::optional<QString>& message);
    /// Puts the text in the waiting slot, after any text already waiting.
    void enqueue(const QString& text);
    /// The waiting text (if any) followed by `text`; empties the slot.
    QString takeQueuedWith(const QString& text);
    void setActiveSession(ChatSession* session);
    void startSessionWithKey(const std::optional<QString>& model, const std::optional<QString>& key);
    void setUnsentMessage(const std::optional<QString>& message);
    /// Moves the waiting text (if any) to the unsent message: what it waited for has failed.
    void returnQueuedAsUnsent();
    /// Sends the waiting text, if any, after the short pause that lets the ended turn settle.
    void sendQueuedSoon();

    void observeActiveSession();
    void startStatusPolling(ChatSession* session);
    void pollAttempt(QObject* poll, QPointer<ChatSession> session, int attempt);
    void endStatusPoll(QObject* poll);
    void connectEvents(ChatSession* session);
    /// Opens the session's stream unless a live one is followed already.
    void ensureEvents(ChatSession* session);
    void closeEvents();
    void onStreamFinished(SSEStream* stream, ChatSession* session);
    /// Watches the followed stream for silence only while its session awaits the server (awaitsServer).
    void updateIdleWatch();
    /// A reply is in progress and none of its tool calls is running.
    static bool awaitsServer(const ChatSession* session);
    /// Reopens the ended stream of the active live session after the reconnect pause, unless it is open by then.
    void scheduleReconnect(ChatSession* session);
    void cancelReconnect();
    void postMessage(ChatSession* session, const QString& text);
    void failSend(ChatSession* session, const ChatServiceError& error);

    void appendTextDelta(const QString& text, ChatSession* session);
    /// Ends a reply whose text would pass the streamed-text cap.
    void stopOverlongReply(ChatSession* session);
    void appendThinkingDelta(const QString& text, ChatSession* session);
    void completeToolCall(const ZarvoSSEEvent& event, ChatSession* session);
    void appendMessage(ChatSession* session, MessageRole role, const QString& content, bool streaming,
        std::optional<QString> id = std::nullopt, std::optional<QString> toolName = std::nullopt,
        ToolCallStatus toolStatus = ToolCallStatus::Idle);
    void finishTurn(ChatSession* session);
    void scheduleStreamingUIUpdate(ChatSession* session);

    StreamingChatService& m_service;
    ApiKeyCache& m_keys;
    Clock& m_clock;

    QList<ChatSession*> m_sessions;
    QPointer<ChatSession> m_activeSession;
    std::optional<QString> m_errorMessage;
    bool m_isStartingSession = false;
    std::optional<QString> m_queuedMessage;
    std::optional<QString> m_unsentMessage;
    QList<ModelProvider> m_providers;
    QMap<QString, QList<ProviderModel>> m_providerModels;
    bool m_isLoadingProviders = false;

    QPointer<SSEStream> m_sseStream;
    QPointer<ChatSession> m_sseSession;
    /// The followed stream's last event was an error that ended a reply in progress.
    bool m_errorEndedReply = false;
    /// The followed stream's reply passed the cap; its further text is dropped until its turn ends.
    bool m_replyOverCap = false;
    /// The pending quiet reopening of the stream; dropping it cancels that.
    QPointer<QObject> m_reconnect;
    /// Streams in a row that ended without an event of the server's; they lengthen the next reconnect pause.
    int m_emptyStreams = 0;
    QPointer<QObject> m_statusPoll;
    bool m_streamingUIUpdatePending = false;
    QMetaObject::Connection m_sessionSubscription;
};

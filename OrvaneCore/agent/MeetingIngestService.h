#pragma once

#include <chrono>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

#include "Expected.h"
#include "meetings/SavedMeeting.h"
#include "transcript/TranscriptEntry.h"

class ApiKeyCache;
class Clock;
class SSEStream;
class StreamingChatService;
struct ZarvoSSEEvent;

// Sends one saved meeting's transcript to the agent server and has an agent of its own chat session write a
// Markdown summary, stored as the meeting folder's "summary.json"; "ingested.json" records that the transcript went
// out and whether a summary followed. The application keeps one per meeting (MeetingIngestServicePool), so a run
// outlives the screen that started it; a meeting screen shows the published fields.
//
// A run goes: HEAD on the base URL (any HTTP answer counts as reachable), POST "/ingest/meeting", start a chat
// session, poll its status every second (at most 30 times, three failed polls in a row give up), open the
// session's event stream, post the prompt, collect the text deltas until the turn ends, within 300 s of the send.
// The collected text is held to StreamingChatService's streamed-text cap: a delta that would pass it fails the run
// (the stream is closed and the server asked to stop), so an endless answer cannot grow memory.
// The stream is opened before the prompt goes out so that no early delta or turn end is missed; it is closed on
// every way out. The reachability check and the ingest go through this object's own network access; the chat
// calls and the stream through the shared StreamingChatService. Poll intervals, the 300 s limit and the 3 s
// before "Summary ready" is cleared go through the Clock.
//
// The run is in MeetingIngestService.cpp, the meeting files in MeetingIngestServiceFiles.cpp, the transcript text,
// ingest body and prompt in MeetingIngestServicePayload.cpp.
//
// Every step is a callback on this object's thread; a run is cancelled by dropping its context object, which
// cancels its requests, its timers and its stream. Only a new run cancels one.
//
// Thread rule: GUI thread only.
class MeetingIngestService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(IngestState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY hasSummaryChanged)
    Q_PROPERTY(bool isIngested READ isIngested NOTIFY isIngestedChanged)

public:
    enum class IngestState { Idle, Ingesting, Summarizing, Complete, Failed };
    Q_ENUM(IngestState)

    /// A failure of a run; description() is the text shown after the stage prefix.
    struct IngestError
    {
        enum class Kind {
            HttpError,
            SseError,
            PayloadSerializationFailed,
            InvalidURL,
            InvalidResponse,
            ServerUnreachable,
            SessionFailed,
            SessionTimeout,
            SummaryTimeout,
            EmptySummary,
            ResponseAborted,
            SummaryTooLong,
        };
        Kind kind = Kind::InvalidResponse;
        int statusCode = 0;
        QString text; ///< the reply body of HttpError, the message of SseError

        QString description() const;
    };

    static constexpr const char* kIngestedFile = "ingested.json";
    static constexpr const char* kSummaryFile = "summary.json";
    /// The largest "summary.json" read: an agent's summary is at most kMaxStreamedTextLength characters (a few MB
    /// as JSON), but the summary editor lets the user make it longer, so it gets the bound of the meeting's
    /// transcript. Anything larger is no summary of ours.
    static constexpr qint64 kMaxSummaryBytes = 32 * 1024 * 1024;
    /// The largest "ingested.json" read: the record is two short fields, under 100 bytes.
    static constexpr qint64 kMaxIngestedBytes = 64 * 1024;
    static constexpr const char* kIngestPath = "/ingest/meeting";
    static constexpr int kMaxStatusPolls = 30;
    static constexpr int kMaxPollErrors = 3;
    static constexpr std::chrono::milliseconds kPollInterval { 1000 };
    static constexpr std::chrono::milliseconds kSummaryTimeout { 300 * 1000 };
    static constexpr std::chrono::milliseconds kReadyMessageTime { 3000 };
    /// Network timeouts of the reachability check and the ingest request (real time, not scaled).
    static constexpr std::chrono::milliseconds kReachabilityTimeout { 8000 };
    static constexpr std::chrono::milliseconds kIngestTimeout { 60 * 1000 };

    MeetingIngestService(StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent = nullptr);
    ~MeetingIngestService() override;

    IngestState state() const { return m_state; }
    QString statusMessage() const { return m_statusMessage; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasSummary() const { return m_hasSummary; }
    bool isIngested() const { return m_isIngested; }
    std::optional<SavedMeeting> currentMeeting() const { return m_currentMeeting; }
    /// Whether a run has been asked for and has not ended: its key is being read, or it ingests or summarises.
    bool isRunUnderWay() const
    {
        return m_awaitingKey || m_state == IngestState::Ingesting || m_state == IngestState::Summarizing;
    }

    /// Sets the published fields from the meeting's files; a finished run's outcome is cleared.
    void loadState(const SavedMeeting& meeting);
    /// Starts a run from idle or failed (refused otherwise) and returns at once.
    void ingestAndSummarize(const SavedMeeting& meeting, const QList<TranscriptEntry>& entries);

    /// Why readSummaryMarkdown() found no summary.
    struct SummaryReadError
    {
        enum class Kind {
            Missing, ///< the meeting has no "summary.json"
            Refused, ///< not read: no regular file, larger than kMaxSummaryBytes, or the system refused it
            NotASummary, ///< read, but not JSON with a "content" string
        };
        Kind kind = Kind::Missing;
        QString message; ///< for Refused: ready to show, e.g. "summary.json is not a regular file"
    };

    /// The "content" of the meeting's "summary.json", or why there is none. Only a regular file of at most
    /// kMaxSummaryBytes is read (a link to one is followed), so a pipe or a device never holds the caller; a refusal
    /// is logged.
    static Expected<QString, SummaryReadError> readSummaryMarkdown(const SavedMeeting& meeting);
    /// The "content" of the meeting's "summary.json"; nothing when it cannot be read as such (readSummaryMarkdown()).
    static std::optional<QString> loadSummaryMarkdown(const SavedMeeting& meeting);
    /// Writes "summary.json" with the text unchanged (atomically; keys sorted). A link or other entry at its path is
    /// replaced, never written through.
    static Expected<void, QString> writeSummary(const QString& markdown, const SavedMeeting& meeting);
    /// Writes "ingested.json" stamped `now`, replacing a link at its path as writeSummary() does; a failure is
    /// dropped and the old file stays.
    static void writeIngestMetadata(bool summaryGenerated, const SavedMeeting& meeting, const QDateTime& now);

    /// Why the last loadState() did not read "ingested.json" (not a regular file, too large, refused by the
    /// system), ready to show; nothing when it read or is missing. Set before loadState()'s notifications.
    std::optional<QString> ingestedFileProblem() const { return m_ingestedFileProblem; }

    /// The transcript text of the ingest body and the prompt.
    static QString transcriptText(const QList<TranscriptEntry>& entries);
    /// The compact JSON body of the ingest request; fails when it cannot be serialised.
    static Expected<QByteArray, IngestError> ingestBody(const QString& title, const QList<TranscriptEntry>& entries);
    /// The message asking the agent for the summary.
    static QString summaryPrompt(const QString& title, const QString& transcript);

signals:
    void stateChanged();
    void statusMessageChanged();
    void errorMessageChanged();
    void hasSummaryChanged();
    void isIngestedChanged();

private:
    enum class Stage { Reachability, Ingest, Summary };

    struct Run;

    /// "summary.json" of the meeting; only whether it exists counts for the published state.
    static QString summaryPath(const SavedMeeting& meeting);
    /// The summary flag of a complete "ingested.json" record; nothing when the file is missing or not one; the
    /// reason, logged, when the file is refused.
    static Expected<std::optional<bool>, QString> ingestedSummaryFlag(const SavedMeeting& meeting);

    void setState(IngestState state);
    void setStatusMessage(const QString& message);
    void setErrorMessage(const std::optional<QString>& message);
    void setHasSummary(bool value);
    void setIsIngested(bool value);

    void startRun(const SavedMeeting& meeting, const QList<TranscriptEntry>& entries);
    bool isCurrent(const QObject* run) const { return run && run == m_run; }
    Run& run() const;
    void checkServerReachable();
    void postTranscript();
    void startSummary();
    void pollStatus(int attempt, int consecutiveErrors);
    void openStreamAndSend();
    void onStreamEvent(const ZarvoSSEEvent& event);
    void finishCollecting();
    void saveSummary(const QString& collected);
    void fail(Stage stage, const QString& description);
    /// Closes the stream and drops the run's context with its requests and timers.
    void endRun();

    StreamingChatService& m_service;
    ApiKeyCache& m_keys;
    Clock& m_clock;
    QNetworkAccessManager m_network;

    IngestState m_state = IngestState::Idle;
    QString m_statusMessage;
    std::optional<QString> m_errorMessage;
    bool m_hasSummary = false;
    bool m_isIngested = false;
    std::optional<SavedMeeting> m_currentMeeting;
    std::optional<QString> m_ingestedFileProblem;

    /// The context of the run under way: requests, timers and the stream are bound to it.
    QPointer<QObject> m_run;
    /// Counts key lookups, so that only the newest call's lookup starts a run.
    quint64 m_startGeneration = 0;
    /// A call's key lookup is pending (the newest call's answer clears it).
    bool m_awaitingKey = false;
};

/*
 * Sends a meeting's transcript to a server, has a chat session summarize it and stores the
 * summary. A run goes through a key read, a reachability check, the transcript post, a session
 * start, status polls, then the event stream and the prompt; each step starts the next from its
 * callback. The Run object holds what the steps share, and request callbacks check isCurrent
 * first, so late answers of an ended run change nothing. The summary is saved once the prompt was
 * accepted and the stream is done. Success and failure both pass through endRun.
 */
#include "agent/MeetingIngestService.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/KeyedRequest.h"
#include "agent/RestReplyReader.h"
#include "agent/SSEStream.h"
#include "agent/StreamingChatService.h"
#include "agent/ZarvoSSEEvent.h"
#include "base/Clock.h"
#include "base/FileOps.h"
#include "base/Logging.h"

namespace
{

constexpr qsizetype kShownBodyCodePoints = 200;

const QString kNoKeyText = QStringLiteral("No API key configured. Open Settings to add one.");

// The first `count` code points: a surrogate pair is never split.
QString firstCodePoints(const QString& text, qsizetype count)
{
    // Counts code points but measures in UTF-16 units. For "a", a surrogate pair and "b" with
    // count 2, end goes from 1 to 3 and the pair is kept whole. A lone surrogate counts as one,
    // and a shorter text comes back unchanged.
    qsizetype end = 0;
    for (qsizetype seen = 0; seen < count && end < text.size(); ++seen)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

QString stateName(MeetingIngestService::IngestState state)
{
    switch (state) {
    case MeetingIngestService::IngestState::Idle:
        return QStringLiteral("idle");
    case MeetingIngestService::IngestState::Ingesting:
        return QStringLiteral("ingesting");
    case MeetingIngestService::IngestState::Summarizing:
        return QStringLiteral("summarizing");
    case MeetingIngestService::IngestState::Complete:
        return QStringLiteral("complete");
    case MeetingIngestService::IngestState::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// The number of pieces of `text` between runs of Unicode white space (line breaks included).
int wordCount(const QString& text)
{
    // A word is counted at its first character, so runs of spaces and spaces at either end add
    // nothing: "  one  two " gives 2.
    int count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

} // namespace

// The state of one run; it is the context its requests, timers and stream are bound to.
struct MeetingIngestService::Run : QObject
{
    explicit Run(QObject* parent)
        : QObject(parent)
    { }

    // The run's own copy, because loadState may set m_currentMeeting to another meeting while this
    // run goes on.
    SavedMeeting meeting;
    QList<TranscriptEntry> entries;
    // Read once when the run starts, so the reachability check and the transcript post go to the
    // same server even if the setting changes between them.
    QString baseURL;
    QString agentId;
    QString sessionId;
    QPointer<SSEStream> stream;
    // The deltas joined as they came; saveSummary trims the whole, since white space at the edge
    // of a single delta may separate two words.
    QString collected;
    int words = 0;
    bool sent = false; ///< the prompt was accepted by the server
    bool streamDone = false; ///< the turn ended, or the stream ended without an error
};

QString MeetingIngestService::IngestError::description() const
{
    switch (kind) {
    // 401 and 404 get a fixed hint and drop the body. Other statuses show the number and the start
    // of the body, so a 500 with a 5,000-character page is cut to 200 code points.
    case Kind::HttpError:
        if (statusCode == 401)
            return QStringLiteral("Unauthorized (401) — check your API key");
        if (statusCode == 404)
            return QStringLiteral("Endpoint not found (404) — check your server URL");
        return QStringLiteral("HTTP ") + QString::number(statusCode) + QStringLiteral(": ")
            + firstCodePoints(text, kShownBodyCodePoints);
    case Kind::SseError:
        return QStringLiteral("Stream error: ") + text;
    case Kind::PayloadSerializationFailed:
        return QStringLiteral("Failed to build the ingest payload");
    case Kind::InvalidURL:
        return QStringLiteral("Invalid API endpoint URL. Check Settings.");
    case Kind::InvalidResponse:
        return QStringLiteral("Invalid response from the server");
    case Kind::ServerUnreachable:
        return QStringLiteral("Server is not responding. Check that the Zarvo server is running.");
    case Kind::SessionFailed:
        return QStringLiteral("Chat session failed to start");
    case Kind::SessionTimeout:
        return QStringLiteral("Chat session timed out waiting to become ready");
    // The five minutes are fixed text, not derived from kSummaryTimeout, so the two have to be
    // changed together.
    case Kind::SummaryTimeout:
        return QStringLiteral("Summary generation timed out after 5 minutes");
    case Kind::EmptySummary:
        return QStringLiteral("The AI returned an empty summary");
    case Kind::ResponseAborted:
        return QStringLiteral("The response was aborted");
    case Kind::SummaryTooLong:
        return ChatServiceError::replyTooLong().description();
    }
    return {};
}

MeetingIngestService::MeetingIngestService(
    StreamingChatService& service, ApiKeyCache& keys, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_service(service)
    , m_keys(keys)
    , m_clock(clock)
{ }

MeetingIngestService::~MeetingIngestService()
{
    // Done here while the members still exist. Left to ~QObject, the Run, a child of this object,
    // would be deleted only after they are gone, with its stream still connected.
    endRun();
}

MeetingIngestService::Run& MeetingIngestService::run() const
{
    // Needs a current run: after endRun m_run is null and this would dereference it. Callers in
    // callbacks test isCurrent or m_run first. The cast holds because startRun puts nothing but a
    // Run into m_run.
    return *static_cast<Run*>(m_run.data());
}

void MeetingIngestService::setState(IngestState state)
{
    // Stored before the signal, so a slot that reads the state sees the new value. Like the
    // setters below, this emits even when the value is unchanged.
    m_state = state;
    emit stateChanged();
}

void MeetingIngestService::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    emit statusMessageChanged();
}

void MeetingIngestService::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void MeetingIngestService::setHasSummary(bool value)
{
    m_hasSummary = value;
    emit hasSummaryChanged();
}

void MeetingIngestService::setIsIngested(bool value)
{
    m_isIngested = value;
    emit isIngestedChanged();
}

void MeetingIngestService::loadState(const SavedMeeting& meeting)
{
    m_currentMeeting = meeting;
    setErrorMessage(std::nullopt);
    const bool summaryExists = FileOps::entryExists(summaryPath(meeting));
    // A refused record counts as none: the next run writes a new one in its place.
    const auto flag = ingestedSummaryFlag(meeting);
    m_ingestedFileProblem = flag ? std::nullopt : std::optional(flag.error());
    // A readable record means ingested, and its flag or the summary file gives the summary: flag
    // true without a file is true, flag false with a file is true, flag false without one is
    // false. With no record, the file alone decides both values.
    if (const std::optional<bool> generated = flag.valueOr(std::nullopt)) {
        setIsIngested(true);
        setHasSummary(*generated || summaryExists);
    } else {
        setIsIngested(summaryExists);
        setHasSummary(summaryExists);
    }
    // A run in progress keeps its state and status text. Otherwise the state returns to Idle,
    // which is also the way out of Complete: ingestAndSummarize refuses to start from there.
    if (m_state != IngestState::Ingesting && m_state != IngestState::Summarizing) {
        setState(IngestState::Idle);
        setStatusMessage(QString());
    }
}

void MeetingIngestService::ingestAndSummarize(const SavedMeeting& meeting, const QList<TranscriptEntry>& entries)
{
    if (m_state != IngestState::Idle && m_state != IngestState::Failed) {
        qCCritical(lcMeetingIngest).noquote()
            << QStringLiteral("ingestAndSummarize called while already in state: %1").arg(stateName(m_state));
        return;
    }
    // The key is read off this thread the first time; only the newest call's read starts a run.
    const quint64 generation = ++m_startGeneration;
    m_awaitingKey = true;
    m_keys.whenLoaded(this, [this, generation, meeting, entries](const std::optional<QString>& key) {
        // Two calls made before the key is loaded take generations 1 and 2. The first callback
        // compares 1 with 2 and returns, leaving m_awaitingKey set for the second, which clears it
        // and starts the run.
        if (generation != m_startGeneration)
            return;
        m_awaitingKey = false;
        // Tested again because the key may arrive later, when the state checked at the call no
        // longer holds.
        if (m_state != IngestState::Idle && m_state != IngestState::Failed)
            return;
        if (!key) {
            setState(IngestState::Failed);
            setErrorMessage(kNoKeyText);
            return;
        }
        m_currentMeeting = meeting;
        setErrorMessage(std::nullopt);
        startRun(meeting, entries);
    });
}

void MeetingIngestService::startRun(const SavedMeeting& meeting, const QList<TranscriptEntry>& entries)
{
    endRun();
    auto* context = new Run(this);
    context->meeting = meeting;
    context->entries = entries;
    context->baseURL = StreamingChatService::baseURL();
    m_run = context;

    const QUrl base(context->baseURL, QUrl::StrictMode);
    // A valid QUrl may still be relative, so scheme and host are required as well.
    // "localhost:8080" parses with "localhost" as its scheme and no host, and is refused.
    if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty()) {
        endRun();
        setState(IngestState::Failed);
        setErrorMessage(IngestError { IngestError::Kind::InvalidURL, 0, {} }.description());
        return;
    }
    setStatusMessage(QStringLiteral("Connecting to server..."));
    setState(IngestState::Ingesting);
    checkServerReachable();
}

void MeetingIngestService::checkServerReachable()
{
    // No headers of ours, no key: any HTTP answer, whatever its status, means the server is there.
    QNetworkRequest request { QUrl(run().baseURL, QUrl::StrictMode) };
    request.setTransferTimeout(static_cast<int>(kReachabilityTimeout.count()));
    QNetworkReply* reply = m_network.head(request);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // The reply is not a child of the run, so deleting the run must abort it. The abort makes the
    // reply finish, and its own deleteLater connection then frees it.
    connect(m_run, &QObject::destroyed, reply, &QNetworkReply::abort);
    // Remembers which run the request belongs to; m_run itself may already point to a newer one
    // when the answer comes.
    const QPointer<QObject> runContext = m_run;
    connect(reply, &QNetworkReply::finished, m_run, [this, reply, runContext]() {
        if (!isCurrent(runContext))
            return;
        // The status attribute is tested, not reply->error(), because Qt reports an error for a
        // 404 or 500 too, and those still prove that the server answers.
        if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            const QString description = reply->error() != QNetworkReply::NoError
                ? reply->errorString()
                : IngestError { IngestError::Kind::InvalidResponse, 0, {} }.description();
            fail(Stage::Reachability, description);
            return;
        }
        setStatusMessage(QStringLiteral("Sending transcript to Orvane AI..."));
        postTranscript();
    });
}

void MeetingIngestService::postTranscript()
{
    Run& current = run();
    auto body = ingestBody(current.meeting.displayName, current.entries);
    if (!body) {
        fail(Stage::Ingest, body.error().description());
        return;
    }
    const QString urlText = current.baseURL + QLatin1StringView(kIngestPath);
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
        fail(Stage::Ingest, IngestError { IngestError::Kind::InvalidURL, 0, {} }.description());
        return;
    }
    QNetworkRequest request(url);
    if (const std::optional<QString> key = m_keys.key()) {
        // A URL the key may not travel to ends the run here, before the transcript is sent.
        auto keyed = KeyedRequest::make(url, *key);
        if (!keyed) {
            fail(Stage::Ingest, keyed.error().description());
            return;
        }
        request = std::move(keyed).value();
    }
    // Set after the keyed request has replaced the plain one; headers set earlier would be lost in
    // that assignment.
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // Zero turns off Qt's own transfer timeout; the time limits for this post are those given to
    // RestReplyReader::watch.
    request.setTransferTimeout(0);

    QNetworkReply* reply = m_network.post(request, *body);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    const QPointer<QObject> runContext = m_run;
    RestReplyReader::watch(reply,
        { StreamingChatService::kMaxReplyBytes, StreamingChatService::kMaxErrorBodyBytes, kIngestTimeout,
            StreamingChatService::kResourceTimeout },
        m_run, [this, runContext](Expected<QByteArray, ChatServiceError> outcome) {
            if (!isCurrent(runContext))
                return;
            if (!outcome) {
                const ChatServiceError& error = outcome.error();
                QString description = error.description();
                // HTTP errors and invalid responses are reworded by IngestError, so a 401 here
                // gives the hint about the API key. Other kinds keep the text of ChatServiceError.
                if (error.kind == ChatServiceError::Kind::HttpError)
                    description
                        = IngestError { IngestError::Kind::HttpError, error.statusCode, error.body }.description();
                else if (error.kind == ChatServiceError::Kind::InvalidResponse)
                    description = IngestError { IngestError::Kind::InvalidResponse, 0, {} }.description();
                fail(Stage::Ingest, description);
                return;
            }
            Run& current = run();
            qCInfo(lcMeetingIngest).noquote()
                << QStringLiteral("Meeting ingested successfully: %1").arg(current.meeting.displayName);
            setIsIngested(true);
            // False says that the transcript is ingested but has no summary yet. Recording it now
            // lets loadState report the meeting as ingested even if the summary fails; saveSummary
            // records true later.
            writeIngestMetadata(false, current.meeting, m_clock.now());
            setStatusMessage(QStringLiteral("Transcript ingested. Generating summary..."));
            setState(IngestState::Summarizing);
            startSummary();
        });
}

void MeetingIngestService::startSummary()
{
    run().agentId = ChatSessionManager::defaultAgentId();
    const QPointer<QObject> runContext = m_run;
    m_service.startSession(run().agentId, std::nullopt, std::nullopt, m_run,
        [this, runContext](Expected<StartChatResponse, ChatServiceError> reply) {
            if (!isCurrent(runContext))
                return;
            if (!reply) {
                fail(Stage::Summary, reply.error().description());
                return;
            }
            run().sessionId = reply->sessionId;
            pollStatus(0, 0);
        });
}

void MeetingIngestService::pollStatus(int attempt, int consecutiveErrors)
{
    const QPointer<QObject> runContext = m_run;
    // The wait comes before the first request too. Each further poll is started from a reply, so
    // two polls of one run never overlap.
    QTimer::singleShot(m_clock.timerInterval(kPollInterval), m_run, [this, runContext, attempt, consecutiveErrors]() {
        if (!isCurrent(runContext))
            return;
        m_service.getSessionStatus(run().agentId, run().sessionId, m_run,
            [this, runContext, attempt, consecutiveErrors](Expected<SessionStatusResponse, ChatServiceError> reply) {
                if (!isCurrent(runContext))
                    return;
                // Starts at zero for each reply, so only failures in a row add up: after two
                // errors, a reply with a status that is neither ready nor failed passes 0 to the
                // next poll.
                int errors = 0;
                if (reply) {
                    if (reply->status == QLatin1StringView("running") || reply->status == QLatin1StringView("ready")) {
                        openStreamAndSend();
                        return;
                    }
                    if (reply->status == QLatin1StringView("failed")) {
                        fail(Stage::Summary, IngestError { IngestError::Kind::SessionFailed, 0, {} }.description());
                        return;
                    }
                } else {
                    errors = consecutiveErrors + 1;
                    qCCritical(lcMeetingIngest).noquote() << QStringLiteral("Status poll error (%1/%2): %3")
                                                                 .arg(errors)
                                                                 .arg(kMaxPollErrors)
                                                                 .arg(reply.error().description());
                    if (errors >= kMaxPollErrors) {
                        fail(Stage::Summary, IngestError { IngestError::Kind::ServerUnreachable, 0, {} }.description());
                        return;
                    }
                }
                // Attempts count from 0 and include failed requests. With a limit of 3, attempts
                // 0, 1 and 2 are made, and the last one ends the run since 2 + 1 reaches 3.
                if (attempt + 1 >= kMaxStatusPolls) {
                    fail(Stage::Summary, IngestError { IngestError::Kind::SessionTimeout, 0, {} }.description());
                    return;
                }
                pollStatus(attempt + 1, errors);
            });
    });
}

void MeetingIngestService::openStreamAndSend()
{
    Run& current = run();
    // The stream is open before the prompt goes out, so that a quick answer's first deltas and its turn end are
    // read too; the shared service's other streams are left alone.
    current.stream = m_service.connectSSE(current.sessionId, m_run);
    connect(current.stream, &SSEStream::eventReceived, m_run, [this](const ZarvoSSEEvent& event) {
        // Testing m_run is enough here: endRun disconnects the stream from its run, so an old
        // stream cannot deliver events into a newer run.
        if (m_run)
            onStreamEvent(event);
    });
    connect(current.stream, &SSEStream::finished, m_run, [this]() {
        // A stream that finishes without a turn end counts as the end of the answer too. After a
        // turn end streamDone is already set, and the summary is not saved a second time.
        if (!m_run || run().streamDone)
            return;
        run().streamDone = true;
        finishCollecting();
    });

    const QString prompt = summaryPrompt(current.meeting.displayName, transcriptText(current.entries));
    const QPointer<QObject> runContext = m_run;
    m_service.sendMessage(current.agentId, current.sessionId, prompt, std::nullopt, m_run,
        [this, runContext](Expected<SendMessageResponse, ChatServiceError> reply) {
            if (!isCurrent(runContext))
                return;
            if (!reply) {
                fail(Stage::Summary, reply.error().description());
                return;
            }
            run().sent = true;
            // The time limit counts from the send.
            QTimer::singleShot(m_clock.timerInterval(kSummaryTimeout), m_run, [this, runContext]() {
                // The timer is not cancelled on success; endRun makes the run no longer current,
                // so a late timeout does nothing.
                if (isCurrent(runContext))
                    fail(Stage::Summary, IngestError { IngestError::Kind::SummaryTimeout, 0, {} }.description());
            });
            // If the turn ended before this answer arrived, this call saves the summary; otherwise
            // it returns and the stream's end does so.
            finishCollecting();
        });
}

void MeetingIngestService::onStreamEvent(const ZarvoSSEEvent& event)
{
    Run& current = run();
    if (current.streamDone)
        return;
    switch (event.kind) {
    case ZarvoSSEEvent::Kind::TextDelta: {
        // Checked before appending, so the collected text stays within the cap. The stop request
        // is bound to this object, not to the run, because fail ends the run and would cancel it.
        if (!StreamingChatService::streamedTextFits(current.collected.size(), event.text.size())) {
            // Closing the stream ends the reading; the server is told too, so it stops writing.
            m_service.stopResponse(current.agentId, current.sessionId, this, [](Expected<void, ChatServiceError>) {});
            fail(Stage::Summary, IngestError { IngestError::Kind::SummaryTooLong, 0, {} }.description());
            break;
        }
        current.collected += event.text;
        // Counted within the delta, not over the joined text, and used for the progress message
        // only. A delta of white space refreshes the message only when the total is a multiple of
        // ten.
        const int pieces = wordCount(event.text);
        current.words += pieces;
        if (pieces > 0 || current.words % 10 == 0)
            setStatusMessage(QStringLiteral("Generating summary... (%1 words)").arg(current.words));
        break;
    }
    // Text collected so far is dropped on an error or abort; a partial summary is not saved.
    case ZarvoSSEEvent::Kind::Error:
        fail(Stage::Summary, IngestError { IngestError::Kind::SseError, 0, event.message }.description());
        break;
    case ZarvoSSEEvent::Kind::ResponseAborted:
        fail(Stage::Summary, IngestError { IngestError::Kind::ResponseAborted, 0, {} }.description());
        break;
    case ZarvoSSEEvent::Kind::TurnEnd:
    case ZarvoSSEEvent::Kind::SessionComplete:
        // Set before the stream is closed, so that a finished signal raised by closing finds it
        // and returns.
        current.streamDone = true;
        if (current.stream)
            current.stream->disconnectSSE();
        finishCollecting();
        break;
    // Other kinds, such as thinking and tool events, add nothing to the summary.
    default:
        break;
    }
}

void MeetingIngestService::finishCollecting()
{
    // Both the send's answer and the end of the answer's stream are needed, in either order.
    if (!m_run || !run().sent || !run().streamDone)
        return;
    saveSummary(run().collected);
}

void MeetingIngestService::saveSummary(const QString& collected)
{
    const QString summary = collected.trimmed();
    if (summary.isEmpty()) {
        fail(Stage::Summary, IngestError { IngestError::Kind::EmptySummary, 0, {} }.description());
        return;
    }
    // Copied out because run() may not be used after endRun. With the run ended first, neither its
    // timeout nor its stream can interfere with the saving.
    const SavedMeeting meeting = run().meeting;
    endRun();
    setStatusMessage(QStringLiteral("Saving summary..."));
    if (auto written = writeSummary(summary, meeting); !written) {
        fail(Stage::Summary, written.error());
        return;
    }
    // Reached only once the file is written, so a failed write leaves the earlier record with its
    // false flag.
    setHasSummary(true);
    writeIngestMetadata(true, meeting, m_clock.now());
    setState(IngestState::Complete);
    setStatusMessage(QStringLiteral("Summary ready"));
    qCInfo(lcMeetingIngest).noquote() << QStringLiteral("Meeting summary saved for %1").arg(meeting.displayName);

    const quint64 generation = m_startGeneration;
    // Bound to this object since the run has ended. A newer start changes the generation and
    // loadState leaves Complete; in both cases the status text is no longer this run's to clear.
    QTimer::singleShot(m_clock.timerInterval(kReadyMessageTime), this, [this, generation]() {
        if (generation == m_startGeneration && m_state == IngestState::Complete)
            setStatusMessage(QString());
    });
}

void MeetingIngestService::fail(Stage stage, const QString& description)
{
    // Ended before the signals below, so their slots find no run in progress. Does nothing when
    // saveSummary has already ended it.
    endRun();
    QString prefix;
    switch (stage) {
    case Stage::Reachability:
        prefix = QStringLiteral("Cannot reach server: ");
        qCCritical(lcMeetingIngest).noquote()
            << QStringLiteral("Server reachability check failed: %1").arg(description);
        break;
    case Stage::Ingest:
        prefix = QStringLiteral("Ingest failed: ");
        qCCritical(lcMeetingIngest).noquote() << QStringLiteral("Ingest failed: %1").arg(description);
        break;
    case Stage::Summary:
        prefix = QStringLiteral("Summary failed: ");
        qCCritical(lcMeetingIngest).noquote() << QStringLiteral("Summary failed: %1").arg(description);
        break;
    }
    setState(IngestState::Failed);
    setErrorMessage(prefix + description);
    setStatusMessage(QString());
}

void MeetingIngestService::endRun()
{
    QObject* context = m_run;
    // Cleared first, so a callback arriving during the cleanup no longer finds this run current,
    // and a second call returns at once.
    m_run = nullptr;
    if (!context)
        return;
    auto* ended = static_cast<Run*>(context);
    if (ended->stream) {
        // Disconnected before it is closed; a finished signal from closing would otherwise reach
        // the run's handler as a normal end of the answer.
        ended->stream->disconnect(context);
        ended->stream->disconnectSSE();
    }
    // Possibly inside one of the run's own callbacks: dropped from the event loop. Its requests are cancelled
    // and its timers stopped then; nothing of it reaches this object meanwhile (isCurrent).
    context->deleteLater();
}

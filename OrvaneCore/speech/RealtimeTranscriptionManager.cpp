/*
 * Moves recognition results from a session's decoder thread to the merge engine on the GUI thread.
 * The session obtained by prepare() is started by activate() on a fresh feed and a fresh inbox;
 * its handlers fill the inbox under the mutex and queue deliverPending(), which empties it and
 * passes the segments on in order. The stream's end travels the same way, behind the last result,
 * so deactivate() closes the feed and leaves the teardown to the delivery of that end. m_session,
 * m_streaming and m_deactivation change on the GUI thread alone and need no lock.
 */
#include "speech/RealtimeTranscriptionManager.h"

#include <mutex>
#include <vector>

#include <QLocale>
#include <QMetaObject>
#include <QtConcurrent>

#include "SampleRate.h"
#include "base/BackgroundPool.h"
#include "base/Logging.h"

// What the decoder thread hands to the GUI thread. The decoder appends under the lock and posts one delivery
// while none is pending; the GUI thread takes everything in order.
struct RealtimeTranscriptionManager::Inbox
{
    std::mutex mutex;
    RealtimeTranscriptionManager* receiver = nullptr; // cleared by the manager's destructor
    std::vector<ASRSegment> segments;
    bool ended = false;
    std::optional<QString> failure;
    // True from posting until deliverPending() empties the inbox: three results arriving meanwhile
    // share one queued call.
    bool deliveryPosted = false;

    void postLocked()
    {
        if (deliveryPosted || !receiver)
            return;
        deliveryPosted = true;
        RealtimeTranscriptionManager* target = receiver;
        // Posting happens with the mutex held, so the destructor, which takes it to clear the
        // receiver, cannot get past that point while target is in use here. A call still queued
        // when the manager dies is dropped by Qt, since target is its context object.
        QMetaObject::invokeMethod(
            target, [target] { target->deliverPending(); }, Qt::QueuedConnection);
    }
};

RealtimeTranscriptionManager::RealtimeTranscriptionManager(
    StreamType streamType, const SpeechRecognizer& recognizer, MergeEngineInput& mergeEngine, QObject* parent)
    : QObject(parent)
    , m_streamType(streamType)
    , m_recognizer(recognizer)
    , m_mergeEngine(mergeEngine)
{ }

RealtimeTranscriptionManager::~RealtimeTranscriptionManager()
{
    if (m_inbox) {
        // Waits out a handler that is just adding a result; handlers that run later find no
        // receiver and post nothing.
        std::lock_guard lock(m_inbox->mutex);
        m_inbox->receiver = nullptr;
    }
    if (m_feed)
        m_feed->close();
    m_session.reset(); // stops the decoder thread; nothing reaches this object any more
}

void RealtimeTranscriptionManager::logInfo(const QString& message) const
{
    qCInfo(lcTranscription).noquote() << message;
}

QFuture<Expected<void, TranscriptionError>> RealtimeTranscriptionManager::prepare(
    std::unique_ptr<SpeechRecognitionSession> prepared, bool assetsInstalled, std::optional<QString> locale)
{
    using Result = Expected<void, TranscriptionError>;
    const QString stream = rawValue(m_streamType);
    if (prepared) {
        logInfo(QStringLiteral("[ASR] Using pre-prepared SpeechAnalyzer for %1 stream (instant)").arg(stream));
        m_session = std::move(prepared);
        logInfo(QStringLiteral("[ASR] SpeechAnalyzer pre-warmed for %1 stream").arg(stream));
        return QtFuture::makeReadyFuture(Result());
    }

    logInfo(QStringLiteral("[ASR] Pre-warming SpeechAnalyzer for %1 stream from scratch (assetsPreloaded: %2)")
                .arg(stream, assetsInstalled ? QStringLiteral("true") : QStringLiteral("false")));
    QString matched;
    if (locale) {
        logInfo(QStringLiteral("[ASR] Using pre-matched locale: %1").arg(*locale));
    }
    // A pre-matched locale is still mapped to the recogniser's own name, which also refuses one it cannot serve.
    const QString requested = locale ? *locale : QLocale::system().name();
    const auto supported = m_recognizer.supportedLocale(requested);
    if (!supported) {
        qCCritical(lcTranscription).noquote()
            << QStringLiteral("[ASR] No supported locale for current locale %1").arg(requested);
        return QtFuture::makeReadyFuture(Result(makeUnexpected(TranscriptionError::unsupportedLocale())));
    }
    matched = *supported;
    if (!locale)
        logInfo(QStringLiteral("[ASR] Matched locale: %1").arg(matched));

    if (assetsInstalled) {
        logInfo(QStringLiteral("[ASR] Assets pre-loaded by ModelPreloader; skipping download check"));
    } else {
        logInfo(QStringLiteral("[ASR] Checking asset installation status..."));
        // Models come from the system's packages; nothing is downloaded, so missing files end preparation.
        if (!m_recognizer.assetsInstalled(matched))
            return QtFuture::makeReadyFuture(Result(makeUnexpected(TranscriptionError::assetsNotInstalled())));
        logInfo(QStringLiteral("[ASR] Assets already installed"));
    }

    using Loaded = Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError>;
    // The session can only be moved, so it travels in a shared slot that the worker fills before
    // the continuation reads it.
    auto loaded = std::make_shared<std::optional<Loaded>>();
    const SpeechRecognizer* recognizer = &m_recognizer;
    // The worker captures the recogniser and not the manager, so the recogniser must outlive the
    // job. The continuation has this as its context and so runs on the manager's thread, where
    // m_session may be set.
    return QtConcurrent::run(&backgroundPool(), [recognizer, matched, loaded] {
        loaded->emplace(recognizer->prepareSession(matched));
    }).then(this, [this, loaded, stream]() -> Result {
        Loaded& session = **loaded;
        if (!session)
            return makeUnexpected(session.error());
        logInfo(QStringLiteral("[ASR] Created SpeechTranscriber"));
        // Chunks in the feed carry no rate of their own, so a session that decodes at another rate
        // is refused before it reaches m_session.
        if (session.value()->sampleRate() != kStreamSampleRate) {
            qCCritical(lcTranscription).noquote() << QStringLiteral("[ASR] bestAvailableAudioFormat returned nil");
            return makeUnexpected(TranscriptionError::noCompatibleFormat());
        }
        logInfo(QStringLiteral("[ASR] Audio format: 16000 Hz, 1 channel, 32-bit float"));
        m_session = std::move(session.value());
        logInfo(QStringLiteral("[ASR] SpeechAnalyzer pre-warmed for %1 stream").arg(stream));
        return {};
    });
}

Expected<void, TranscriptionError> RealtimeTranscriptionManager::activate()
{
    // A running stream or a pending deactivation gives notPrepared too, so an inbox is not
    // replaced while its results are under way.
    if (!m_session || m_streaming || m_deactivation)
        return makeUnexpected(TranscriptionError::notPrepared());

    auto feed = std::make_shared<SpeechFeed>();
    auto inbox = std::make_shared<Inbox>();
    inbox->receiver = this;
    const StreamType streamType = m_streamType;
    // The handlers hold the inbox and a copy of the stream type instead of this, so the decoder
    // thread reads none of the manager's members.
    auto onResult = [inbox, streamType](const SpeechResult& result) {
        if (result.isFinal) {
            qCDebug(lcTranscription).noquote() << QStringLiteral("[ASR] FINAL: \"%1\" [%2s-%3s] (%4 word timings)")
                                                      .arg(result.text)
                                                      .arg(result.start, 0, 'f', 1)
                                                      .arg(result.end, 0, 'f', 1)
                                                      .arg(result.wordTimings.size());
        }
        std::lock_guard lock(inbox->mutex);
        inbox->segments.push_back(
            ASRSegment { streamType, result.text, result.start, result.end, result.isFinal, result.wordTimings });
        inbox->postLocked();
    };
    auto onEnd = [inbox](const std::optional<QString>& failure) {
        std::lock_guard lock(inbox->mutex);
        inbox->ended = true;
        inbox->failure = failure;
        inbox->postLocked();
    };
    if (auto started = m_session->start(feed, std::move(onResult), std::move(onEnd)); !started)
        return started;

    // Reached only after a successful start; a failed one leaves the members as they were.
    m_feed = std::move(feed);
    m_inbox = std::move(inbox);
    m_feedHandle = std::make_shared<FeedHandle>(m_feed);
    m_streaming = true;
    logInfo(QStringLiteral("[ASR] Streaming activated for %1").arg(rawValue(m_streamType)));
    return {};
}

void RealtimeTranscriptionManager::deliverPending()
{
    if (!m_inbox)
        return;
    std::vector<ASRSegment> segments;
    bool ended = false;
    std::optional<QString> failure;
    {
        // Taking the segments and clearing deliveryPosted under one lock loses nothing: a result
        // added just afterwards posts a new call. The merge engine is called after the lock is
        // released, so the decoder need not wait for it.
        std::lock_guard lock(m_inbox->mutex);
        segments.swap(m_inbox->segments);
        ended = m_inbox->ended;
        failure = m_inbox->failure;
        m_inbox->deliveryPosted = false;
    }
    for (const ASRSegment& segment : segments)
        m_mergeEngine.addASR(segment);
    // The inbox keeps ended set, so m_streaming is what makes the end count once.
    if (!ended || !m_streaming)
        return;

    m_streaming = false;
    if (failure)
        logInfo(QStringLiteral("[ASR] Result stream ended: %1").arg(*failure));
    if (m_deactivation) {
        finishDeactivation();
    } else {
        // Decoding stopped by itself: drop what the pipeline still feeds until it stops.
        m_feed->close();
    }
}

QFuture<void> RealtimeTranscriptionManager::deactivate()
{
    // A repeated call while one is pending shares its future.
    if (m_deactivation)
        return m_deactivation->future();
    m_feedHandle.reset();
    if (m_feed)
        m_feed->close();
    if (m_streaming) {
        // The session decodes what is still queued and reports its end; the deactivation finishes when that
        // end, behind every result before it, has been delivered.
        m_deactivation = std::make_unique<QPromise<void>>();
        m_deactivation->start();
        return m_deactivation->future();
    }
    // Nothing is decoding here: no session was started, or its end was already delivered. A
    // session that was only prepared is dropped as well.
    finishDeactivation();
    return QtFuture::makeReadyFuture();
}

void RealtimeTranscriptionManager::finishDeactivation()
{
    // The session goes first, so its decoder has stopped before the manager lets go of the feed
    // and inbox.
    m_session.reset();
    m_feed.reset();
    m_inbox.reset();
    logInfo(QStringLiteral("[ASR] Deactivated (session torn down)"));
    // Moving the promise out empties m_deactivation before finish(), so code run by the completion
    // no longer sees a pending deactivation. A direct teardown has no promise to finish.
    if (auto promise = std::move(m_deactivation))
        promise->finish();
}

#pragma once

#include <memory>
#include <optional>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>

#include "Expected.h"
#include "speech/SpeechFeed.h"
#include "speech/SpeechRecognizer.h"
#include "speech/TranscriptionError.h"
#include "transcript/MergeEngineInput.h"
#include "transcript/StreamType.h"

// Live speech recognition of one stream of a recording: prepares a recogniser session, opens its feed for the
// stream's pipeline, and hands every result, volatile and final, to the merge engine in the order the recogniser
// gives them.
//
// Thread rule: the manager lives on the GUI thread; call every member there. The model is loaded on a worker
// (prepare), the session decodes on its own thread, and results reach the merge engine on the GUI thread. The
// feed handle may be used from any thread and never blocks.
class RealtimeTranscriptionManager : public QObject
{
    Q_OBJECT

public:
    RealtimeTranscriptionManager(StreamType streamType, const SpeechRecognizer& recognizer,
        MergeEngineInput& mergeEngine, QObject* parent = nullptr);
    ~RealtimeTranscriptionManager() override;

    StreamType streamType() const { return m_streamType; }

    /// The handle the pipeline feeds samples through; null until activate() has succeeded and after deactivate().
    std::shared_ptr<FeedHandle> feedHandle() const { return m_feedHandle; }

    /// Gets a session ready: `prepared` is used unchanged when given; otherwise the locale (`locale`, or the
    /// user's own matched here) is checked, the model's presence too unless `assetsInstalled`, and a session is
    /// loaded on a worker. The future finishes on the GUI thread.
    QFuture<Expected<void, TranscriptionError>> prepare(
        std::unique_ptr<SpeechRecognitionSession> prepared, bool assetsInstalled, std::optional<QString> locale);

    /// Starts decoding and opens the feed; fails with notPrepared without a prepared session.
    Expected<void, TranscriptionError> activate();

    /// Ends the input and tears the session down. The future finishes on the GUI thread once every result of
    /// the samples fed, the last final one included, has been handed to the merge engine.
    QFuture<void> deactivate();

private:
    struct Inbox;

    void deliverPending();
    void finishDeactivation();
    void logInfo(const QString& message) const;

    const StreamType m_streamType;
    const SpeechRecognizer& m_recognizer;
    MergeEngineInput& m_mergeEngine;

    std::unique_ptr<SpeechRecognitionSession> m_session;
    std::shared_ptr<SpeechFeed> m_feed;
    std::shared_ptr<FeedHandle> m_feedHandle;
    std::shared_ptr<Inbox> m_inbox; // results on their way from the decoder thread, per activation
    bool m_streaming = false;
    std::unique_ptr<QPromise<void>> m_deactivation;
};

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "audio/AudioInputStreamer.h"
#include "audio/MeetingAudioConverter.h"
#include "base/Expected.h"
#include "speech/SpeechFeed.h"
#include "speech/SpeechRecognizer.h"
#include "speech/TranscriptionError.h"

class AudioBufferStream;

// The recogniser behind push-to-talk: a microphone capture of its own on the default input (apart from the
// meeting recorder's), converted to the recogniser's 16 kHz mono and fed into a session prepared ahead of the
// press. `transcript` is the press's final pieces, joined by single spaces, followed by the newest provisional
// tail; `finalizedText` the final pieces alone; `audioLevel` the level of the last 4096 microphone frames.
// stop() closes the feed and waits, bounded, for every sample fed to be decoded, then prepares the next session
// off the GUI thread so the next start() captures at once.
//
// Thread rule: GUI thread only. The model loads on a worker, the session decodes on its own thread; their
// answers come back queued. The streamer lives on the GUI thread, where its buffers arrive.
class VoiceCommandTranscriber : public QObject
{
    Q_OBJECT
public:
    using StreamerFactory = std::function<std::unique_ptr<AudioInputStreamer>()>;

    /// The longest stop() waits for the decoder to finish the samples fed.
    static constexpr int kStopWaitMs = 5000;
    static constexpr int kLevelFrames = 4096;

    VoiceCommandTranscriber(const SpeechRecognizer& recognizer, StreamerFactory makeStreamer,
        std::optional<QString> locale = std::nullopt, QObject* parent = nullptr);
    ~VoiceCommandTranscriber() override;

    /// Loads a session on a worker; returns at once when one is ready or loading.
    QFuture<Expected<void, TranscriptionError>> prepare();
    /// Starts capture and decoding (preparing first when needed); a failure tears down all it began and gives
    /// the reason.
    QFuture<Expected<void, QString>> start();
    /// Ends the capture; the future gives the press's whole transcript once decoding has finished.
    QFuture<QString> stop();

    bool isListening() const { return m_session != nullptr && m_feed != nullptr; }
    bool isPrepared() const { return m_prepared != nullptr; }
    QString transcript() const { return m_transcript; }
    QString finalizedText() const { return m_finalized; }
    float audioLevel() const { return m_level; }

    /// The level of microphone samples: their RMS times 8, at most 1; 0 for none.
    static float levelOf(std::span<const float> samples);
    /// Folds one result into the final text and the transcript (trimmed; an empty final piece adds nothing).
    static void fold(QString& finalized, QString& transcript, const QString& text, bool isFinal);

signals:
    void transcriptChanged(const QString& transcript);
    void audioLevelChanged(float level);
    /// The first microphone buffer of a capture has arrived.
    void captureStarted();

private:
    struct Inbox;

    Expected<void, QString> startPrepared();
    void onBuffer(const AudioBuffer& buffer);
    void feedConverted(const std::optional<AudioBuffer>& converted);
    void applyResult(quint64 press, const SpeechResult& result);
    void onEnded(quint64 press);
    void finishStop();
    void tearDown();
    void setLevel(float level);
    std::optional<QString> matchedLocale() const;

    const SpeechRecognizer& m_recognizer;
    StreamerFactory m_makeStreamer;
    std::optional<QString> m_locale;
    std::unique_ptr<AudioInputStreamer> m_streamer;
    QPointer<AudioBufferStream> m_stream;
    MeetingAudioConverter m_converter;
    std::shared_ptr<SpeechFeed> m_feed;
    std::unique_ptr<SpeechRecognitionSession> m_prepared;
    std::unique_ptr<SpeechRecognitionSession> m_session;
    std::optional<QFuture<Expected<void, TranscriptionError>>> m_preparing;
    QFuture<void> m_loading; // the model load on the worker; it reads the recogniser
    std::shared_ptr<QPromise<QString>> m_stopping;
    QTimer m_stopBound;
    quint64 m_press = 0;
    double m_fedSeconds = 0;
    bool m_heardFirstBuffer = false;
    double m_levelSquares = 0;
    int m_levelFrames = 0;
    QString m_transcript;
    QString m_finalized;
    float m_level = 0;
};

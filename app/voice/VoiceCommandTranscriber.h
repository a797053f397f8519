#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "Expected.h"
#include "audio/AudioInputStreamer.h"
#include "audio/MeetingAudioConverter.h"
#include "speech/SpeechFeed.h"
#include "speech/SpeechRecognizer.h"
#include "speech/TranscriptionError.h"

class AudioBufferStream;

// The recogniser behind push-to-talk: a microphone capture of its own on the default input (apart from the
// meeting recorder's), converted to the recogniser's 16 kHz mono and fed into a session prepared ahead of the
// press. `transcript` is the press's final pieces, joined by single spaces, followed by the newest provisional
// tail; `finalizedText` the final pieces alone; `audioLevel` the level of the last 4096 microphone frames.
//
// stop() ends the capture and closes the press's feed at once; the press then finishes on its own: its session
// decodes what was fed (bounded by kStopWaitMs) and its future gives that press's text, and only then does the
// next session load, off the GUI thread: a session's set-up holds the shared language model for the best part of
// a second, and the stopped press, whose user waits for it, goes first. A start() during that time begins a new
// press at once, beside the finishing one:
// each press has its own feed, session and text, so neither sees the other's words. When no prepared session is
// free yet, the new press captures into its feed straight away and its session takes over the samples queued
// there once loaded, so nothing said while it loads is lost.
//
// Thread rule: GUI thread only. The model loads on a worker, each session decodes on its own thread; their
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
    /// Starts a press: the capture at once, the decoding as soon as a prepared session is free (at once when one
    /// is). The future finishes when the press decodes, or with the reason it cannot; a failure tears down all the
    /// press began. Refused only while another press is capturing (not stopped yet).
    QFuture<Expected<void, QString>> start();
    /// Ends the capturing press; the future gives that press's whole transcript once its decoding has finished
    /// (at once, empty, when no press is capturing).
    QFuture<QString> stop();

    /// A press is capturing: started and not stopped.
    bool isCapturing() const { return m_current != nullptr; }
    /// The capturing press also decodes.
    bool isListening() const { return m_current != nullptr && m_current->session != nullptr; }
    /// Presses stopped whose decoding has not finished yet.
    int finishingCount() const { return int(m_finishing.size()); }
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
    // One press from start() until its text is given: its feed, its session (none while it waits for one) and,
    // once stopped, its promise and the bound on its decoding.
    struct Press
    {
        quint64 id = 0;
        std::shared_ptr<SpeechFeed> feed;
        std::unique_ptr<SpeechRecognitionSession> session;
        std::shared_ptr<QPromise<Expected<void, QString>>> started;
        std::shared_ptr<QPromise<QString>> stopping;
        std::unique_ptr<QTimer> bound;
        QString transcript;
        QString finalized;
    };

    using LoadedSession = Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError>;

    /// Takes the session a load made (or its failure) and hands it to the press waiting for one.
    Expected<void, TranscriptionError> takeLoaded(LoadedSession session);
    Expected<void, QString> startCapture();
    /// Hands the prepared session to the oldest press waiting for one.
    void attachWaiting();
    Expected<void, QString> attach(Press& press);
    /// prepare(), unless a stopped press still decodes: then once it has finished.
    void prepareWhenFree();
    void onBuffer(const AudioBuffer& buffer);
    void feedConverted(const std::optional<AudioBuffer>& converted);
    Press* pressWith(quint64 id);
    void applyResult(quint64 press, const SpeechResult& result);
    void onEnded(quint64 press);
    void finish(quint64 press);
    /// Ends the capturing press with `reason`: a start still waiting for its session fails with it.
    void abandonCurrent(const QString& reason);
    void stopCapture();
    void setLevel(float level);
    std::optional<QString> matchedLocale() const;
    /// Why no model can be loaded (no English locale, no model files), found without loading one.
    std::optional<TranscriptionError> unusableModel() const;

    const SpeechRecognizer& m_recognizer;
    StreamerFactory m_makeStreamer;
    std::optional<QString> m_locale;
    std::unique_ptr<AudioInputStreamer> m_streamer;
    QPointer<AudioBufferStream> m_stream;
    MeetingAudioConverter m_converter;
    std::unique_ptr<SpeechRecognitionSession> m_prepared;
    std::optional<QFuture<Expected<void, TranscriptionError>>> m_preparing;
    QFuture<void> m_loading; // the model load on the worker; it reads the recogniser and posts to this object
    std::unique_ptr<Press> m_current; // the capturing press
    std::vector<std::unique_ptr<Press>> m_finishing; // stopped presses still decoding, oldest first
    quint64 m_press = 0; // the newest press's id: its text is `transcript` and `finalizedText`
    double m_fedSeconds = 0;
    bool m_heardFirstBuffer = false;
    double m_levelSquares = 0;
    int m_levelFrames = 0;
    QString m_transcript; // the newest press's, kept until the next start()
    QString m_finalized;
    float m_level = 0;
};

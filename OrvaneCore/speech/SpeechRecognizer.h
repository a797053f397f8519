#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>

#include "Expected.h"
#include "speech/SpeechFeed.h"
#include "speech/TranscriptionError.h"
#include "transcript/WordTiming.h"

// The on-device speech recogniser as the live speech engine and the voice commands use it. OrvaneCore declares
// it; platform/speech implements it. English only: one model, "en-US".

// One recognition result. A volatile result is the current guess for the utterance being spoken and is replaced
// by the next result; a final result closes an utterance and carries its word timings. An utterance ends where the
// speech pauses, or after about 15 s of speech (or noise) that does not pause, at a quiet point between words;
// the words after that point open the next utterance.
//
// Text rule: every word of `wordTimings` starts with the one blank that separates it from the word before
// (" hello", " world"), so the words of consecutive results concatenated and trimmed give their text; `text` is
// the words of this result joined by single blanks. Fillers, noise words and pronunciation variants never
// appear. Times are seconds on the timeline of the samples fed.
struct SpeechResult
{
    QString text;
    double start = 0;
    double end = 0;
    bool isFinal = false;
    QList<WordTiming> wordTimings; // final results only
};

// One stream's decoder: prepared (model loaded, which takes a moment) ahead of use, then started once on a feed.
//
// Thread rule: prepare it anywhere, then start() and destroy it on one thread. After start() the session decodes
// on a thread of its own: it takes chunks from the feed in order and calls the handlers there, never on the
// caller's thread. Feeding never waits for decoding.
class SpeechRecognitionSession
{
public:
    using ResultHandler = std::function<void(const SpeechResult&)>;
    // Called once, last: after the feed was closed and every sample fed was decoded and its results handed to
    // the result handler, or after decoding failed (with the failure's text).
    using EndHandler = std::function<void(const std::optional<QString>& failure)>;

    /// Stops decoding if it is running (undelivered results are dropped) and releases the decoder.
    virtual ~SpeechRecognitionSession() = default;

    /// The sample rate the session decodes, in Hz: always 16000 for a usable session.
    virtual int sampleRate() const = 0;

    /// Starts decoding `input` on the session's thread; fails if the session was started before.
    virtual Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd)
        = 0;
};

// The recogniser as a service: locale matching, model presence, prepared sessions and whole-file recognition.
//
// Thread rule: every member may be called from any thread.
class SpeechRecognizer
{
public:
    virtual ~SpeechRecognizer() = default;

    /// The recogniser's locale equivalent to a locale name ("en_GB", "en-US", "C", "POSIX.UTF-8", ...), or none.
    virtual std::optional<QString> supportedLocale(const QString& localeName) const = 0;

    /// Whether the model files of a supported locale are present.
    virtual bool assetsInstalled(const QString& locale) const = 0;

    /// A session with its model loaded, ready to start. Slow (it loads the model): call it off the GUI thread.
    virtual Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& locale) const = 0;

    /// Every final result of a recording (a WAV file of any rate and channel count), with times in seconds from
    /// the file's start; the same results a live session gives for the same audio. Blocks the caller for the
    /// whole decoding: call it off the GUI thread.
    virtual Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(
        const QString& path, const QString& locale) const = 0;

    /// The post-recording pass over a whole recording: final results only, like transcribeFile(), but decoded
    /// with the slower, wider search that fits a pass made once after the meeting, so its words may differ from
    /// (and are meant to beat) the live ones. Blocks the caller for the whole decoding: call it off the GUI thread.
    /// A recogniser with nothing better gives transcribeFile()'s results.
    virtual Expected<QList<SpeechResult>, TranscriptionError> transcribeFileThoroughly(
        const QString& path, const QString& locale) const
    {
        return transcribeFile(path, locale);
    }
};

/*
 * Stands in for the speech recogniser and the microphone, so that a test decides what is heard.
 * The recogniser and the sessions it prepares share one slot for the result handler: starting a
 * session fills it, and the test calls it through the recogniser's `results`. The streamer either
 * hands out a new stream or fails, as a flag owned by the test says.
 */
#pragma once

#include <memory>
#include <thread>

#include "audio/AudioBufferStream.h"
#include "audio/AudioInputStreamer.h"
#include "speech/SpeechRecognizer.h"

using namespace Qt::StringLiterals;

// A recogniser whose results the test gives: its session drains the feed on a thread of its own and ends when the
// feed is closed, like the real one.
struct ScriptedSession final : SpeechRecognitionSession
{
    // A std::thread destroyed while joinable ends the process, so it is joined here. The join
    // returns only after the feed is closed, so whoever drops a session must close its feed first.
    ~ScriptedSession() override
    {
        if (decoder.joinable())
            decoder.join();
    }
    int sampleRate() const override { return 16000; }
    // Needs `current` to be set, as prepareSession() does. The worker copies the feed pointer and
    // the end handler, so both stay valid for it, and the end handler is called on that thread,
    // not on the caller's.
    Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd) override
    {
        *current = onResult;
        decoder = std::thread([input, onEnd] {
            while (input->waitForInput()) { }
            onEnd(std::nullopt);
        });
        return {};
    }
    std::shared_ptr<ResultHandler> current;
    std::thread decoder;
};

struct ScriptedRecognizer final : SpeechRecognizer
{
    std::optional<QString> supportedLocale(const QString&) const override { return u"en-US"_s; }
    bool assetsInstalled(const QString&) const override { return true; }
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString&) const override
    {
        auto session = std::make_unique<ScriptedSession>();
        // Every session gets the same slot, so the handler in `results` is that of the session
        // started last.
        session->current = results;
        return std::unique_ptr<SpeechRecognitionSession>(std::move(session));
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(const QString&, const QString&) const override
    {
        return QList<SpeechResult>();
    }
    // The running session's result handler.
    std::shared_ptr<SpeechRecognitionSession::ResultHandler> results
        = std::make_shared<SpeechRecognitionSession::ResultHandler>();
};

struct ScriptedStreamer final : AudioInputStreamer
{
    explicit ScriptedStreamer(bool* fail)
        : m_fail(fail)
    { }
    Expected<AudioBufferStream*, AudioInputStreamerError> start(double) override
    {
        // Read anew on each start through the pointer, so a test can let one start fail and the
        // next succeed.
        if (*m_fail)
            return makeUnexpected(AudioInputStreamerError { AudioInputStreamerError::Kind::NoInputDeviceAvailable, 0 });
        return new AudioBufferStream(this);
    }
    void stop() override { }
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice&) override { return {}; }
    QList<AudioDevice> listInputDevices() override { return {}; }
    std::optional<AudioDevice> defaultInputDevice() override { return std::nullopt; }
    // Not owned; the flag must outlive the streamer.
    bool* m_fail;
};

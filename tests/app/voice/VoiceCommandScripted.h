#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FakeSpeechRecognizer.h"
#include "audio/AudioBufferStream.h"
#include "audio/AudioInputStreamer.h"
#include "speech/SpeechRecognizer.h"
#include "voice/VoiceCommandCompletion.h"

using namespace Qt::StringLiterals;

// A door the test holds shut: whoever waits at it goes on once it is opened (it starts open).
struct ScriptedGate
{
    void close()
    {
        const std::lock_guard lock(mutex);
        open = false;
    }
    void release()
    {
        {
            const std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    void pass()
    {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = true;
};

// A session whose results the test gives: it drains the feed on a thread of its own and ends when the
// feed is closed, like the real one (once `endGate` lets it; a session being destroyed does not wait there).
struct ScriptedSession final : SpeechRecognitionSession
{
    ~ScriptedSession() override
    {
        endGate->release();
        if (decoder.joinable())
            decoder.join();
    }
    int sampleRate() const override { return 16000; }
    Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd) override
    {
        *current = onResult;
        handlers->push_back(onResult);
        decoder = std::thread([input, onEnd, gate = endGate, decoded = samplesDecoded] {
            while (auto chunk = input->waitForInput())
                *decoded += int(chunk->samples.size());
            gate->pass();
            onEnd(std::nullopt);
        });
        return {};
    }
    std::shared_ptr<ResultHandler> current;
    std::shared_ptr<std::vector<ResultHandler>> handlers;
    std::shared_ptr<ScriptedGate> endGate;
    std::shared_ptr<std::atomic<int>> samplesDecoded;
    std::thread decoder;
};

// A recogniser whose sessions are ScriptedSessions, and what the test reads of them and holds them with.
struct ScriptedSpeech
{
    ScriptedSpeech()
    {
        recognizer.beforePrepare = [gate = loadGate] { gate->pass(); };
        recognizer.sessions = [results = results, handlers = handlers, endGate = endGate, decoded = decoded](int) {
            auto session = std::make_unique<ScriptedSession>();
            session->current = results;
            session->handlers = handlers;
            session->endGate = endGate;
            session->samplesDecoded = std::make_shared<std::atomic<int>>(0);
            decoded->push_back(session->samplesDecoded);
            return session;
        };
    }

    // The running session's result handler.
    std::shared_ptr<SpeechRecognitionSession::ResultHandler> results
        = std::make_shared<SpeechRecognitionSession::ResultHandler>();
    // Every started session's handler, in the order they started (GUI thread).
    std::shared_ptr<std::vector<SpeechRecognitionSession::ResultHandler>> handlers
        = std::make_shared<std::vector<SpeechRecognitionSession::ResultHandler>>();
    // Held shut, a session that has decoded its closed feed does not end, and a model does not finish loading.
    std::shared_ptr<ScriptedGate> endGate = std::make_shared<ScriptedGate>();
    std::shared_ptr<ScriptedGate> loadGate = std::make_shared<ScriptedGate>();
    // The samples each prepared session took from its feed, in the order they were prepared (prepare() runs on
    // a worker: read these once the sessions exist).
    std::shared_ptr<std::vector<std::shared_ptr<std::atomic<int>>>> decoded
        = std::make_shared<std::vector<std::shared_ptr<std::atomic<int>>>>();
    FakeRecognizer recognizer;
};

struct ScriptedStreamer final : AudioInputStreamer
{
    explicit ScriptedStreamer(bool* fail)
        : m_fail(fail)
    { }
    Expected<AudioBufferStream*, AudioInputStreamerError> start(double) override
    {
        if (*m_fail)
            return makeUnexpected(AudioInputStreamerError { AudioInputStreamerError::Kind::NoInputDeviceAvailable, 0 });
        stream = new AudioBufferStream(this);
        return stream;
    }
    void stop() override { }
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice&) override { return {}; }
    QList<AudioDevice> listInputDevices() override { return {}; }
    std::optional<AudioDevice> defaultInputDevice() override { return std::nullopt; }
    bool* m_fail;
    AudioBufferStream* stream = nullptr; // the running capture's, which the test may feed
};

// A completion that changes nothing: no text goes in, nothing opens, nothing is sent; new notes go to the folder
// notesFolder gives.
inline VoiceCommandCompletion::Services inertCompletion(std::function<QString()> notesFolder)
{
    return VoiceCommandCompletion::Services {
        .insertText = [](const QString&) { return false; },
        .notesFolder = std::move(notesFolder),
        .refreshDocuments = [] {},
        .openDocument = [](const QString&) {},
        .raiseWindow = [] {},
        .showChatPanel = [] {},
        .sendMessage = [](const QString&) {},
        .now = [] { return QDateTime::currentDateTime(); },
        .newUuid = [] { return u"0A1B2C3D-4E5F-4061-8263-646566676869"_s; },
    };
}

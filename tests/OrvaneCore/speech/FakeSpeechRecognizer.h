#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "SampleRate.h"
#include "speech/SpeechRecognizer.h"

// What a fake session was fed, in order; shared by the test and the session's thread.
struct FedChunks
{
    std::vector<SpeechFeed::Chunk> chunks() const
    {
        std::lock_guard lock(mutex);
        return received;
    }

    mutable std::mutex mutex;
    std::vector<SpeechFeed::Chunk> received;
};

// A session that echoes each fed chunk as a volatile result from its own thread, and at the end of input reports
// one last final result, the way a recogniser finishes the utterance still in progress.
class EchoSession final : public SpeechRecognitionSession
{
public:
    ~EchoSession() override
    {
        if (m_feed)
            m_feed->close();
        if (m_thread.joinable())
            m_thread.join();
    }
    int sampleRate() const override { return m_rate; }
    Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd) override
    {
        if (m_failStart)
            return makeUnexpected(TranscriptionError::recognizer(QStringLiteral("The decoder would not start.")));
        m_feed = input;
        m_thread = std::thread([input, onResult, onEnd, fed = m_fed] {
            double end = 0;
            while (auto chunk = input->waitForInput()) {
                end = chunk->startTime + double(chunk->samples.size()) / kStreamSampleRate;
                onResult(SpeechResult { QString::number(chunk->startTime), chunk->startTime, end, false, {} });
                if (fed) {
                    std::lock_guard lock(fed->mutex);
                    fed->received.push_back(std::move(*chunk));
                }
            }
            onResult(SpeechResult { QStringLiteral("last words"), 0, end, true,
                { WordTiming { QStringLiteral(" last"), 0, end / 2 },
                    WordTiming { QStringLiteral(" words"), end / 2, end } } });
            onEnd(std::nullopt);
        });
        return {};
    }

    int m_rate = kStreamSampleRate;
    bool m_failStart = false;
    std::shared_ptr<FedChunks> m_fed; // optional

private:
    std::shared_ptr<SpeechFeed> m_feed;
    std::thread m_thread;
};

// A recogniser whose answers the test sets; its sessions are EchoSessions.
class FakeRecognizer final : public SpeechRecognizer
{
public:
    std::optional<QString> supportedLocale(const QString&) const override { return locale; }
    bool assetsInstalled(const QString&) const override
    {
        ++assetChecks;
        return installed;
    }
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& forLocale) const override
    {
        preparedFor = forLocale;
        auto session = std::make_unique<EchoSession>();
        session->m_rate = rate;
        session->m_failStart = failStart;
        session->m_fed = fed;
        return std::unique_ptr<SpeechRecognitionSession>(std::move(session));
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(const QString&, const QString&) const override
    {
        return fileResults;
    }

    std::optional<QString> locale = QStringLiteral("en-US");
    bool installed = true;
    int rate = kStreamSampleRate;
    bool failStart = false;
    std::shared_ptr<FedChunks> fed; // sessions record what they are fed here when set
    QList<SpeechResult> fileResults; // what every whole-file recognition gives; set before it runs
    mutable std::atomic<int> assetChecks { 0 };
    mutable QString preparedFor;
};

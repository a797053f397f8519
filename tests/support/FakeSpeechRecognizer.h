#pragma once

#include <atomic>
#include <functional>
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

// A recogniser whose answers the test sets. By default its sessions are EchoSessions; `sessions` makes others.
// Every preparation is counted and may be made to wait (`beforePrepare`) or to fail.
class FakeRecognizer final : public SpeechRecognizer
{
public:
    // The session of the n-th preparation, counted from 1.
    using SessionMaker = std::function<std::unique_ptr<SpeechRecognitionSession>(int number)>;
    using FileAnswer = std::function<Expected<QList<SpeechResult>, TranscriptionError>(const QString& path)>;

    std::optional<QString> supportedLocale(const QString& asked) const override
    {
        if (!language.isEmpty() && !asked.startsWith(language))
            return std::nullopt;
        return locale;
    }
    bool assetsInstalled(const QString&) const override
    {
        ++assetChecks;
        return installed;
    }
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& forLocale) const override
    {
        {
            std::lock_guard lock(m_mutex);
            m_preparedFor = forLocale;
        }
        if (beforePrepare)
            beforePrepare();
        const int number = ++prepared;
        if (prepareFailure)
            return makeUnexpected(*prepareFailure);
        if (sessions)
            return sessions(number);
        auto session = std::make_unique<EchoSession>();
        session->m_rate = rate;
        session->m_failStart = failStart;
        session->m_fed = fed;
        return std::unique_ptr<SpeechRecognitionSession>(std::move(session));
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(const QString&, const QString&) const override
    {
        if (fileFailure)
            return makeUnexpected(*fileFailure);
        return fileResults;
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFileThoroughly(
        const QString& path, const QString& forLocale) const override
    {
        if (thoroughResults)
            return thoroughResults(path);
        return transcribeFile(path, forLocale);
    }

    std::optional<QString> locale = QStringLiteral("en-US"); // the answer for every supported locale
    QString language; // when set, only the locales that start with it are supported
    bool installed = true;
    int rate = kStreamSampleRate;
    bool failStart = false;
    std::shared_ptr<FedChunks> fed; // EchoSessions record what they are fed here when set
    std::optional<TranscriptionError> prepareFailure; // when set, every preparation fails with it
    std::function<void()> beforePrepare; // runs on the preparing thread first; may wait
    SessionMaker sessions;
    QList<SpeechResult> fileResults; // what every whole-file recognition gives; set before it runs
    std::optional<TranscriptionError> fileFailure; // when set, every whole-file recognition fails with it
    FileAnswer thoroughResults; // the post-recording pass's answer per file; unset, it gives transcribeFile's
    mutable std::atomic<int> assetChecks { 0 };
    mutable std::atomic<int> prepared { 0 };

    // The locale of the latest preparation.
    QString preparedFor() const
    {
        std::lock_guard lock(m_mutex);
        return m_preparedFor;
    }

private:
    mutable std::mutex m_mutex;
    mutable QString m_preparedFor;
};

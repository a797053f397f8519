#include "PocketSphinxSession.h"

#include <pthread.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace speech::detail
{

PocketSphinxSession::PocketSphinxSession(std::unique_ptr<PocketSphinxDecoder> decoder)
    : m_decoder(std::move(decoder))
{ }

PocketSphinxSession::~PocketSphinxSession()
{
    m_stopping.store(true, std::memory_order_release);
    if (m_feed)
        m_feed->close();
    if (m_thread.joinable())
        m_thread.join();
}

Expected<void, TranscriptionError> PocketSphinxSession::start(
    std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd)
{
    if (!m_decoder || m_thread.joinable() || !input)
        return makeUnexpected(TranscriptionError::recognizer(QStringLiteral("The speech session cannot start again.")));
    m_feed = std::move(input);
    m_thread = std::thread([this, onResult = std::move(onResult), onEnd = std::move(onEnd)]() mutable {
        run(std::move(onResult), std::move(onEnd));
    });
    return {};
}

void PocketSphinxSession::run(ResultHandler onResult, EndHandler onEnd)
{
    pthread_setname_np(pthread_self(), "orvane-asr");
    std::unique_ptr<PocketSphinxDecoder> decoder = std::move(m_decoder);
    // Capture hands over buffers of a few milliseconds; decoding them in batches of 0.3 s keeps the thread from
    // waking for every one of them, and lets the models stay in the cache for a whole batch: at real-time pace
    // that takes a tenth off the recogniser's CPU time compared with 0.1 s batches, for at most 0.2 s more delay.
    constexpr std::size_t kBatchSamples = 4800;
    std::vector<std::int16_t> batch;
    batch.reserve(kBatchSamples * 2);
    double batchStart = 0;
    std::optional<QString> failure;
    const auto decodeBatch = [&] {
        if (batch.empty() || failure)
            return;
        // What is queued once the input has ended is all there is: its owner waits for these words.
        if (m_feed->isClosed())
            decoder->setFinishing();
        if (auto processed = decoder->process(batch, batchStart, true, onResult); !processed)
            failure = processed.error();
        batch.clear();
    };
    while (!failure && !m_stopping.load(std::memory_order_acquire)) {
        auto chunk = m_feed->waitForInput();
        if (!chunk)
            break;
        const double expectedStart = batchStart + static_cast<double>(batch.size()) / sampleRate();
        if (!batch.empty() && std::abs(chunk->startTime - expectedStart) > 0.5 / sampleRate())
            decodeBatch(); // not contiguous: the decoder keeps the new start time
        if (batch.empty())
            batchStart = chunk->startTime;
        batch.insert(batch.end(), chunk->samples.begin(), chunk->samples.end());
        if (batch.size() >= kBatchSamples)
            decodeBatch();
    }
    if (m_stopping.load(std::memory_order_acquire))
        return; // the owner is going away and wants nothing more
    decoder->setFinishing();
    decodeBatch();
    if (!failure) {
        if (auto finished = decoder->finish(onResult); !finished)
            failure = finished.error();
    }
    // The model is released here, off the owner's thread, before the end is reported.
    decoder.reset();
    onEnd(failure);
}

} // namespace speech::detail

#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "SampleRate.h"
#include "detail/PocketSphinxDecoder.h"
#include "speech/SpeechRecognizer.h"

namespace speech::detail
{

// A live session: one decoder on a thread of its own, draining the feed in order.
//
// Thread rule: start() and the destructor on the owner's thread; the handlers run on the decoder thread.
class PocketSphinxSession final : public SpeechRecognitionSession
{
public:
    explicit PocketSphinxSession(std::unique_ptr<PocketSphinxDecoder> decoder);
    ~PocketSphinxSession() override;

    int sampleRate() const override { return kStreamSampleRate; }
    Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd) override;

private:
    void run(ResultHandler onResult, EndHandler onEnd);

    std::unique_ptr<PocketSphinxDecoder> m_decoder; // handed to the decoder thread by start()
    std::shared_ptr<SpeechFeed> m_feed;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

} // namespace speech::detail

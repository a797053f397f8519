/*
 * Runs StreamingDiarizer on silence and on two alternating voices, and checks the chunks it
 * returns. Audio goes in through process(), which may return a chunk or nothing yet; the tests
 * that feed piecemeal skip the empty results and add up the rest. Those that process audio first
 * get a diarizer initialized with the loaded models.
 */
#include "StreamingDiarizer.h"

#include <gtest/gtest.h>

#include "SampleRate.h"
#include "Voices.h"

using namespace diarizer;

namespace
{

StreamingDiarizer readyDiarizer()
{
    StreamingDiarizer d;
    d.initialize(loadStreamingDiarizerModels().value());
    return d;
}

} // namespace

TEST(StreamingDiarizer, FrameDurationFollowsTheModelConfiguration)
{
    EXPECT_FLOAT_EQ(StreamingDiarizer().frameDurationSeconds(), 0.08f);
}

TEST(StreamingDiarizer, ChunkFrameIndicesRunOnAcrossChunksWhateverTheBufferSizes)
{
    StreamingDiarizer d = readyDiarizer();
    std::vector<float> silence(kStreamSampleRate * 5, 0.0f);
    std::int64_t expectedStart = 0;
    std::size_t offset = 0;
    // Uneven on purpose, from a single sample to 16000, so chunk borders cannot line up with the
    // calls; the sizes repeat until the input runs out.
    const std::size_t sizes[] = { 1, 333, 1600, 4096, 16000, 7 };
    int chunks = 0;
    for (int i = 0; offset < silence.size(); ++i) {
        const std::size_t n = std::min(sizes[i % 6], silence.size() - offset);
        auto result = d.process(std::span(silence).subspan(offset, n));
        offset += n;
        ASSERT_TRUE(result.hasValue());
        // No chunk is complete yet, which is not an error.
        if (!result.value())
            continue;
        const ChunkResult& chunk = *result.value();
        // Each chunk must start where the one before ended, without gap or overlap.
        EXPECT_EQ(chunk.startFrame, expectedStart);
        EXPECT_GT(chunk.frameCount, 0);
        // One probability for each of four slots per frame.
        EXPECT_EQ(chunk.probabilities.size(), std::size_t(chunk.frameCount) * 4);
        expectedStart += chunk.frameCount;
        ++chunks;
    }
    // 5 s hold 62 frames of 0.08 s; the last chunk waits for 0.4 s of lookahead, so at least 50 are reported.
    EXPECT_GE(expectedStart, 50);
    EXPECT_LE(expectedStart, 62);
    EXPECT_GT(chunks, 1);
}

TEST(StreamingDiarizer, SilenceActivatesNoSlot)
{
    StreamingDiarizer d = readyDiarizer();
    std::vector<float> silence(kStreamSampleRate * 3, 0.0f);
    auto result = d.process(silence);
    ASSERT_TRUE(result.hasValue());
    ASSERT_TRUE(result.value().has_value());
    // 0.5 is also the level above which the two-voice test counts a slot as active.
    for (float p : result.value()->probabilities)
        EXPECT_LE(p, 0.5f);
}

TEST(StreamingDiarizer, TwoVoicesTakeTwoSlots)
{
    SKIP_WITHOUT_ESPEAK();
    StreamingDiarizer d = readyDiarizer();
    std::vector<float> audio;
    // Each voice comes back for a second part, so one that took a new slot on its return could
    // push the count past two.
    for (int part = 0; part < 2; ++part) {
        for (bool high : { false, true }) {
            const auto& s = diarizertest::speech(high, part);
            audio.insert(audio.end(), s.begin(), s.end());
            audio.insert(audio.end(), 8000, 0.0f);
        }
    }
    // Trailing silence gives the last words the lookahead they need to be reported.
    audio.insert(audio.end(), kStreamSampleRate, 0.0f);
    std::vector<double> slotSeconds(4, 0.0);
    for (std::size_t offset = 0; offset < audio.size(); offset += 1600) {
        auto result = d.process(std::span(audio).subspan(offset, std::min<std::size_t>(1600, audio.size() - offset)));
        ASSERT_TRUE(result.hasValue());
        if (!result.value())
            continue;
        for (int f = 0; f < result.value()->frameCount; ++f)
            for (int k = 0; k < 4; ++k)
                slotSeconds[std::size_t(k)] += result.value()->probability(f, k) > 0.5f ? 0.08 : 0.0;
    }
    int used = 0;
    // Over 2 s is about 25 active frames of 0.08 s, so a brief flicker in another slot does not
    // count as a voice.
    for (double s : slotSeconds)
        used += s > 2.0 ? 1 : 0;
    EXPECT_EQ(used, 2);
}

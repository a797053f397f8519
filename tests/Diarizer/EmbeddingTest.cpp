/*
 * Checks the vector arithmetic on small hand-made vectors, then checks on synthesised speech that
 * the calibrated threshold separates two voices. For the speech test, voiceOf runs each recording
 * through one shared WindowedDiarizer and returns the embedding of its main speaker, and these
 * embeddings are compared in pairs.
 */
#include "Embedding.h"

#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "SampleRate.h"
#include "Voices.h"
#include "WindowedDiarizer.h"

using namespace diarizer;

namespace
{

std::vector<float> voiceOf(WindowedDiarizer& extractor, const std::vector<float>& samples)
{
    auto result = extractor.diarize(samples, kStreamSampleRate, 0.0);
    EXPECT_TRUE(result.hasValue());
    // EXPECT_TRUE records a failure but lets the function go on, so this return keeps the code
    // below from reading a missing result. The caller's size check then stops on the empty vector.
    if (!result.hasValue() || result->segments.empty())
        return {};
    std::map<std::string, double> spoken;
    for (const auto& s : result->segments)
        spoken[s.speakerId] += s.end - s.start;
    // If a recording was split between speakers, the one with the longest total time stands for
    // it: 1 s and 2 s under one identifier outweigh 2.5 s under another.
    auto best = std::max_element(spoken.begin(), spoken.end(), [](auto& a, auto& b) { return a.second < b.second; });
    return result->speakerDatabase->at(best->first);
}

} // namespace

TEST(Embedding, CosineAndNormalisationFollowTheMatcherRules)
{
    // Length does not matter: {2, 0} and {3, 0} give 6 / (2 * 3) = 1. Vectors of different sizes
    // or of zero length give 0, not an error or NaN.
    EXPECT_FLOAT_EQ(cosineSimilarity(std::vector<float> { 1, 0 }, std::vector<float> { 0, 1 }), 0.0f);
    EXPECT_FLOAT_EQ(cosineSimilarity(std::vector<float> { 2, 0 }, std::vector<float> { 3, 0 }), 1.0f);
    EXPECT_FLOAT_EQ(cosineSimilarity(std::vector<float> { 1, 0 }, std::vector<float> { 1, 0, 0 }), 0.0f);
    EXPECT_FLOAT_EQ(cosineSimilarity(std::vector<float> { 0, 0 }, std::vector<float> { 1, 0 }), 0.0f);
    EXPECT_EQ(l2Normalized(std::vector<float> { 0, 0 }), (std::vector<float> { 0, 0 }));
    const auto unit = l2Normalized(std::vector<float> { 3, 4 });
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
}

TEST(Embedding, SameVoiceMatchesAndDifferentVoicesDoNotAtTheDefaultThreshold)
{
    SKIP_WITHOUT_ESPEAK();
    WindowedDiarizer extractor;
    extractor.initialize(loadDiarizerModels().value());
    const auto lowA = voiceOf(extractor, diarizertest::speech(false, 0));
    const auto lowB = voiceOf(extractor, diarizertest::speech(false, 1));
    const auto highA = voiceOf(extractor, diarizertest::speech(true, 0));
    const auto highB = voiceOf(extractor, diarizertest::speech(true, 1));
    for (const auto* e : { &lowA, &lowB, &highA, &highB }) {
        ASSERT_EQ(e->size(), kEmbeddingLength);
        float norm = 0.0f;
        for (float v : *e)
            norm += v * v;
        EXPECT_NEAR(std::sqrt(norm), 1.0f, 1e-4f);
    }
    // A similarity equal to the threshold counts as the same voice, hence GE here and LT for
    // different voices.
    EXPECT_GE(cosineSimilarity(lowA, lowB), kCalibratedSimilarityThreshold);
    EXPECT_GE(cosineSimilarity(highA, highB), kCalibratedSimilarityThreshold);
    EXPECT_LT(cosineSimilarity(lowA, highA), kCalibratedSimilarityThreshold);
    EXPECT_LT(cosineSimilarity(lowB, highB), kCalibratedSimilarityThreshold);
}

#include "detail/Reclustering.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using diarizer::detail::HeardItem;
using diarizer::detail::kCepstra;
using diarizer::detail::reclusterHeard;
using diarizer::detail::ReclusterSettings;

constexpr int kDimension = 8;

// One chunk of voice `voice` (0, 1 or 2): its window vector near that voice's direction, 80 frames of cepstra
// around that voice's mean and a pitch of its own (120, 220 or 165 Hz), labelled `label`.
HeardItem item(int voice, int label, std::mt19937& random, bool withVector = true)
{
    std::normal_distribution<float> noise(0.0f, 0.15f);
    HeardItem heard;
    if (withVector) {
        heard.vector = Eigen::VectorXf::Zero(kDimension);
        heard.vector[voice] = 1.0f;
        for (int d = 0; d < kDimension; ++d)
            heard.vector[d] += noise(random);
    }
    std::normal_distribution<float> frame(0.0f, 1.0f);
    float cep[kCepstra];
    for (int f = 0; f < 80; ++f) {
        for (std::size_t c = 0; c < kCepstra; ++c)
            cep[c] = frame(random) + (c == std::size_t(voice) ? 3.0f : 0.0f);
        heard.stats.add(cep);
        heard.logF0.push_back(std::log(voice == 0 ? 120.0f : voice == 1 ? 220.0f : 165.0f));
    }
    heard.seconds = 0.8;
    heard.label = label;
    return heard;
}

// Turns of five chunks, voices in the given order; each chunk labelled as given (the label a live diarizer gave).
std::vector<HeardItem> turns(const std::vector<int>& voices, const std::vector<int>& labels, std::mt19937& random)
{
    std::vector<HeardItem> items;
    for (std::size_t t = 0; t < voices.size(); ++t) {
        for (int c = 0; c < 5; ++c)
            items.push_back(item(voices[t], labels[t], random));
    }
    return items;
}

std::vector<int> labelsOf(const std::vector<HeardItem>& items)
{
    std::vector<int> labels;
    for (const HeardItem& heard : items)
        labels.push_back(heard.label);
    return labels;
}

TEST(Reclustering, AMislabelledTurnTakesItsVoicesLabelAndTheShownLabelsStay)
{
    std::mt19937 random(3);
    // The second voice spoke under label 1 but its third turn was given label 0; the labels are not in voice order.
    std::vector<HeardItem> items = turns({ 0, 1, 0, 1, 0, 1 }, { 1, 0, 1, 0, 1, 1 }, random);
    const std::vector<int> labels = reclusterHeard(items, {});
    std::vector<int> expected;
    for (int label : { 1, 0, 1, 0, 1, 0 })
        expected.insert(expected.end(), 5, label);
    EXPECT_EQ(labels, expected);
}

TEST(Reclustering, ChunksWithoutAVectorFollowTheChunkBeforeThem)
{
    std::mt19937 random(5);
    std::vector<HeardItem> items = turns({ 0, 1, 0, 1 }, { 0, 1, 0, 1 }, random);
    items.insert(items.begin() + 5, item(1, 0, random, false)); // first chunk of voice 1's turn: too short
    items.insert(items.begin(), item(1, 1, random, false)); // before any vector: follows the first with one
    const std::vector<int> labels = reclusterHeard(items, {});
    EXPECT_EQ(labels[0], 0);
    EXPECT_EQ(labels[6], 0); // the chunk before it is voice 0's
    EXPECT_EQ(labels[7], 1);
}

TEST(Reclustering, TheSpeakerCountStaysWithinTheLabels)
{
    std::mt19937 random(7);
    const std::vector<HeardItem> items = turns({ 0, 1, 2, 0, 1, 2 }, { 0, 1, 2, 0, 1, 2 }, random);
    EXPECT_EQ(reclusterHeard(items, {}), labelsOf(items)) << "three voices, three labels: nothing changes";
    ReclusterSettings two;
    two.maxLabels = 2;
    for (int label : reclusterHeard(items, two))
        EXPECT_TRUE(label == 0 || label == 1);
}

TEST(Reclustering, TooFewVectorsChangeNothing)
{
    std::mt19937 random(11);
    EXPECT_TRUE(reclusterHeard({}, {}).empty());
    const std::vector<HeardItem> items { item(0, 2, random), item(1, 3, random, false) };
    EXPECT_EQ(reclusterHeard(items, {}), (std::vector<int> { 2, 3 }));
}

} // namespace

#include <limits>

#include <gtest/gtest.h>

#include "base/CosineSimilarity.h"
#include "voiceid/SpeakerProfile.h"
#include "voiceid/VoiceID.h"

namespace
{

struct CosineCase
{
    const char* name;
    QList<float> a;
    QList<float> b;
    float expected;
};

void PrintTo(const CosineCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr float kFloatInfinity = std::numeric_limits<float>::infinity();
constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

class CosineEdges : public testing::TestWithParam<CosineCase>
{ };

// The live speaker registry, the voice matcher and a stored speaker profile compare voices by the same rule.
TEST_P(CosineEdges, EveryCallerGivesTheSame)
{
    const CosineCase& c = GetParam();
    EXPECT_NEAR(cosineSimilarity(c.a, c.b), c.expected, 1e-6);
    EXPECT_EQ(VoiceID::cosineSimilarity(c.a, c.b), cosineSimilarity(c.a, c.b));
    const SpeakerProfile profile(QStringLiteral("spk-1"), QStringLiteral("Ann"), c.a, 1, {}, {});
    EXPECT_EQ(profile.cosineSimilarity(c.b), cosineSimilarity(c.a, c.b));
}

INSTANTIATE_TEST_SUITE_P(Vectors, CosineEdges,
    testing::Values(CosineCase { "Same", { 0.3f, -0.4f, 1.2f }, { 0.3f, -0.4f, 1.2f }, 1.0f },
        CosineCase { "SameDirectionOtherLength", { 2, 0 }, { 3, 0 }, 1.0f },
        CosineCase { "Opposite", { 1, 1 }, { -1, -1 }, -1.0f }, CosineCase { "Orthogonal", { 1, 0 }, { 0, 2 }, 0.0f },
        CosineCase { "Ordinary", { 1, 0 }, { 0.6f, 0.8f }, 0.6f },
        CosineCase { "ZeroVectorMatchesNothing", { 0, 0 }, { 1, 0 }, 0.0f },
        CosineCase { "TwoZeroVectors", { 0, 0 }, { 0, 0 }, 0.0f },
        // |a| |b| = 1e-8: no voice is that quiet, so two such vectors are noise, not one speaker.
        CosineCase { "TinyNorms", { 1e-4f, 0 }, { 1e-4f, 0 }, 0.0f },
        // The bound is on the product of the lengths: a small vector still has a direction against a real one.
        CosineCase { "OneSmallOneUnit", { 1e-4f, 0 }, { 1, 0 }, 1.0f }, CosineCase { "Empty", {}, {}, 0.0f },
        CosineCase { "OtherLengths", { 1, 0 }, { 1, 0, 0 }, 0.0f },
        CosineCase { "HoldsAnInfinity", { kFloatInfinity, 0 }, { 1, 0 }, 0.0f },
        CosineCase { "HoldsNaN", { kFloatNaN, 1 }, { 1, 1 }, 0.0f }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

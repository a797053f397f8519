#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EnrolledNaming.h"

namespace
{

struct NamingCase
{
    const char* name;
    std::vector<std::vector<float>> similarity; // speaker by voice
    std::vector<int> eligible;
    std::vector<int> expected;
};

class NamesByCohort : public testing::TestWithParam<NamingCase>
{ };

TEST_P(NamesByCohort, Table)
{
    const NamingCase& c = GetParam();
    EXPECT_EQ(diarizer::namesByCohort(c.similarity, c.eligible, 0.05f), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamesByCohort,
    testing::Values(NamingCase { "NoSpeakers", {}, {}, {} },
        NamingCase { "ALoneSpeakerNeedsOnlyToBeEligible", { { 0.91f } }, { 0 }, { 0 } },
        NamingCase { "ALoneSpeakerBelowTheThresholdIsNot", { { 0.91f } }, { -1 }, { -1 } },
        NamingCase { "TheBestByTheMargin", { { 0.80f }, { 0.96f }, { 0.90f } }, { -1, 0, 0 }, { -1, 0, -1 } },
        NamingCase { "JustUnderTheMarginNamesNobody", { { 0.94f }, { 0.90f } }, { 0, 0 }, { -1, -1 } },
        NamingCase { "LevelSpeakersNameNobody", { { 0.93f }, { 0.93f } }, { 0, 0 }, { -1, -1 } },
        // The voice's best speaker is below the threshold: the next one, however near, is not named instead.
        NamingCase { "TheBestMustBeEligible", { { 0.99f }, { 0.92f } }, { -1, 0 }, { -1, -1 } },
        // Speaker 0 is most like both voices, but only its own best voice may name it.
        NamingCase { "ASpeakerTakesOnlyItsBestVoice", { { 0.95f, 0.93f }, { 0.20f, 0.60f } }, { 0, 1 }, { 0, -1 } },
        NamingCase { "TwoVoicesTwoSpeakers", { { 0.95f, 0.10f }, { 0.20f, 0.97f } }, { 0, 1 }, { 0, 1 } },
        NamingCase { "MismatchedRowsNameNobody", { { 0.95f, 0.10f }, { 0.97f } }, { 0, 0 }, { -1, -1 } },
        NamingCase { "MismatchedEligibilityNamesNobody", { { 0.95f } }, {}, { -1 } }),
    [](const testing::TestParamInfo<NamingCase>& info) { return std::string(info.param.name); });

} // namespace

/*
 * Checks how a default name for a new speaker is picked from the names already taken. The stream
 * gives the prefix, the highest number found on that stream is counted on from, and a table of
 * taken names covers the forms that count and those that do not. A last test passes a StreamType
 * in place of the text.
 */
#include "transcript/NewSpeakerLabel.h"

#include <gtest/gtest.h>

namespace
{

struct LabelCase
{
    const char* name;
    const char* stream;
    std::vector<const char*> taken;
    const char* expected;
};

class NewSpeakerLabelCases : public testing::TestWithParam<LabelCase>
{ };

// The names go into a QSet, which has no order, so a result cannot depend on the order in which
// the table lists them.
TEST_P(NewSpeakerLabelCases, CountsOnFromTheStreamsHighestNumber)
{
    const LabelCase& c = GetParam();
    QSet<QString> taken;
    for (const char* name : c.taken)
        taken.insert(QString::fromUtf8(name));
    EXPECT_EQ(NewSpeakerLabel::forStream(QString::fromUtf8(c.stream), taken), QString::fromUtf8(c.expected));
}

// With "Remote-Speaker4" and "Remote-2" the highest number is 4 and the plain form wins, giving
// "Remote-5". The twenty-digit number is ignored, so counting goes on from 3. In the row after it,
// 999999999999 counts but its successor is already taken, so the label steps past it to
// 1000000000001.
INSTANTIATE_TEST_SUITE_P(Labels, NewSpeakerLabelCases,
    testing::Values(LabelCase { "NobodyYet", "Remote", {}, "Remote-1" },
        LabelCase { "AfterTwo", "Remote", { "Remote-1", "Remote-2" }, "Remote-3" },
        LabelCase { "AGapIsNotRefilled", "Remote", { "Remote-5", "Remote-1" }, "Remote-6" },
        LabelCase { "TheOtherStreamDoesNotCount", "Remote", { "Local-7", "Remote-1" }, "Remote-2" },
        LabelCase { "StreamingForm", "Local", { "Local-Speaker1", "Local-Speaker2", "Ann" }, "Local-Speaker3" },
        LabelCase {
            "MixedFormsTakeThePlainOneAndTheHighestOfBoth", "Remote", { "Remote-Speaker4", "Remote-2" }, "Remote-5" },
        LabelCase { "NamesWithoutANumberDoNotCount", "Remote",
            { "Ann", "Remote-B", "Speaker-?", "Remote-2x", "Remote-", "Remote--3", "Remote-+4", "Remote-Unknown" },
            "Remote-1" },
        LabelCase { "LeadingZeros", "Local", { "Local-07" }, "Local-8" },
        LabelCase {
            "AnAbsurdNumberIsNotCountedOn", "Remote", { "Remote-99999999999999999999", "Remote-3" }, "Remote-4" },
        LabelCase { "ANumberNotCountedIsSteppedPast", "Remote", { "Remote-999999999999", "Remote-1000000000000" },
            "Remote-1000000000001" },
        LabelCase { "NoStream", "", { "Speaker-?", "Speaker-2" }, "Speaker-3" },
        LabelCase { "AStreamNameOfAnotherFile", "Studio", { "Studio-1" }, "Studio-2" }),
    [](const testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

TEST(NewSpeakerLabel, TheStreamTypeGivesItsRawValue)
{
    EXPECT_EQ(
        NewSpeakerLabel::forStream(StreamType::Meeting, { QStringLiteral("Remote-1") }), QStringLiteral("Remote-2"));
    EXPECT_EQ(NewSpeakerLabel::forStream(StreamType::Mic, {}), QStringLiteral("Local-1"));
}

} // namespace

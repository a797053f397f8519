/*
 * Runs a table of second counts through DurationText::minutesSeconds twice, with its default
 * minutes and with Minutes::TwoDigits, so each row pins both spellings of one duration.
 */
#include <limits>

#include <gtest/gtest.h>

#include "base/DurationText.h"

namespace
{

using DurationText::Minutes;

struct DurationCase
{
    const char* name;
    double seconds;
    const char* asNeeded;
    const char* twoDigits;
};

// googletest finds this by argument-dependent lookup and prints the row's name in a failure.
void PrintTo(const DurationCase& c, std::ostream* out)
{
    *out << c.name;
}

class Durations : public testing::TestWithParam<DurationCase>
{ };

TEST_P(Durations, Table)
{
    const DurationCase& c = GetParam();
    EXPECT_EQ(DurationText::minutesSeconds(c.seconds), QString::fromLatin1(c.asNeeded));
    EXPECT_EQ(DurationText::minutesSeconds(c.seconds, Minutes::TwoDigits), QString::fromLatin1(c.twoDigits));
}

constexpr double kInfiniteSeconds = std::numeric_limits<double>::infinity();

// Minutes never roll over into hours: 4500 s is 75 * 60, so 75:00. The huge row stops at
// 2147483647, the largest 32-bit int: 35791394 * 60 + 7. Negative and non-finite input gives zero.
INSTANTIATE_TEST_SUITE_P(Seconds, Durations,
    testing::Values(DurationCase { "Zero", 0, "0:00", "00:00" }, DurationCase { "UnderAMinute", 7, "0:07", "00:07" },
        DurationCase { "FractionsAreCutNotRounded", 59.99, "0:59", "00:59" },
        DurationCase { "OneMinute", 60, "1:00", "01:00" }, DurationCase { "Minutes", 605.5, "10:05", "10:05" },
        DurationCase { "PastAnHourMinutesCountOn", 4500, "75:00", "75:00" },
        DurationCase { "PastAHundredMinutes", 6001, "100:01", "100:01" },
        DurationCase { "Negative", -5, "0:00", "00:00" }, DurationCase { "NotANumber", std::nan(""), "0:00", "00:00" },
        DurationCase { "Infinite", kInfiniteSeconds, "0:00", "00:00" },
        DurationCase { "HugeIsTheLargestCount", 1e300, "35791394:07", "35791394:07" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

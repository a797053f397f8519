#include "Require.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock-matchers.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace
{

using testing::HasSubstr;
using testing::TestPartResult;

// CI as one case sets it, put back afterwards (CI itself runs these tests with CI=true).
class CiVariable
{
public:
    explicit CiVariable(const char* value)
    {
        if (const char* before = std::getenv("CI"))
            m_before = before;
        set(value);
    }
    ~CiVariable() { set(m_before ? m_before->c_str() : nullptr); }

private:
    static void set(const char* value)
    {
        if (value)
            ::setenv("CI", value, 1);
        else
            ::unsetenv("CI");
    }
    std::optional<std::string> m_before;
};

bool g_reached = false;

void needsTheFrobnicator(bool available)
{
    ORVANE_REQUIRE(available, "the frobnicator (" << 42 << ")");
    g_reached = true;
}

struct RequireCase
{
    const char* name;
    const char* ci; // nullptr: not set
    bool available;
    std::optional<TestPartResult::Type> result; // what the test is told; none: it goes on
};

// A missing requirement stops the test, naming what is missing: a skip on a developer's machine, a failure under
// CI=true. The results are intercepted, so this test itself neither skips nor fails.
TEST(Require, AMissingRequirementSkipsLocallyAndFailsUnderCI)
{
    const RequireCase cases[] = {
        { "AvailableLocally", nullptr, true, std::nullopt },
        { "AvailableUnderCI", "true", true, std::nullopt },
        { "MissingLocally", nullptr, false, TestPartResult::kSkip },
        { "MissingWithCIEmpty", "", false, TestPartResult::kSkip },
        { "MissingWithCIFalse", "false", false, TestPartResult::kSkip },
        { "MissingUnderCI", "true", false, TestPartResult::kFatalFailure },
        { "MissingUnderCIUpperCase", "TRUE", false, TestPartResult::kFatalFailure },
        { "MissingUnderCIOne", "1", false, TestPartResult::kFatalFailure },
    };
    for (const RequireCase& row : cases) {
        SCOPED_TRACE(row.name);
        testing::TestPartResultArray results;
        g_reached = false;
        {
            const CiVariable ci(row.ci);
            const testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            needsTheFrobnicator(row.available);
        }
        EXPECT_EQ(g_reached, !row.result.has_value());
        if (!row.result) {
            EXPECT_EQ(results.size(), 0);
            continue;
        }
        ASSERT_EQ(results.size(), 1);
        const TestPartResult& result = results.GetTestPartResult(0);
        EXPECT_EQ(result.type(), *row.result);
        EXPECT_THAT(result.message(), HasSubstr("needs the frobnicator (42)"));
        if (*row.result == TestPartResult::kFatalFailure) {
            EXPECT_THAT(result.message(), HasSubstr("CI=true"));
        }
    }
}

} // namespace

#pragma once

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

// ORVANE_REQUIRE(available, what): the one way a test says it needs a tool, a server or a model the machine may
// lack (Xvfb, xdotool, espeak-ng and sox, a private PulseAudio daemon, the speech model). While `available` holds
// the test goes on. Otherwise it stops there, and `what` names what is missing:
//   - on a developer's machine the test is skipped;
//   - under CI=true (CI sets it) the test fails: scripts/setup installs all of these there, so a missing one means
//     the environment broke, and a skip would let the test stop running while the run stays green.
// `what` may chain `<<`: ORVANE_REQUIRE(started, "a private PulseAudio daemon: " << reason). Like GTEST_SKIP it
// returns, so it goes in a function returning void: a test body or SetUp.
// A skip that no environment can change (running as the superuser, which ignores folder permissions) is a plain
// GTEST_SKIP, and so is a test that belongs to another run of the same binary.
#define ORVANE_REQUIRE(available, what)                                                                                \
    switch (0)                                                                                                         \
    case 0:                                                                                                            \
    default:                                                                                                           \
        if (available) {                                                                                               \
        } else if (::testsupport::missingRequirementFails())                                                           \
            GTEST_FAIL() << "needs " << what << " (a failure, not a skip, under CI=true)";                             \
        else                                                                                                           \
            GTEST_SKIP() << "needs " << what

namespace testsupport
{

/// Whether ORVANE_REQUIRE fails instead of skipping: CI is "true" (or "1") in the environment.
inline bool missingRequirementFails()
{
    const char* ci = std::getenv("CI");
    if (ci == nullptr)
        return false;
    const std::string_view value(ci);
    return value == "true" || value == "TRUE" || value == "True" || value == "1";
}

} // namespace testsupport

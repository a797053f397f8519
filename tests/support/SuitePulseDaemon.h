#pragma once

#include <memory>

#include <QString>

#include "PulseAudioDaemon.h"

// A private PulseAudio daemon for a whole test suite, over the suite's own fixture (Base): started before the
// suite's first test and stopped after its last. A fixture's SetUp begins with
// ORVANE_REQUIRE(s_skipReason.isEmpty(), ...) (Require.h), so that a daemon that would not start skips each test,
// or fails it under CI=true.
template <typename Base> class SuitePulseDaemon : public Base
{
protected:
    static void SetUpTestSuite()
    {
        s_daemon = std::make_unique<testsupport::PulseAudioDaemon>();
        if (!s_daemon->start())
            s_skipReason = s_daemon->errorText();
    }
    static void TearDownTestSuite() { s_daemon.reset(); }

    static inline std::unique_ptr<testsupport::PulseAudioDaemon> s_daemon;
    static inline QString s_skipReason; // why the daemon did not start
};

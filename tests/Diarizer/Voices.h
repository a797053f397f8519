/*
 * Supplies test speech on demand: a caller picks one of two voices and one of three sentences, and
 * speech() synthesizes and trims that clip on first use, then returns the cached samples.
 */
#pragma once

#include <vector>

#include "Require.h"
#include "SpeechSynth.h"

// Two clearly different voices of espeak-ng and the speech used by several diarizer tests, made once per run.
namespace diarizertest
{

inline testspeech::Voice lowVoice()
{
    return { testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 };
}
inline testspeech::Voice highVoice()
{
    return { testspeech::Voice::Engine::Espeak, "en-gb-x-rp+f2", 170, 75 };
}

// part must be 0, 1 or 2. An empty slot marks a clip not made yet, so a result without samples is
// synthesized again on the next call.
inline const std::vector<float>& speech(bool high, int part)
{
    static const char* const kTexts[] = {
        "We tested the new build on three machines and every recording opened without trouble.",
        "The quarterly numbers came in higher than expected, mostly because of the new contracts.",
        "Please keep the notes in the shared folder so that everybody can find them later.",
    };
    static std::vector<float> cache[2][3];
    std::vector<float>& slot = cache[high ? 1 : 0][part];
    if (slot.empty())
        slot = testspeech::trimSilence(testspeech::synthesize(high ? highVoice() : lowVoice(), kTexts[part]));
    return slot;
}

#define SKIP_WITHOUT_ESPEAK()                                                                                          \
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)")

} // namespace diarizertest

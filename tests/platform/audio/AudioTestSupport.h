#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include <QList>

#include "PulseAudioDaemon.h"

// One private daemon for the whole test executable: started before the first test, stopped after the last.
class PulseAudioTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        daemon() = std::make_unique<testsupport::PulseAudioDaemon>();
        if (!daemon()->start())
            FAIL() << qPrintable(daemon()->errorText());
    }
    static void TearDownTestSuite() { daemon().reset(); }
    static std::unique_ptr<testsupport::PulseAudioDaemon>& daemon()
    {
        static std::unique_ptr<testsupport::PulseAudioDaemon> instance;
        return instance;
    }
};

/// Interleaved stereo: `leadIn` seconds of silence, then a sine of `hz` for `seconds` (left at amplitude
/// `left`, right at `right`), then `tail` seconds of silence.
inline std::vector<float> stereoTone(
    int rate, double hz, double seconds, float left, float right, double leadIn = 0, double tail = 0)
{
    const size_t silentHead = size_t(leadIn * rate);
    const size_t toneFrames = size_t(seconds * rate);
    std::vector<float> samples((silentHead + toneFrames + size_t(tail * rate)) * 2, 0.0f);
    for (size_t i = 0; i < toneFrames; ++i) {
        const float v = float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        samples[(silentHead + i) * 2] = left * v;
        samples[(silentHead + i) * 2 + 1] = right * v;
    }
    return samples;
}

struct ToneMeasure
{
    qsizetype first = -1; // first sample above the threshold
    qsizetype last = -1;
    int crossings = 0; // zero crossings between first and last
    float peak = 0;
};

inline ToneMeasure measureTone(const QList<float>& samples, float threshold = 0.05f)
{
    ToneMeasure m;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            if (m.first < 0)
                m.first = i;
            m.last = i;
        }
        m.peak = std::max(m.peak, std::abs(samples[i]));
    }
    for (qsizetype i = m.first + 1; m.first >= 0 && i <= m.last; ++i)
        m.crossings += (samples[i - 1] < 0) != (samples[i] < 0);
    return m;
}

#include "detail/CaptureDrain.h"

#include <numeric>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "SampleRate.h"
#include "Wait.h"

using audio::detail::CaptureDrain;
using testsupport::waitUntil;

namespace
{

QList<float> samplesOf(const std::vector<AudioBuffer>& buffers)
{
    QList<float> out;
    for (const AudioBuffer& buffer : buffers)
        out.append(buffer.floatSamples());
    return out;
}

} // namespace

// The drain thread falls a whole ring behind: what the producer could not put in comes out as zeros exactly
// where it was lost, one overflow gives one warning with its length, and nothing after it moves.
TEST(CaptureDrainTest, LostSamplesBecomeZerosInTheirPlace)
{
    LogCapture log({ QStringLiteral("orvane.Audio") });
    CaptureDrain drain({ kStreamSampleRate, 1, SampleFormat::Float32 }, 8, [] {});
    drain.start();
    std::vector<float> ramp(20);
    std::iota(ramp.begin(), ramp.end(), 1.0f);

    drain.setHeld(true);
    drain.produce(ramp.data(), 6); // fits
    drain.produce(ramp.data() + 6, 6); // two fit, four are lost
    drain.produce(ramp.data() + 12, 4); // the ring is still full: the same overflow
    drain.setHeld(false);
    QList<float> out;
    ASSERT_TRUE(waitUntil([&] {
        out.append(samplesOf(drain.takeBuffers()));
        return out.size() >= 8;
    }));
    drain.produce(ramp.data() + 16, 4); // there is room again
    drain.stop();
    out.append(samplesOf(drain.takeBuffers()));

    QList<float> expected;
    for (int i = 1; i <= 8; ++i)
        expected.append(float(i));
    for (int i = 0; i < 8; ++i)
        expected.append(0.0f);
    for (int i = 17; i <= 20; ++i)
        expected.append(float(i));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(drain.samplesLost(), 8);
    const QStringList warnings = log.matching(QStringLiteral("Capture overflow"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(u"8 frames")) << qPrintable(warnings[0]);
}

// A loss still open when the capture closes is put back too: the stream ends as long as the time it covered.
TEST(CaptureDrainTest, LossOpenAtTheEndIsPutBack)
{
    LogCapture log({ QStringLiteral("orvane.Audio") });
    CaptureDrain drain({ kStreamSampleRate, 2, SampleFormat::Float32 }, 8, [] {});
    drain.start();
    const std::vector<float> frames(12, 0.5f);
    drain.setHeld(true);
    drain.produce(frames.data(), 12); // four frames fit, two are lost
    drain.stop();
    const QList<float> out = samplesOf(drain.takeBuffers());
    ASSERT_EQ(out.size(), 12);
    EXPECT_EQ(out.mid(0, 8), QList<float>(8, 0.5f));
    EXPECT_EQ(out.mid(8), QList<float>(4, 0.0f));
    EXPECT_EQ(log.matching(QStringLiteral("Capture overflow")).size(), 1);
}

/*
 * Checks the conversion of meeting audio to 16 kHz mono float, from plain pass-through to
 * resampling across a whole stream. Sine buffers go into one converter call by call, and the
 * pieces that come back are counted or joined. A converter keeps resampler state between calls, so
 * a call may return less than its input is worth, and flush() gives the rest once the input has
 * ended. Length checks therefore need the tail, while tests without resampling can compare a
 * single result directly.
 */
#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "SampleRate.h"
#include "audio/MeetingAudioConverter.h"

namespace
{

// Samples are interleaved: channel 0 carries the sine and each further channel its inverse at half
// the level, so a downmix gives a different amplitude from either channel alone. The offset counts
// frames already produced, which lets consecutive buffers continue one wave without a phase jump.
AudioBuffer tone(double rate, int channels, qsizetype frames, qsizetype offset = 0, double hz = 440)
{
    QList<float> samples(frames * channels);
    for (qsizetype i = 0; i < frames; ++i) {
        const float v = float(0.5 * std::sin(2 * std::numbers::pi * hz * double(i + offset) / rate));
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = c == 0 ? v : -v * 0.5f;
    }
    return AudioBuffer({ rate, channels, SampleFormat::Float32 }, samples);
}

} // namespace

TEST(MeetingAudioConverter, TargetFormatPassesThroughWithoutCopy)
{
    MeetingAudioConverter converter;
    const AudioBuffer buffer = tone(kStreamSampleRate, 1, 1600);
    const auto out = converter.convertTo16kMono(buffer);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->frameLength(), 1600);
    // Equal data pointers show that the samples are shared, which comparing values could not. Both
    // sides are read through constData(), which does not detach the list.
    EXPECT_EQ(out->floatSamples().constData(), buffer.floatSamples().constData());
    // Nothing was resampled, so no tail is held back.
    EXPECT_FALSE(converter.flush());
}

TEST(MeetingAudioConverter, StereoIsAveragedAndIntegersScaled)
{
    MeetingAudioConverter converter;
    const AudioBuffer stereo({ kStreamSampleRate, 2, SampleFormat::Float32 }, QList<float> { 0.5f, -0.1f, 1.0f, 1.0f });
    const auto out = converter.convertTo16kMono(stereo);
    ASSERT_TRUE(out);
    // Each frame becomes the mean of its channels: (0.5 - 0.1) / 2 = 0.2 and (1 + 1) / 2 = 1.
    EXPECT_EQ(out->floatSamples(), (QList<float> { 0.2f, 1.0f }));

    const AudioBuffer ints({ kStreamSampleRate, 1, SampleFormat::Int16 }, QList<qint16> { 16384, -32768 });
    // Integers are divided by 32768, so 16384 gives 0.5 and the lowest value, -32768, exactly -1.
    EXPECT_EQ(converter.convertTo16kMono(ints)->floatSamples(), (QList<float> { 0.5f, -1.0f }));
    EXPECT_TRUE(MeetingAudioConverter::toFloatArray(ints).isEmpty());
    EXPECT_TRUE(MeetingAudioConverter::toFloatArray(AudioBuffer({ kStreamSampleRate, 1 }, QList<float> {})).isEmpty());
    // Unlike the conversion, toFloatArray does not mix: it takes the first channel of each frame,
    // and for integer samples, as above, it returns an empty list.
    EXPECT_EQ(MeetingAudioConverter::toFloatArray(stereo), (QList<float> { 0.5f, 1.0f }));
}

TEST(MeetingAudioConverter, PcmBufferNeedsWholeFrames)
{
    const float data[3] = { 0.1f, 0.2f, 0.3f };
    const AudioFormat stereo { 48000, 2, SampleFormat::Float32 };
    // A stereo float frame takes 8 bytes, so 4 bytes hold no whole frame and no buffer results.
    EXPECT_FALSE(MeetingAudioConverter::pcmBuffer(data, 4, stereo));
    EXPECT_FALSE(MeetingAudioConverter::pcmBuffer(nullptr, 12, stereo));
    // 12 bytes are one frame and a half; the odd third sample is dropped.
    const auto buffer = MeetingAudioConverter::pcmBuffer(data, 12, stereo);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameLength(), 1);
    EXPECT_EQ(buffer->floatSamples(), (QList<float> { 0.1f, 0.2f }));
}

// One resampler for the whole stream: an hour of 512-frame 44.1 kHz buffers gives 16000 samples a second, where
// converting each buffer alone (185 samples, rounded down from 185.76) would lose about 14 s.
TEST(MeetingAudioConverter, LongRunSampleCountIsExact)
{
    MeetingAudioConverter converter;
    constexpr qsizetype kFrames = 512;
    // The integer division gives 310078 buffers, slightly less than an hour, so the expected count
    // below is worked out from the frames really sent.
    constexpr qint64 kBuffers = 3600LL * 44100 / kFrames;
    const AudioBuffer block = tone(44100, 1, kFrames);
    qint64 produced = 0;
    qint64 afterOneSecond = -1;
    for (qint64 i = 0; i < kBuffers; ++i) {
        if (auto out = converter.convertTo16kMono(block))
            produced += out->frameLength();
        // Index 86 is the 87th buffer: 44544 frames have gone in by then, worth about 16161 output
        // samples.
        if (i == 44100 / kFrames)
            afterOneSecond = produced;
    }
    // The tail must be counted too, or the total falls short by what the filter still holds.
    if (auto tail = converter.flush())
        produced += tail->frameLength();
    const double expected = double(kBuffers * kFrames) * kStreamSampleRate / 44100.0;
    EXPECT_NEAR(double(produced), expected, 2.0);
    // Live output keeps pace too: the resampler holds back only its filter length.
    EXPECT_GT(afterOneSecond, kStreamSampleRate - 1000);
}

TEST(MeetingAudioConverter, ResampledToneKeepsItsFrequency)
{
    MeetingAudioConverter converter;
    QList<float> out;
    for (int i = 0; i < 100; ++i) {
        // 100 buffers of 480 frames make one second at 48 kHz. Passing i * 480 as offset keeps the
        // tone continuous; a jump at a buffer edge could add crossings or change the peak.
        if (auto b = converter.convertTo16kMono(tone(48000, 2, 480, i * 480, 1000)))
            out.append(MeetingAudioConverter::toFloatArray(*b));
    }
    out.append(converter.flush()->floatSamples());
    ASSERT_EQ(out.size(), kStreamSampleRate);
    int crossings = 0;
    for (qsizetype i = 1; i < out.size(); ++i)
        crossings += (out[i - 1] < 0) != (out[i] < 0);
    // 1000 Hz for one second: 2000 zero crossings; amplitude is the mean of 0.5 and -0.25: 0.125.
    EXPECT_NEAR(crossings, 2000, 4);
    float peak = 0;
    // The first and last 1000 samples are left out, since the filter meets silence or missing
    // input at the ends of the stream.
    for (qsizetype i = 1000; i < 15000; ++i)
        peak = std::max(peak, std::abs(out[i]));
    EXPECT_NEAR(peak, 0.125f, 0.01f);
}

TEST(MeetingAudioConverter, RateChangeKeepsTheOldTailBeforeTheNewAudio)
{
    MeetingAudioConverter converter;
    qsizetype total = 0;
    for (int i = 0; i < 10; ++i) {
        if (auto b = converter.convertTo16kMono(tone(48000, 1, 4800)))
            total += b->frameLength();
    }
    // This buffer needs no resampling itself, but the change of rate ends the old stream, so the
    // call also returns the old resampler's tail. 48000 frames at 48 kHz give 16000 samples, and
    // 1600 more pass through, without a flush() here.
    if (auto b = converter.convertTo16kMono(tone(kStreamSampleRate, 1, 1600)))
        total += b->frameLength();
    EXPECT_EQ(total, kStreamSampleRate + 1600);
}

namespace
{

struct NonFiniteCase
{
    const char* name;
    AudioFormat format;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const NonFiniteCase& row, std::ostream* os)
{
    *os << row.name;
}

class NonFiniteInput : public testing::TestWithParam<NonFiniteCase>
{ };

// Everything a converter gives for a stream of ten 100 ms buffers, its tail included.
QList<float> convertedStream(const AudioFormat& format, const QList<float>& interleaved)
{
    MeetingAudioConverter converter;
    QList<float> out;
    // The rate is divided before multiplying by the channels, so each step covers whole frames:
    // 4800 * 2 = 9600 samples for 48 kHz stereo.
    const qsizetype step = qsizetype(format.sampleRate / 10) * format.channels;
    for (qsizetype at = 0; at < interleaved.size(); at += step) {
        if (auto b = converter.convertTo16kMono(AudioBuffer(format, interleaved.mid(at, step))))
            out.append(b->floatSamples());
    }
    if (auto tail = converter.flush())
        out.append(tail->floatSamples());
    return out;
}

} // namespace

// A sample that is not a number is silence: it neither reaches the output nor spreads through the resampler's
// filter, whatever the input format.
TEST_P(NonFiniteInput, IsTakenAsZero)
{
    const AudioFormat& format = GetParam().format;
    const AudioBuffer source = tone(format.sampleRate, format.channels, qsizetype(format.sampleRate));
    QList<float> spoiled = source.floatSamples();
    QList<float> silenced = spoiled;
    // Stepping by multiples of the channel count keeps the three bad samples in one channel, two
    // frames apart, with good samples between them. In 48 kHz stereo they sit at 48003, 48007 and
    // 48011, all in the second channel.
    const qsizetype at = spoiled.size() / 2 + 3;
    spoiled[at] = std::numeric_limits<float>::quiet_NaN();
    spoiled[at + 2 * format.channels] = std::numeric_limits<float>::infinity();
    spoiled[at + 4 * format.channels] = -std::numeric_limits<float>::infinity();
    for (const int k : { 0, 2, 4 })
        silenced[at + k * format.channels] = 0.0f;

    const QList<float> expected = convertedStream(format, silenced);
    // One second gives 16000 samples in each format; the check also keeps two empty results from
    // passing as equal.
    ASSERT_EQ(expected.size(), kStreamSampleRate);
    // The lists must match exactly. A NaN in the output would fail as well, because NaN equals
    // nothing, not even itself.
    EXPECT_EQ(convertedStream(format, spoiled), expected);
}

// The rows cover pass-through, downmix alone, downmix with resampling, and resampling alone. Their
// names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, NonFiniteInput,
    testing::Values(NonFiniteCase { "AlreadyTheTargetFormat", { kStreamSampleRate, 1, SampleFormat::Float32 } },
        NonFiniteCase { "Stereo16k", { kStreamSampleRate, 2, SampleFormat::Float32 } },
        NonFiniteCase { "Stereo48k", { 48000, 2, SampleFormat::Float32 } },
        NonFiniteCase { "Mono44k", { 44100, 1, SampleFormat::Float32 } }),
    [](const testing::TestParamInfo<NonFiniteCase>& info) { return std::string(info.param.name); });

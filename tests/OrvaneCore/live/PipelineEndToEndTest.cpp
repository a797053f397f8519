/*
 * Sends two synthesised voices through a microphone and a meeting pipeline that share one
 * MergeEngine, and checks the words and the speaker label of each stream in both diarization
 * modes. Both pipelines are prewarmed, then activated, then fed at the same time from two threads.
 * After the threads are joined the pipelines are stopped, and the merge engine is flushed last,
 * before its segments are read.
 */
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "NoVoices.h"
#include "PocketSphinxRecognizer.h"
#include "Require.h"
#include "SampleRate.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "base/Clock.h"
#include "live/MergeEngine.h"
#include "live/RealtimePipeline.h"
#include "speech/RealtimeTranscriptionManager.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

// Quiet room noise (deterministic): the recogniser's silence detector needs some floor to measure.
void appendNoise(std::vector<float>& samples, double seconds)
{
    // The seed depends on the length so far, so each run gives the same noise while stretches
    // added at different lengths start differently. The unsigned arithmetic wraps at 32 bits by
    // definition.
    std::uint32_t state = 777u + std::uint32_t(samples.size());
    for (std::size_t i = 0; i < std::size_t(seconds * kStreamSampleRate); ++i) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly and give a value from 0 to just under 1, so the
        // sample lies between -0.002 and 0.002.
        samples.push_back((float(state >> 8) / 16777216.0f - 0.5f) * 0.004f);
    }
}

// Feeds a stream as its capture would, in 20 ms buffers: the microphone at 16 kHz mono, the meeting audio at
// 48 kHz stereo.
void capture(RealtimePipeline& pipeline, const std::vector<float>& samples, bool asMeetingDevice)
{
    // 320 samples are 20 ms at 16 kHz. The last buffer may be shorter: 1000 samples go out as 320,
    // 320, 320 and 40. Nothing sleeps between buffers, so the audio arrives faster than a real
    // capture would deliver it.
    for (std::size_t at = 0; at < samples.size(); at += 320) {
        const std::size_t n = std::min<std::size_t>(320, samples.size() - at);
        if (!asMeetingDevice) {
            pipeline.processBuffer(
                AudioBuffer(AudioFormat {},
                    QList<float>(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + n))),
                0.0);
            continue;
        }
        QList<float> frames;
        // A full buffer becomes 320 * 6 = 1920 values, that is 960 stereo frames or again 20 ms at
        // 48 kHz.
        frames.reserve(qsizetype(n) * 6);
        for (std::size_t i = at; i < at + n; ++i)
            for (int copy = 0; copy < 6; ++copy) // three frames of two channels per input sample
                frames.append(samples[i]);
        pipeline.processBuffer(AudioBuffer(AudioFormat { 48000, 2, SampleFormat::Float32 }, std::move(frames)), 0.0);
    }
}

} // namespace

class LiveSpeechEngine : public testing::TestWithParam<DiarizationMode>
{ };

TEST_P(LiveSpeechEngine, TwoStreamsOfATwoVoiceConversationBecomeATranscriptWithTwoSpeakers)
{
    const DiarizationMode mode = GetParam();
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const QString localWords = QStringLiteral("open the red door");
    const QString remoteWords = QStringLiteral("close the blue window");
    const testspeech::Voice low { testspeech::Voice::Engine::Espeak, "en-us+m3", 140, 30 };
    const testspeech::Voice high { testspeech::Voice::Engine::Espeak, "en-us+f3", 150, 80 };
    // Trimmed so that the pauses are set by the noise added below and not by the synthesiser.
    const auto localSpeech = testspeech::trimSilence(testspeech::synthesize(low, localWords.toStdString()));
    const auto remoteSpeech = testspeech::trimSilence(testspeech::synthesize(high, remoteWords.toStdString()));
    ASSERT_FALSE(localSpeech.empty());
    ASSERT_FALSE(remoteSpeech.empty());

    // The microphone's speaker talks first; the meeting's answers after a pause.
    std::vector<float> local;
    std::vector<float> remote;
    appendNoise(local, 1.0);
    local.insert(local.end(), localSpeech.begin(), localSpeech.end());
    // The meeting stays quiet for the whole microphone part plus 0.7 s. If the local speech lasts
    // 1.5 s, local is 2.5 s long and the remote speech begins at 3.2 s.
    appendNoise(remote, double(local.size()) / kStreamSampleRate + 0.7);
    remote.insert(remote.end(), remoteSpeech.begin(), remoteSpeech.end());
    appendNoise(remote, 1.0);
    // The windowed mode diarizes 10 s at a time: both streams run past the first window.
    if (mode == DiarizationMode::Windowed && remote.size() < 170000)
        appendNoise(remote, double(170000 - remote.size()) / kStreamSampleRate);
    // Makes both streams equally long. remote is the longer one by construction, so the unsigned
    // difference cannot wrap. In the windowed mode 170000 samples are 10.625 s, just past the
    // first window.
    appendNoise(local, double(remote.size() - local.size()) / kStreamSampleRate);

    NoVoices voices;
    MergeEngine merge(Clock::system(), voices);
    merge.reset({ .mode = mode });
    PocketSphinxRecognizer::Options options;
    // Restricts the recogniser to three sentences, so the words can be compared exactly; the third
    // is not spoken.
    options.grammar = QStringLiteral("#JSGF V1.0;\ngrammar sentences;\n"
                                     "public <sentence> = open the red door | close the blue window | turn on the "
                                     "kitchen light;\n");
    const PocketSphinxRecognizer recognizer(options);
    // The pipelines are declared after the services listed here and are therefore destroyed before
    // them.
    const RealtimePipeline::Services services { recognizer, merge, merge, voices, nullptr };
    auto mic = RealtimePipeline::createMic(mode, services);
    auto meeting = RealtimePipeline::createMeeting(mode, services);

    const auto micReady = mic->prewarm();
    const auto meetingReady = meeting->prewarm();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return micReady.isFinished() && meetingReady.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(micReady.result().hasValue());
    ASSERT_TRUE(meetingReady.result().hasValue());
    mic->activate();
    meeting->activate();
    // Checked before the threads start, so that a missing feed fails here and not later as missing
    // words.
    ASSERT_TRUE(mic->transcriptionManager().feedHandle());
    ASSERT_TRUE(meeting->transcriptionManager().feedHandle());

    std::thread micCapture([&] { capture(*mic, local, false); });
    std::thread meetingCapture([&] { capture(*meeting, remote, true); });
    // Both threads must have delivered their last buffer before stop() is called.
    micCapture.join();
    meetingCapture.join();

    const auto micStopped = mic->stop();
    const auto meetingStopped = meeting->stop();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return micStopped.isFinished() && meetingStopped.isFinished(); }, std::chrono::seconds(30)));
    merge.stopTimers();
    // Comes after both pipelines have stopped, so that segments arriving last are included too.
    // The loop below expects only final ones.
    merge.flushUnattributed();

    std::map<StreamType, std::set<QString>> speakers;
    std::map<StreamType, QStringList> words;
    for (const TaggedSegment& segment : merge.mergedSegments()) {
        EXPECT_TRUE(segment.isFinal);
        speakers[segment.stream].insert(segment.speaker);
        words[segment.stream].append(segment.text);
    }
    // Exactly one label for each stream. A stream without segments gives an empty set and fails
    // here, before begin() is dereferenced below.
    ASSERT_EQ(speakers[StreamType::Mic].size(), 1u);
    ASSERT_EQ(speakers[StreamType::Meeting].size(), 1u);
    // Only the start of the label is compared; what follows it is left open, and the windowed mode
    // has the shorter fixed part.
    const QString localLabel
        = mode == DiarizationMode::Streaming ? QStringLiteral("Local-Speaker") : QStringLiteral("Local-");
    const QString remoteLabel
        = mode == DiarizationMode::Streaming ? QStringLiteral("Remote-Speaker") : QStringLiteral("Remote-");
    EXPECT_TRUE(speakers[StreamType::Mic].begin()->startsWith(localLabel))
        << speakers[StreamType::Mic].begin()->toStdString();
    EXPECT_TRUE(speakers[StreamType::Meeting].begin()->startsWith(remoteLabel))
        << speakers[StreamType::Meeting].begin()->toStdString();
    // A sentence may arrive in several segments: "open the" and "red door" join to the expected
    // text, and simplified() removes surplus spaces.
    EXPECT_EQ(words[StreamType::Mic].join(u' ').simplified(), localWords);
    EXPECT_EQ(words[StreamType::Meeting].join(u' ').simplified(), remoteWords);
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveSpeechEngine,
    testing::Values(DiarizationMode::Streaming, DiarizationMode::Windowed),
    [](const testing::TestParamInfo<DiarizationMode>& info) { return rawValue(info.param).toStdString(); });

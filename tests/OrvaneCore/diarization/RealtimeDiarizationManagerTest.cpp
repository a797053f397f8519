#include "diarization/RealtimeDiarizationManager.h"

#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "RecordingMergeEngine.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/DiarizationWindows.h"
#include "diarization/detail/WindowedWorker.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

using diarizer::ChunkResult;

// Probabilities of one chunk, all 0 but the given runs of one slot.
ChunkResult chunkWith(
    int frames, std::int64_t startFrame, int slot, std::initializer_list<std::pair<int, int>> runs, float level = 0.9f)
{
    ChunkResult chunk;
    chunk.frameCount = frames;
    chunk.startFrame = startFrame;
    chunk.probabilities.assign(std::size_t(frames) * 4, 0.0f);
    for (auto [from, to] : runs)
        for (int f = from; f < to; ++f)
            chunk.probabilities[std::size_t(f) * 4 + std::size_t(slot)] = level;
    return chunk;
}

QList<TaggedSegment> segmentsOf(const ChunkResult& chunk, StreamType stream = StreamType::Mic)
{
    return RealtimeDiarizationManager::streamingSegments(chunk, stream, 0.08f, {});
}

TEST(RealtimeDiarizationManager, FramesAboveOneHalfForAtLeastFourFramesBecomeTurns)
{
    // Exactly 0.5 is silence; 0.5001 is speech.
    EXPECT_TRUE(segmentsOf(chunkWith(10, 0, 0, { { 0, 10 } }, 0.5f)).isEmpty());
    ASSERT_EQ(segmentsOf(chunkWith(10, 0, 0, { { 0, 10 } }, 0.5001f)).size(), 1);
    // Three frames (0.24 s) are too short; four (0.32 s) make a turn.
    EXPECT_TRUE(segmentsOf(chunkWith(10, 0, 1, { { 2, 5 } })).isEmpty());
    const auto four = segmentsOf(chunkWith(10, 0, 1, { { 2, 6 } }));
    ASSERT_EQ(four.size(), 1);
    EXPECT_NEAR(four[0].start, 0.16, 1e-6);
    EXPECT_NEAR(four[0].end, 0.48, 1e-6);
    EXPECT_EQ(four[0].speaker, QStringLiteral("Local-Speaker2"));
    EXPECT_TRUE(four[0].isFinal);
    EXPECT_TRUE(four[0].text.isEmpty());
    EXPECT_TRUE(four[0].embedding.isEmpty());

    // Frame indices count from the stream's first frame; a run still on at the chunk's end ends there.
    const auto late = segmentsOf(chunkWith(10, 100, 3, { { 0, 10 } }), StreamType::Meeting);
    ASSERT_EQ(late.size(), 1);
    EXPECT_NEAR(late[0].start, 8.0, 1e-5);
    EXPECT_NEAR(late[0].end, 8.8, 1e-5);
    EXPECT_EQ(late[0].speaker, QStringLiteral("Remote-Speaker4"));
    EXPECT_EQ(late[0].stream, StreamType::Meeting);

    EXPECT_TRUE(segmentsOf(ChunkResult {}).isEmpty());
}

TEST(RealtimeDiarizationManager, TurnsOfAChunkAreSortedByStartAndCarryTheirSlotsEmbedding)
{
    ChunkResult chunk = chunkWith(20, 0, 2, { { 0, 5 }, { 12, 20 } });
    for (int f = 6; f < 11; ++f)
        chunk.probabilities[std::size_t(f) * 4] = 0.8f;
    const std::map<int, QList<float>> embeddings { { 2, { 0.5f, 0.25f } } };
    const auto turns = RealtimeDiarizationManager::streamingSegments(chunk, StreamType::Mic, 0.08f, embeddings);
    ASSERT_EQ(turns.size(), 3);
    EXPECT_EQ(turns[0].speaker, QStringLiteral("Local-Speaker3"));
    EXPECT_EQ(turns[1].speaker, QStringLiteral("Local-Speaker1"));
    EXPECT_EQ(turns[2].speaker, QStringLiteral("Local-Speaker3"));
    EXPECT_EQ(turns[0].embedding, embeddings.at(2));
    EXPECT_TRUE(turns[1].embedding.isEmpty());
    EXPECT_NE(turns[0].id, turns[2].id);
}

TEST(RealtimeDiarizationManager, SpansAreWidenedToTenSecondsNotBeforeZero)
{
    struct Case
    {
        double start, end, slotFrom, slotTo, embeddingFrom, embeddingTo;
    };
    const Case cases[] = {
        { 2.0, 6.0, 0.0, 10.0, 0.0, 10.0 },
        { 20.0, 24.0, 17.0, 27.0, 14.0, 24.0 },
        { 20.0, 35.0, 20.0, 35.0, 20.0, 35.0 },
        { 12.0, 14.0, 8.0, 18.0, 4.0, 14.0 },
        { 3.0, 5.0, 0.0, 10.0, 0.0, 10.0 },
    };
    for (const Case& c : cases) {
        const auto slot = RealtimeDiarizationManager::slotIdentificationSpan(c.start, c.end);
        const auto embedding = RealtimeDiarizationManager::embeddingSpan(c.start, c.end);
        EXPECT_DOUBLE_EQ(slot.first, c.slotFrom) << c.start;
        EXPECT_DOUBLE_EQ(slot.second, c.slotTo) << c.start;
        EXPECT_DOUBLE_EQ(embedding.first, c.embeddingFrom) << c.start;
        EXPECT_DOUBLE_EQ(embedding.second, c.embeddingTo) << c.start;
    }
}

TEST(DiarizationRingBuffer, KeepsTheLastSixtySeconds)
{
    DiarizationRingBuffer ring;
    std::vector<float> second(16000);
    for (int s = 0; s < 61; ++s) {
        std::fill(second.begin(), second.end(), float(s));
        ring.append(second);
    }
    EXPECT_EQ(ring.size(), DiarizationRingBuffer::maxRingBufferSamples);
    EXPECT_EQ(ring.startOffset(), 16000);
    EXPECT_FALSE(ring.samples(0.5, 5.0));
    EXPECT_FALSE(ring.samples(3.0, 3.0));
    EXPECT_FALSE(ring.samples(60.0, 61.5));
    const auto held = ring.samples(1.0, 61.0);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->size(), 960000u);
    EXPECT_EQ(held->front(), 1.0f);
    EXPECT_EQ(held->back(), 60.0f);
    const auto part = ring.samples(30.5, 31.25);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->size(), 12000u);
    EXPECT_EQ(part->front(), 30.0f);
    EXPECT_EQ(part->back(), 31.0f);

    // Long past the capacity, the last 60 s are still what it holds, to the sample.
    for (int s = 61; s < 150; ++s) {
        std::fill(second.begin(), second.end(), float(s));
        ring.append(second);
        ASSERT_EQ(ring.startOffset(), std::int64_t(s - 59) * 16000) << s;
        ASSERT_EQ(ring.size(), DiarizationRingBuffer::maxRingBufferSamples);
    }
    EXPECT_FALSE(ring.samples(89.99, 91.0));
    const auto oldest = ring.samples(90.0, 150.0);
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->size(), 960000u);
    EXPECT_EQ(oldest->front(), 90.0f);
    EXPECT_EQ(oldest->back(), 149.0f);
    EXPECT_FALSE(ring.samples(149.0, 150.01));
}

class FakeVoices final : public VoiceMatcher
{
public:
    bool hasEnrolledVoices() const override { return enrolled || !voices.isEmpty(); }
    VoiceMatch bestMatch(const QList<float>& embedding) const override
    {
        ++questions;
        return { std::nullopt, embedding.isEmpty() ? -1.0f : 0.1f };
    }
    QList<EnrolledVoice> allVoices() const override { return voices; }
    bool enrolled = false;
    QList<EnrolledVoice> voices;
    mutable std::atomic<int> questions { 0 };
};

// Two espeak-ng voices taking turns, `rounds` turns each, made once for the whole run.
const std::vector<float>& conversation(int rounds = 2)
{
    static std::map<int, std::vector<float>> made;
    if (made.count(rounds))
        return made[rounds];
    made[rounds] = [rounds] {
        const testspeech::Voice low { testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 };
        const testspeech::Voice high { testspeech::Voice::Engine::Espeak, "en-gb-x-rp+f2", 170, 75 };
        const char* const texts[] = {
            "We tested the new build on three machines and every recording opened without trouble.",
            "The quarterly numbers came in higher than expected, mostly because of the new contracts.",
            "Please keep the notes in the shared folder so that everybody can find them later.",
        };
        std::vector<float> all;
        for (int part = 0; part < rounds; ++part) {
            for (const testspeech::Voice* voice : { &low, &high }) {
                const auto speech = testspeech::trimSilence(testspeech::synthesize(*voice, texts[part]));
                if (speech.empty())
                    return std::vector<float>();
                all.insert(all.end(), speech.begin(), speech.end());
                all.insert(all.end(), 8000, 0.0f);
            }
        }
        all.insert(all.end(), 16000, 0.0f);
        return all;
    }();
    return made[rounds];
}

// The turns the engine gives for the audio fed straight to a diarizer in the same buffers, the reference for the
// manager's.
QList<TaggedSegment> referenceTurns(const std::vector<float>& audio, std::size_t buffer = 1600)
{
    diarizer::StreamingDiarizer direct;
    direct.initialize(diarizer::loadStreamingDiarizerModels().value());
    QList<TaggedSegment> turns;
    for (std::size_t at = 0; at < audio.size(); at += buffer) {
        auto result = direct.process(std::span(audio).subspan(at, std::min(buffer, audio.size() - at)));
        if (result && result.value())
            turns += RealtimeDiarizationManager::streamingSegments(*result.value(), StreamType::Mic, 0.08f, {});
    }
    return turns;
}

class LiveDiarization : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
        ASSERT_FALSE(conversation().empty());
    }

    // The bound only catches a hang: the sanitizer build on two loaded cores takes well over 10 s to diarize the
    // conversation.
    static constexpr std::chrono::seconds kWorkBound { 120 };

    template <typename T> static T resultOf(const QFuture<T>& future)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, kWorkBound));
        return future.result();
    }
    static void finish(const QFuture<void>& future)
    {
        EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, kWorkBound));
    }
    void prewarmAndActivate()
    {
        ASSERT_TRUE(resultOf(manager.prewarm()).hasValue());
        manager.activate();
    }
    // Feeds the audio from a capture thread of its own, in buffers of 100 ms.
    void feedFromAnotherThread(const std::vector<float>& audio, std::size_t buffer = 1600)
    {
        feed(manager, audio, buffer);
    }
    static void feed(RealtimeDiarizationManager& target, const std::vector<float>& audio, std::size_t buffer = 1600)
    {
        std::thread feeder([&] {
            for (std::size_t at = 0; at < audio.size(); at += buffer) {
                const std::size_t n = std::min(buffer, audio.size() - at);
                target.processBuffer(std::span(audio).subspan(at, n), double(at) / 16000.0);
            }
        });
        feeder.join();
    }

    RecordingMergeEngine merge;
    FakeVoices voices;
    RealtimeDiarizationManager manager { StreamType::Mic, DiarizationMode::Streaming, merge, voices };
};

TEST_F(LiveDiarization, TwoVoicesGiveTurnsOfTwoSlotsOnTheGuiThreadInStreamOrder)
{
    const std::vector<float>& audio = conversation();
    prewarmAndActivate();
    feedFromAnotherThread(audio, 160); // about a thousand buffers (10 ms each)
    finish(manager.deactivate());

    const QList<TaggedSegment> expected = referenceTurns(audio, 160);
    ASSERT_EQ(merge.turns.size(), expected.size());
    std::set<QString> labels;
    double talk[4] = {};
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const TaggedSegment& turn = merge.turns[i];
        // Any buffer out of order or missing would change what the streaming diarizer reports.
        EXPECT_EQ(turn.speaker, expected[i].speaker) << i;
        EXPECT_DOUBLE_EQ(turn.start, expected[i].start) << i;
        EXPECT_DOUBLE_EQ(turn.end, expected[i].end) << i;
        if (i > 0) {
            EXPECT_GE(turn.start, merge.turns[i - 1].start) << i;
        }
        labels.insert(turn.speaker);
        talk[turn.speaker.back().digitValue() - 1] += turn.duration();
    }
    EXPECT_FALSE(merge.calledOffTheGuiThread);
    int speaking = 0;
    for (double seconds : talk)
        speaking += seconds > 2.0 ? 1 : 0;
    EXPECT_EQ(speaking, 2) << talk[0] << " " << talk[1] << " " << talk[2] << " " << talk[3];
    EXPECT_GE(manager.queueHighWaterMark(), 1);
    EXPECT_LE(manager.queueHighWaterMark(), std::int64_t(audio.size() / 160 + 1));
}

TEST_F(LiveDiarization, BuffersOutsideAnActivationLeaveNoTrace)
{
    const std::vector<float>& audio = conversation();
    ASSERT_TRUE(resultOf(manager.prewarm()).hasValue());
    feedFromAnotherThread(audio); // before activation
    manager.activate();
    finish(manager.deactivate());
    EXPECT_TRUE(merge.turns.isEmpty());
    EXPECT_EQ(manager.queueHighWaterMark(), 0);

    feedFromAnotherThread(audio); // after deactivation
    finish(manager.deactivate());
    EXPECT_TRUE(merge.turns.isEmpty());
}

TEST_F(LiveDiarization, StopProcessesEveryBufferFedBeforeIt)
{
    const std::vector<float>& audio = conversation();
    prewarmAndActivate();
    // Fed from the GUI thread in one burst: the worker falls behind, and the queue holds the rest meanwhile.
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        manager.processBuffer(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)), 0.0);
    const QFuture<void> stopped = manager.deactivate();
    EXPECT_FALSE(stopped.isFinished()); // nothing waited: the stop finishes later, on the event loop
    finish(stopped);
    EXPECT_EQ(merge.turns.size(), referenceTurns(audio).size());
    EXPECT_GE(manager.queueHighWaterMark(), 1);

    // Without a diarizer after the stop, a new activation ignores its buffers.
    manager.activate();
    feedFromAnotherThread(audio);
    const qsizetype before = merge.turns.size();
    finish(manager.deactivate());
    EXPECT_EQ(merge.turns.size(), before);
}

TEST_F(LiveDiarization, EnrolledVoicesIdentifyEachSpeakingSlotOnce)
{
    voices.enrolled = true;
    const std::vector<float>& audio = conversation(3);
    ASSERT_FALSE(audio.empty());
    prewarmAndActivate();
    const std::size_t cut = audio.size() * 6 / 10;
    const std::vector<float> first(audio.begin(), audio.begin() + std::ptrdiff_t(cut));
    const std::vector<float> rest(audio.begin() + std::ptrdiff_t(cut), audio.end());
    const auto isVoiceSample = [](const TaggedSegment& turn) { return turn.start == 0.0 && turn.end == 0.0; };
    feedFromAnotherThread(first);
    // A slot is identified once its speech reaches 3 s and the ring buffer covers its span.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return std::any_of(merge.turns.begin(), merge.turns.end(), isVoiceSample); }, kWorkBound));
    const qsizetype identifiedAt = merge.turns.size();
    const QString known = std::find_if(merge.turns.begin(), merge.turns.end(), isVoiceSample)->speaker;
    // While active, the merge engine's question about a span of the stream is answered from the ring buffer.
    EXPECT_EQ(resultOf(manager.extractEmbedding(2.0, 4.0)).size(), qsizetype(diarizer::kEmbeddingLength));
    feedFromAnotherThread(rest);
    finish(manager.deactivate());

    std::map<QString, int> samples;
    for (const TaggedSegment& turn : merge.turns) {
        if (isVoiceSample(turn)) {
            EXPECT_FALSE(turn.embedding.isEmpty());
            ++samples[turn.speaker];
        }
    }
    EXPECT_GE(samples.size(), 2u);
    for (const auto& [label, count] : samples) {
        EXPECT_EQ(count, 1) << label.toStdString();
    }
    EXPECT_EQ(voices.questions.load(), int(samples.size()));
    // Later turns of an identified slot carry its embedding.
    bool carried = false;
    for (qsizetype i = identifiedAt; i < merge.turns.size(); ++i)
        carried = carried
            || (merge.turns[i].speaker == known && !isVoiceSample(merge.turns[i])
                && !merge.turns[i].embedding.isEmpty());
    EXPECT_TRUE(carried) << known.toStdString();

    // Everything was released with the stop: no span is held any more.
    EXPECT_TRUE(resultOf(manager.extractEmbedding(1.0, 3.0)).isEmpty());
}

// The streaming diarizer refuses a buffer holding a sample that is not a number; the ring buffer must not have
// taken it either, or every slot's voice would be looked for a buffer's length away from where it was heard.
TEST_F(LiveDiarization, ABufferTheDiarizerRefusesIsNotInTheRingBufferEither)
{
    voices.enrolled = true;
    const std::vector<float>& audio = conversation(3);
    ASSERT_FALSE(audio.empty());
    const std::vector<float> first(audio.begin(), audio.begin() + 16000);
    const std::vector<float> rest(audio.begin() + 16000, audio.end());
    std::vector<float> refused(1600, 0.1f);
    refused[800] = std::numeric_limits<float>::quiet_NaN();

    RecordingMergeEngine referenceMerge;
    RealtimeDiarizationManager reference { StreamType::Mic, DiarizationMode::Streaming, referenceMerge, voices };
    for (RealtimeDiarizationManager* target : { &reference, &manager }) {
        ASSERT_TRUE(resultOf(target->prewarm()).hasValue());
        target->activate();
        feed(*target, first);
        if (target == &manager)
            feed(*target, refused);
        feed(*target, rest);
        finish(target->deactivate());
    }

    const auto isVoiceSample = [](const TaggedSegment& turn) { return turn.start == 0.0 && turn.end == 0.0; };
    const auto split = [&](const QList<TaggedSegment>& all) {
        QList<TaggedSegment> turns;
        std::map<QString, QList<float>> heardVoices;
        for (const TaggedSegment& turn : all) {
            if (isVoiceSample(turn))
                heardVoices[turn.speaker] = turn.embedding;
            else
                turns.append(turn);
        }
        return std::pair { turns, heardVoices };
    };
    const auto [expectedTurns, expectedVoices] = split(referenceMerge.turns);
    const auto [turns, heardVoices] = split(merge.turns);
    ASSERT_EQ(turns.size(), expectedTurns.size());
    for (qsizetype i = 0; i < expectedTurns.size(); ++i) {
        EXPECT_EQ(turns[i].speaker, expectedTurns[i].speaker) << i;
        EXPECT_DOUBLE_EQ(turns[i].start, expectedTurns[i].start) << i;
        EXPECT_DOUBLE_EQ(turns[i].end, expectedTurns[i].end) << i;
    }
    ASSERT_GE(expectedVoices.size(), 2u);
    EXPECT_EQ(heardVoices, expectedVoices);
}

class WindowedDiarization : public LiveDiarization
{
protected:
    RealtimeDiarizationManager windowed { StreamType::Meeting, DiarizationMode::Windowed, merge, voices };
};

TEST_F(WindowedDiarization, TwoVoicesGiveOneBatchPerWindowWithEachStretchHandedOverOnce)
{
    const std::vector<float>& audio = conversation(3);
    ASSERT_TRUE(resultOf(windowed.prewarm()).hasValue());
    windowed.activate();
    feed(windowed, audio);
    finish(windowed.deactivate());

    const qsizetype windows
        = (qsizetype(audio.size()) - DiarizationWindows::windowLength) / DiarizationWindows::windowStep + 1;
    ASSERT_FALSE(merge.batchSizes.isEmpty());
    EXPECT_LE(merge.batchSizes.size(), windows);
    EXPECT_FALSE(merge.calledOffTheGuiThread);
    std::map<QString, double> talk;
    std::map<QString, double> lastEnd;
    for (const TaggedSegment& segment : merge.turns) {
        EXPECT_TRUE(segment.speaker.startsWith(QLatin1String("Remote-"))) << segment.speaker.toStdString();
        EXPECT_LT(segment.start, segment.end);
        EXPECT_TRUE(segment.isFinal);
        EXPECT_EQ(segment.embedding.size(), qsizetype(diarizer::kEmbeddingLength));
        // The 5 s two windows share went out once: a speaker's segments never cover a stretch twice.
        EXPECT_GE(segment.start, lastEnd[segment.speaker] - 1e-6) << segment.speaker.toStdString();
        lastEnd[segment.speaker] = std::max(lastEnd[segment.speaker], segment.end);
        talk[segment.speaker] += segment.duration();
    }
    int speaking = 0;
    for (const auto& [label, seconds] : talk)
        speaking += seconds > 4.0 ? 1 : 0;
    EXPECT_EQ(speaking, 2);

    // Without voices enrolled the extractor is still loaded in this mode; after the stop nothing is held.
    EXPECT_TRUE(resultOf(windowed.extractEmbedding(2.0, 4.0)).isEmpty());
}

TEST_F(WindowedDiarization, AnEnrolledVoiceIsLabelledWithItsUserIdentifier)
{
    // The first speaker's voice, enrolled from the first 10 s of the conversation.
    const std::vector<float>& audio = conversation(3);
    diarizer::WindowedDiarizer enrolment;
    enrolment.initialize(diarizer::loadDiarizerModels().value());
    const std::vector<float> clip(audio.begin(), audio.begin() + 16000 * 4);
    const auto enrolled = enrolment.diarize(clip, 16000, 0.0);
    ASSERT_TRUE(enrolled && enrolled.value().speakerDatabase && !enrolled.value().speakerDatabase->empty());
    const std::vector<float>& vector = enrolled.value().speakerDatabase->begin()->second;
    voices.voices = { EnrolledVoice { QStringLiteral("alice"), QList<float>(vector.begin(), vector.end()) } };

    ASSERT_TRUE(resultOf(windowed.prewarm()).hasValue());
    windowed.activate();
    feed(windowed, audio);
    // While active, any span of the last 60 s gives a voice.
    EXPECT_EQ(resultOf(windowed.extractEmbedding(12.0, 14.0)).size(), qsizetype(diarizer::kEmbeddingLength));
    finish(windowed.deactivate());

    std::map<QString, double> talk;
    for (const TaggedSegment& segment : merge.turns)
        talk[segment.speaker] += segment.duration();
    ASSERT_TRUE(talk.count(QStringLiteral("alice")));
    EXPECT_GT(talk[QStringLiteral("alice")], 4.0);
    double others = 0; // the second voice stays a speaker of the stream
    for (const auto& [label, seconds] : talk) {
        EXPECT_TRUE(label == QLatin1String("alice") || label.startsWith(QLatin1String("Remote-")))
            << label.toStdString();
        others = std::max(others, label == QLatin1String("alice") ? 0.0 : seconds);
    }
    EXPECT_GT(others, 4.0);
}

TEST(DiarizationWindows, WindowArithmetic)
{
    DiarizationWindows windows;
    windows.reset();
    std::vector<double> starts;
    const auto diarize = [&](std::span<const float> window, double start) -> std::optional<QList<TaggedSegment>> {
        EXPECT_EQ(qsizetype(window.size()), DiarizationWindows::windowLength);
        starts.push_back(start);
        return QList<TaggedSegment> {};
    };
    const auto handOver = [](QList<TaggedSegment>) { ADD_FAILURE() << "an empty window hands nothing over"; };

    windows.append(std::vector<float>(159999), 2.5, diarize, handOver);
    EXPECT_TRUE(starts.empty());
    windows.append(std::vector<float>(1), 99.0, diarize, handOver); // a later start time is not consulted
    EXPECT_EQ(starts, std::vector<double>({ 2.5 }));
    EXPECT_EQ(windows.bufferedSamples(), 80000);
    EXPECT_DOUBLE_EQ(windows.bufferStartTime(), 7.5);

    // One buffer that brings the buffer to 400,000 samples runs four windows.
    starts.clear();
    windows.reset();
    windows.append(std::vector<float>(400000), 0.0, diarize, handOver);
    EXPECT_EQ(starts, std::vector<double>({ 0.0, 5.0, 10.0, 15.0 }));
    EXPECT_EQ(windows.bufferedSamples(), 80000);
    EXPECT_DOUBLE_EQ(windows.bufferStartTime(), 20.0);

    // The end of a recording drops what no window has passed; the time base stays until the next one starts.
    windows.clear();
    EXPECT_EQ(windows.bufferedSamples(), 0);
    EXPECT_DOUBLE_EQ(windows.bufferStartTime(), 20.0);
}

TEST(DiarizationWindows, OverlapsAreHandedOverOnceAndAFailedWindowLosesNothingOfItsSuccessor)
{
    const auto segment = [](const char* speaker, double start, double end) {
        TaggedSegment s;
        s.speaker = QString::fromLatin1(speaker);
        s.start = start;
        s.end = end;
        return s;
    };
    // What the diarizer reports for the windows starting at 0, 5 (fails), 10 and 15 s.
    std::map<double, std::optional<QList<TaggedSegment>>> reports {
        { 0.0, QList<TaggedSegment> { segment("A", 0.5, 4.0), segment("B", 6.0, 10.0) } },
        { 5.0, std::nullopt },
        { 10.0, QList<TaggedSegment> { segment("B", 10.0, 12.0), segment("A", 13.0, 20.0) } },
        { 15.0, QList<TaggedSegment> { segment("A", 15.0, 19.5), segment("A", 19.0, 19.0), segment("B", 19.8, 24.0) } },
    };
    QList<QList<TaggedSegment>> batches;
    DiarizationWindows windows;
    windows.reset();
    windows.append(
        std::vector<float>(400000), 0.0, [&](std::span<const float>, double start) { return reports.at(start); },
        [&](QList<TaggedSegment> batch) { batches.append(batch); });

    ASSERT_EQ(batches.size(), 3);
    const auto spans = [](const QList<TaggedSegment>& batch) {
        std::vector<std::tuple<std::string, double, double>> out;
        for (const TaggedSegment& s : batch)
            out.emplace_back(s.speaker.toStdString(), s.start, s.end);
        return out;
    };
    using Span = std::tuple<std::string, double, double>;
    EXPECT_EQ(spans(batches[0]), (std::vector<Span> { { "A", 0.5, 4.0 }, { "B", 6.0, 10.0 } }));
    // After the failed window the boundary is still the end of the first one.
    EXPECT_EQ(spans(batches[1]), (std::vector<Span> { { "B", 10.0, 12.0 }, { "A", 13.0, 20.0 } }));
    // Cut at 20 s, where the window before ended; what lies wholly before it, or is empty, goes nowhere.
    EXPECT_EQ(spans(batches[2]), (std::vector<Span> { { "B", 20.0, 24.0 } }));
}

TEST(RealtimeDiarizationManagerWindowed, ResultSegmentsBecomeTaggedSegments)
{
    diarizer::DiarizationResult result;
    result.segments = {
        { "1", 1.0f, 2.5f, {} },
        { "alice", 3.0f, 4.0f, {} },
        { "2", 5.0f, 5.0f, {} }, // empty: dropped
        { "2", 6.0f, 5.5f, {} }, // backwards: dropped
        { "3", 7.0f, 8.0f, {} },
    };
    std::map<std::string, diarizer::KnownSpeaker> known;
    known["1"].currentEmbedding = { 1.0f, 0.0f };
    known["3"].currentEmbedding = {};
    const QStringList enrolled { QStringLiteral("bob"), QStringLiteral("alice") };

    // Without a speaker database in the result, the speaker manager's embeddings fill it.
    QList<TaggedSegment> segments
        = RealtimeDiarizationManager::taggedSegments(result, StreamType::Meeting, known, enrolled, 10.0);
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[0].speaker, QStringLiteral("Remote-1"));
    EXPECT_DOUBLE_EQ(segments[0].start, 11.0);
    EXPECT_DOUBLE_EQ(segments[0].end, 12.5);
    EXPECT_EQ(segments[0].embedding, QList<float>({ 1.0f, 0.0f }));
    EXPECT_EQ(segments[1].speaker, QStringLiteral("alice"));
    EXPECT_TRUE(segments[1].embedding.isEmpty());
    EXPECT_EQ(segments[2].speaker, QStringLiteral("Remote-3"));
    EXPECT_TRUE(segments[2].embedding.isEmpty());
    for (const TaggedSegment& s : segments) {
        EXPECT_TRUE(s.isFinal);
        EXPECT_TRUE(s.text.isEmpty());
        EXPECT_EQ(s.stream, StreamType::Meeting);
    }
    EXPECT_NE(segments[0].id, segments[2].id);

    // The result's own database wins over the speaker manager's.
    result.speakerDatabase = diarizer::SpeakerDatabase { { "3", { 0.0f, 1.0f } } };
    segments = RealtimeDiarizationManager::taggedSegments(result, StreamType::Mic, known, {}, 0.0);
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments[1].speaker, QStringLiteral("Local-alice"));
    EXPECT_TRUE(segments[0].embedding.isEmpty());
    EXPECT_EQ(segments[2].embedding, QList<float>({ 0.0f, 1.0f }));
}

// A revision names its speaker as the window's segments do, so turns revised onto an enrolled voice join that
// voice's own label rather than a stream label of the same identifier.
TEST(RealtimeDiarizationManagerWindowed, RevisionsTakeTheLabelsOfSegments)
{
    diarizer::DiarizationResult result;
    result.revisions = { { 1.0, 2.5, "2" }, { 3.0, 4.0, "alice" } };
    const QStringList enrolled { QStringLiteral("bob"), QStringLiteral("alice") };
    const QList<TaggedSegment> spans
        = diarization::detail::WindowedWorker::revisionSpans(result, StreamType::Meeting, enrolled);
    ASSERT_EQ(spans.size(), 2);
    EXPECT_EQ(spans[0].speaker, QStringLiteral("Remote-2"));
    EXPECT_DOUBLE_EQ(spans[0].start, 1.0);
    EXPECT_DOUBLE_EQ(spans[0].end, 2.5);
    EXPECT_EQ(spans[1].speaker, QStringLiteral("alice"));
    EXPECT_EQ(spans[1].stream, StreamType::Meeting);
    EXPECT_EQ(diarization::detail::WindowedWorker::revisionSpans(result, StreamType::Mic, {})[1].speaker,
        QStringLiteral("Local-alice"));
}

TEST(RealtimeDiarizationManagerWindowed, EnrolledSpeakerThresholdComesFromTheStoredSimilarityKeptInsideZeroToOne)
{
    struct Case
    {
        double stored;
        float distance;
    };
    const Case cases[] = {
        { 0.0, 1.0f - 0.9f }, // unset
        { 0.8, 1.0f - 0.8f },
        { 0.5, 0.5f },
        { 1.0, 1.0f - 0.99f },
        { 7.0, 1.0f - 0.99f },
        { -0.4, 1.0f - 0.01f },
        { std::nan(""), 1.0f - 0.9f },
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(RealtimeDiarizationManager::enrolledSpeakerThreshold(c.stored), c.distance) << c.stored;
    }
}

} // namespace

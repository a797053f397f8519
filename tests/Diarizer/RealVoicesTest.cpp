#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "OfflineDiarizer.h"
#include "SampleRate.h"
#include "StreamingDiarizer.h"
#include "WindowedDiarizer.h"
#include "detail/Audio.h"

// Recorded human voices (tests/data/Diarizer, see SOURCES there): four turns of about 3.5 s, two people. Every
// diarizer must find the two of them, keep each turn on its speaker and place each change of speaker within
// 1 s of where it happens.
using namespace diarizer;

namespace
{

struct Turn
{
    std::string speaker;
    double start = 0.0;
    double end = 0.0;
};

struct Fixture
{
    std::vector<float> samples;
    std::vector<Turn> reference;
};

Fixture load(const std::string& name)
{
    Fixture fixture;
    const std::string base = std::string(ORVANE_DIARIZER_TEST_DATA_DIR "/") + name;
    auto samples = detail::readWav(base + ".ogg");
    EXPECT_TRUE(samples.hasValue()) << base;
    if (samples)
        fixture.samples = std::move(samples).value();
    std::ifstream in(base + ".rttm");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string type, file, channel;
        double start = 0.0, duration = 0.0;
        std::string ortho, stype, speaker;
        if (fields >> type >> file >> channel >> start >> duration >> ortho >> stype >> speaker)
            fixture.reference.push_back({ speaker, start, start + duration });
    }
    EXPECT_EQ(fixture.reference.size(), 4u) << base;
    return fixture;
}

std::vector<Turn> offlineTurns(const std::vector<float>& samples)
{
    OfflineDiarizer offline;
    offline.initialize(loadDiarizerModels().value());
    std::vector<Turn> turns;
    auto result = offline.process(samples, kStreamSampleRate);
    EXPECT_TRUE(result.hasValue());
    if (result) {
        for (const auto& s : result->segments)
            turns.push_back({ s.speakerId, s.start, s.end });
    }
    return turns;
}

// As the live manager reads the four slots: 0.1 s buffers, frames above 0.5, runs of 0.3 s or more; with `revised`,
// the frames as the re-clustering's revisions left them (a revision never reaches a frame not reported yet).
std::vector<Turn> streamingTurns(const std::vector<float>& samples, bool revised = false)
{
    StreamingDiarizer streaming;
    streaming.initialize(loadStreamingDiarizerModels().value());
    const double frame = streaming.frameDurationSeconds();
    std::vector<int> slotOf; // per output frame: the slot of a kept run, or -1
    for (std::size_t offset = 0; offset < samples.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - offset);
        auto result = streaming.process(std::span(samples).subspan(offset, count));
        EXPECT_TRUE(result.hasValue());
        if (!result || !result.value())
            continue;
        const ChunkResult& chunk = *result.value();
        slotOf.resize(std::size_t(chunk.startFrame + chunk.frameCount), -1);
        for (int k = 0; k < kStreamingSlots; ++k) {
            int runStart = -1;
            for (int f = 0; f <= chunk.frameCount; ++f) {
                const bool active = f < chunk.frameCount && chunk.probability(f, k) > 0.5f;
                if (active && runStart < 0)
                    runStart = f;
                if (!active && runStart >= 0) {
                    if (double(f - runStart) * frame >= 0.3)
                        std::fill(
                            slotOf.begin() + chunk.startFrame + runStart, slotOf.begin() + chunk.startFrame + f, k);
                    runStart = -1;
                }
            }
        }
        for (const SlotRevision& revision : chunk.revisions) {
            EXPECT_LE(revision.startFrame + revision.frameCount, std::int64_t(slotOf.size()));
            EXPECT_TRUE(revision.slot >= 0 && revision.slot < kStreamingSlots);
            for (std::int64_t f = revision.startFrame;
                 revised && f < revision.startFrame + revision.frameCount && f < std::int64_t(slotOf.size()); ++f) {
                if (slotOf[std::size_t(f)] >= 0)
                    slotOf[std::size_t(f)] = revision.slot;
            }
        }
    }
    std::vector<Turn> turns;
    for (std::size_t f = 0; f < slotOf.size();) {
        std::size_t g = f;
        while (g < slotOf.size() && slotOf[g] == slotOf[f])
            ++g;
        if (slotOf[f] >= 0)
            turns.push_back({ std::to_string(slotOf[f]), double(f) * frame, double(g) * frame });
        f = g;
    }
    return turns;
}

// Each turn lying mostly inside the revision takes its speaker, as the merge engine's relabel does.
void applyRevision(std::vector<Turn>& turns, const SpeakerRevision& revision)
{
    for (Turn& t : turns) {
        const double inside = std::min(t.end, revision.end) - std::max(t.start, revision.start);
        if (2 * inside > t.end - t.start)
            t.speaker = revision.speakerId;
    }
}

// As the live manager drives it: 10 s windows every 5 s, the speaker manager at distance 0.35 (or `distance`); each
// stretch counts once (the middle 5 s of a window; the first and last windows reach their ends). With `revised`, the
// re-clustering runs as in the program and its revisions relabel the turns.
std::vector<Turn> windowedTurns(const std::vector<float>& samples, bool revised = false, float distance = 0.35f)
{
    WindowedDiarizer windowed;
    windowed.initialize(loadDiarizerModels().value());
    windowed.speakerManager().setSpeakerThreshold(distance);
    if (revised)
        windowed.setReviseEverySeconds(kLiveWindowedReviseSeconds);
    const std::size_t window = 10 * kStreamSampleRate;
    const std::size_t step = 5 * kStreamSampleRate;
    std::vector<Turn> turns;
    for (std::size_t offset = 0; offset + window <= samples.size() + step / 2; offset += step) {
        const std::size_t count = std::min(window, samples.size() - offset);
        const double t0 = double(offset) / kStreamSampleRate;
        auto result = windowed.diarize(std::span(samples).subspan(offset, count), kStreamSampleRate, t0);
        EXPECT_TRUE(result.hasValue());
        if (!result)
            continue;
        const bool last = offset + step + window > samples.size() + step / 2;
        const double from = offset == 0 ? t0 : t0 + 2.5;
        const double to = last ? t0 + double(count) / kStreamSampleRate : t0 + 7.5;
        for (const auto& s : result->segments) {
            const double a = std::max<double>(s.start, from);
            const double b = std::min<double>(s.end, to);
            if (b > a)
                turns.push_back({ s.speakerId, a, b });
        }
        for (const SpeakerRevision& revision : result->revisions)
            applyRevision(turns, revision);
    }
    for (const SpeakerRevision& revision : windowed.reviseAtEnd())
        applyRevision(turns, revision);
    return turns;
}

double overlap(const Turn& a, const Turn& b)
{
    return std::max(0.0, std::min(a.end, b.end) - std::max(a.start, b.start));
}

// The hypothesis speaker that covers most of the reference turn.
std::string dominant(const std::vector<Turn>& hypothesis, const Turn& turn)
{
    std::map<std::string, double> cover;
    for (const Turn& h : hypothesis)
        cover[h.speaker] += overlap(h, turn);
    std::string best;
    double most = 0.0;
    for (const auto& [speaker, seconds] : cover) {
        if (seconds > most) {
            most = seconds;
            best = speaker;
        }
    }
    return best;
}

// Where the hypothesis hands over from one speaker to the other between the given times: the time that
// fewest of the stretches of the second speaker precede and fewest of the first follow, on a 10 ms grid.
double handover(
    const std::vector<Turn>& hypothesis, const std::string& from, const std::string& to, double after, double before)
{
    auto seconds = [&](const std::string& speaker, double a, double b) {
        double sum = 0.0;
        for (const Turn& h : hypothesis) {
            if (h.speaker == speaker)
                sum += overlap(h, { speaker, a, b });
        }
        return sum;
    };
    double best = after;
    double fewest = 1e9;
    for (double t = after; t <= before; t += 0.01) {
        const double wrong = seconds(to, after, t) + seconds(from, t, before);
        if (wrong < fewest - 1e-9) {
            fewest = wrong;
            best = t;
        }
    }
    return best;
}

// newVoiceDelay: how late the change to a voice not heard before may come (the streaming diarizer opens a slot
// only once a second window confirms the new voice); changes between voices already heard must come within 1 s.
void expectTwoSpeakersAndTheirTurns(
    const char* mode, const std::vector<Turn>& hypothesis, const Fixture& fixture, double newVoiceDelay = 1.0)
{
    SCOPED_TRACE(mode);
    std::map<std::string, double> talk;
    for (const Turn& h : hypothesis)
        talk[h.speaker] += h.end - h.start;
    int speakers = 0;
    for (const auto& [speaker, seconds] : talk)
        speakers += seconds >= 1.0 ? 1 : 0;
    EXPECT_EQ(speakers, 2);

    const auto& ref = fixture.reference;
    std::vector<std::string> labels;
    for (const Turn& turn : ref)
        labels.push_back(dominant(hypothesis, turn));
    // Turns 1 and 3 are one person, 2 and 4 the other.
    EXPECT_FALSE(labels[0].empty());
    EXPECT_EQ(labels[0], labels[2]);
    EXPECT_EQ(labels[1], labels[3]);
    EXPECT_NE(labels[0], labels[1]);
    if (labels[0] == labels[1])
        return;
    for (std::size_t i = 0; i + 1 < ref.size(); ++i) {
        const double truth = 0.5 * (ref[i].end + ref[i + 1].start);
        const double found = handover(hypothesis, labels[i], labels[i + 1], ref[i].start, ref[i + 1].end);
        EXPECT_NEAR(found, truth, i == 0 ? newVoiceDelay : 1.0) << "change " << i + 1;
    }
}

} // namespace

TEST(RealVoices, EveryDiarizerFindsAManAndAWomanAndTheirTurnChanges)
{
    const Fixture fixture = load("two-real-voices");
    ASSERT_FALSE(fixture.samples.empty());
    expectTwoSpeakersAndTheirTurns("offline", offlineTurns(fixture.samples), fixture);
    expectTwoSpeakersAndTheirTurns("streaming", streamingTurns(fixture.samples), fixture, 1.6);
    expectTwoSpeakersAndTheirTurns("streaming, revised", streamingTurns(fixture.samples, true), fixture, 1.6);
    expectTwoSpeakersAndTheirTurns("windowed", windowedTurns(fixture.samples), fixture);
    expectTwoSpeakersAndTheirTurns("windowed, revised", windowedTurns(fixture.samples, true), fixture);
}

// Two women of nearly one pitch and a speaker manager that takes every voice for the one it met first: the windows
// name both alike, and the re-clustering of what was heard tells them apart and opens the second speaker.
TEST(RealVoices, TheWindowedReclusteringSplitsTwoVoicesNamedAsOne)
{
    const Fixture fixture = load("same-sex-pair");
    ASSERT_FALSE(fixture.samples.empty());
    std::set<std::string> named;
    for (const Turn& t : windowedTurns(fixture.samples, false, 2.0f))
        named.insert(t.speaker);
    EXPECT_EQ(named.size(), 1u) << "the speaker manager alone should name one voice";
    expectTwoSpeakersAndTheirTurns("windowed, revised", windowedTurns(fixture.samples, true, 2.0f), fixture);
}

// Two women of nearly one pitch: the pitch gate cannot keep them apart, the voices themselves must.
TEST(RealVoices, TheWholeFileDiarizerKeepsTwoWomenApart)
{
    const Fixture fixture = load("same-sex-pair");
    ASSERT_FALSE(fixture.samples.empty());
    expectTwoSpeakersAndTheirTurns("offline", offlineTurns(fixture.samples), fixture);
}

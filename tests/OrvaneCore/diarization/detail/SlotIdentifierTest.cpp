/*
 * Drives a slot identifier through scripted turns and checks which audio span, if any, each turn
 * queues for identification. Each step first fills the ring buffer with silence up to the stream
 * time it names, then passes the turn in and compares the returned span. Queued work is collected
 * instead of being run on a thread, and the table test runs it at the end to show that an unloaded
 * extractor yields no samples and no embeddings.
 */
#include "diarization/detail/SlotIdentifier.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SampleRate.h"
#include "diarization/DiarizationRingBuffer.h"
#include "diarization/detail/EmbeddingExtractor.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

using diarization::detail::EmbeddingExtractor;
using diarization::detail::SlotIdentifier;
using diarization::detail::SlotTurn;
using Span = std::pair<double, double>;

class NoVoices final : public VoiceMatcher
{
public:
    bool hasEnrolledVoices() const override { return true; }
    VoiceMatch bestMatch(const QList<float>&) const override { return {}; }
    QList<EnrolledVoice> allVoices() const override { return {}; }
};

// One turn heard, with the ring buffer holding the stream up to `heldUpTo` seconds when it arrives.
struct Step
{
    int slot;
    double start, end;
    double heldUpTo;
    // Empty when the turn must queue nothing.
    std::optional<Span> queued;
};

struct IdentificationCase
{
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const IdentificationCase& c, std::ostream* out)
{
    *out << c.name;
}

// The identifier's decisions on its own: the extractor is not loaded, so a queued identification does nothing.
class SlotIdentification : public testing::TestWithParam<IdentificationCase>
{
protected:
    std::optional<Span> hear(const Step& step)
    {
        const auto held = std::int64_t(step.heldUpTo * kStreamSampleRate);
        // Positions count from the start of the stream, so audio the ring has dropped still counts
        // through startOffset(). Going from 36 to 40 held seconds appends four seconds; an equal
        // or lower value appends nothing.
        const std::int64_t missing = held - (ring.startOffset() + ring.size());
        if (missing > 0)
            ring.append(std::vector<float>(std::size_t(missing)));
        SlotTurn turn;
        turn.slot = step.slot;
        turn.turn.speaker = QStringLiteral("Local-Speaker") + QString::number(step.slot + 1);
        turn.turn.start = step.start;
        turn.turn.end = step.end;
        return identifier.hear(turn, ring);
    }

    NoVoices voices;
    EmbeddingExtractor extractor { QStringLiteral("Local") };
    DiarizationRingBuffer ring;
    std::vector<std::function<void()>> units;
    QList<TaggedSegment> delivered;
    // Declared last because its constructor takes the voices and the extractor and its callbacks
    // write to units and delivered; it is also destroyed before them.
    SlotIdentifier identifier { StreamType::Mic, voices, extractor,
        [this](std::function<void()> unit) { units.push_back(std::move(unit)); },
        [this](QList<TaggedSegment> samples) { delivered += samples; } };
};

TEST_P(SlotIdentification, Table)
{
    std::size_t queued = 0;
    for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        const std::optional<Span> span = hear(step);
        // Fatal on a mismatch, since the comparisons below dereference both optionals.
        ASSERT_EQ(span.has_value(), step.queued.has_value()) << "step " << i;
        if (span) {
            EXPECT_DOUBLE_EQ(span->first, step.queued->first) << "step " << i;
            EXPECT_DOUBLE_EQ(span->second, step.queued->second) << "step " << i;
            ++queued;
        }
    }
    // One unit queued on the thread per identification, and none of them hands anything on without an extractor.
    EXPECT_EQ(units.size(), queued);
    for (const auto& unit : units)
        unit();
    identifier.finishPending();
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_TRUE(identifier.slotEmbeddings().empty());
}

// Short spans are widened to ten seconds around their centre: turns covering 4.0 to 7.5 centre on
// 5.75, giving 0.75 to 10.75. Turns covering 2.0 to 6.0 would start at -1.0, so the window shifts
// to 0.0 to 10.0. In the retry case 27.0 to 37.0 runs past the 36 seconds held, so nothing is
// queued until the next turn.
INSTANTIATE_TEST_SUITE_P(Cases, SlotIdentification,
    testing::Values(IdentificationCase { "ShortOfThreeSeconds", { { 0, 0.0, 1.0, 20, {} }, { 0, 2.0, 3.9, 20, {} } } },
        IdentificationCase { "AtThreeSecondsOnceWidenedAroundItsTurns",
            { { 0, 4.0, 5.5, 20, {} }, { 0, 6.0, 7.5, 20, Span { 0.75, 10.75 } }, { 0, 8.0, 12.0, 20, {} },
                { 0, 13.0, 18.0, 20, {} } } },
        IdentificationCase { "EachSlotCountsItsOwnSpeech",
            { { 0, 0.0, 2.0, 20, {} }, { 1, 2.0, 4.0, 20, {} }, { 1, 5.0, 6.0, 20, Span { 0.0, 10.0 } },
                { 0, 6.0, 7.5, 20, Span { 0.0, 10.0 } }, { 2, 8.0, 10.0, 20, {} } } },
        IdentificationCase { "ASpanNotYetHeldIsTriedAgainWithTheNextTurn",
            { { 2, 30.0, 34.0, 36, {} }, { 2, 34.5, 35.0, 40, Span { 27.5, 37.5 } } } },
        IdentificationCase {
            "ALongHearingIsNotWidened", { { 3, 1.0, 2.0, 30, {} }, { 3, 20.0, 22.5, 30, Span { 1.0, 22.5 } } } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlotIdentification, ClearForgetsEverySlot)
{
    ASSERT_TRUE(hear({ 0, 0.0, 3.0, 20, {} }));
    // The slot has already queued its identification, so three more seconds add nothing.
    EXPECT_FALSE(hear({ 0, 4.0, 7.0, 20, {} }));
    identifier.clear();
    EXPECT_FALSE(hear({ 0, 4.0, 5.0, 20, {} })); // the speech before counts no more
    EXPECT_TRUE(hear({ 0, 5.0, 7.0, 20, {} }));
}

} // namespace

#pragma once

// The pieces test of TextBitsets, run straight on the raw bytes of an ASCII candidate before it is lowered:
// ranking rejects most candidates of a rare query here, for a fraction of the cost of lowering, building
// bitsets and bounding scores.

#include "TextPreparation.h"

#include <cstdint>
#include <memory>

namespace fuzzymatch::detail
{

// std::popcount(x) > limit, one cleared bit per step up to the limit: every candidate asks, and without a
// popcount instruction in the target the library call costs more than the few steps a small tolerance takes.
inline bool moreBitsThan(uint64_t x, int64_t limit)
{
    if (limit < 0)
        return true;
    for (int64_t k = 0; k < limit && x != 0; ++k)
        x &= x - 1;
    return x != 0;
}

/// True only when no stretch of the text lowercaseUTF8 makes of `asciiText` (bytes below 0x80 only, which the
/// caller has checked) is within `maxDistance` edits of the lowered `query`: for some cut of the query into
/// maxDistance + 1 pieces around single skipped bytes (the cuts of TextBitsets::mayHoldStretchWithin), no piece
/// occurs. False whenever the query does not suit the test (non-ASCII bytes, a zero byte, an apostrophe, too
/// short to cut, pieces too long). Each thread keeps the cuts of the last query and budget it saw.
bool piecesRuleOutASCII(ByteSpan query, int64_t maxDistance, ByteSpan asciiText);

/// What the pieces test found out about stretches within the budget of a text it did not rule out.
enum class Stretch {
    unknown, // not tested
    none, // no stretch of the text is within the budget: the distance phases find nothing
    possible, // the pieces test passed
};

/// The longest text rankingPrefilter itself looks at; past this it is the table pass and piecesRuleOutASCII.
inline constexpr size_t kMaxRankedText = 512;

struct RankingVerdict
{
    bool ruledOut = false; // the text cannot score
    bool isASCII = false; // meaningful only when not ruled out
    Stretch stretch = Stretch::unknown; // meaningful only when not ruled out
};

/// Ranking's pre-filters on a raw candidate: the class-bitmask test (`queryMask` is the query's class bitmask,
/// `tolerance` how many of its classes may be missing) and, for an ASCII text missing some class, piecesRuleOutASCII,
/// with exactly their usual outcome up to kMaxRankedText bytes. A short ASCII text gets both from one pass over its
/// bytes; the tagging pass (where the processor has it) also runs the pieces test on texts longer than
/// piecesRuleOutASCII takes, up to kMaxRankedText bytes, and on texts that hold every class, for `stretch`.
RankingVerdict rankingPrefilter(
    ByteSpan query, uint64_t queryMask, int64_t tolerance, int64_t maxDistance, ByteSpan text);

/// The pre-filters' plan for one query and budget, kept by a ranking for all its candidates (rankingPrefilter
/// keeps the last plan each thread used).
class RankingPlan
{
public:
    RankingPlan(ByteSpan query, int64_t maxDistance);
    ~RankingPlan();
    RankingPlan(const RankingPlan&) = delete;
    RankingPlan& operator=(const RankingPlan&) = delete;

    /// rankingPrefilter for the plan's query and budget.
    RankingVerdict prefilter(uint64_t queryMask, int64_t tolerance, ByteSpan text);

private:
    struct Storage;
    std::unique_ptr<Storage> m_storage;
};

/// rankingPrefilter tags the text's bytes by table lookups where the processor has them (SSSE3); this switches
/// that off, or back on where the processor allows it, so that tests can compare it with the plain pass.
void useByteShuffles(bool on);
/// Whether the processor has them.
bool byteShufflesAvailable();

} // namespace fuzzymatch::detail

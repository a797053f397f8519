#include "detail/RawPieces.h"

#include "detail/ConstantDispatch.h"
#include "detail/SameBytes.h"

#include "PreFilters.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The byte shuffle of SSSE3 (in every x86-64 processor since 2006, not in the baseline) serves as a 16-entry table
// lookup per byte; its instructions keep the SSE encoding, so calling them costs no switch of register state.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FUZZY_BYTE_SHUFFLES 1
#define FUZZY_SHUFFLE_TARGET [[gnu::target("ssse3")]]
#include <tmmintrin.h>
#include <utility>
#endif

namespace fuzzymatch::detail
{

#if defined(__SSE2__)
namespace
{

__extension__ typedef unsigned __int128 Bits;
constexpr size_t kMaxText = 128;
constexpr size_t kMaxQuery = 64;
constexpr size_t kMaxPieces = 8; // pieces of one cut, so budgets up to 7
constexpr size_t kMaxCuts = 3;
constexpr size_t kMaxShuffledPiece = 8; // pieces of at most this many bytes for the shuffled scan

struct Piece
{
    uint8_t start = 0;
    uint8_t length = 0;
};

// The cuts of one query and budget, and the query's distinct bytes with what a raw byte must be to lower to each.
struct Plan
{
    uint8_t query[kMaxQuery] = {};
    size_t length = 0;
    int64_t budget = -1;
    bool usable = false;
    size_t cuts = 0;
    size_t pieces = 0; // per cut
    Piece piece[kMaxCuts][kMaxPieces];
    size_t distinct = 0;
    uint8_t slot[kMaxQuery] = {}; // of each query byte among the distinct ones
    uint8_t first[kMaxQuery] = {}; // where each distinct byte first occurs in the query
    // A letter a-z is met by itself or its capital: compared with the case bit set. Every other byte below 0x80
    // but the apostrophe (which a backtick also lowers to) lowers to itself: compared as it is.
    __m128i caseBit[kMaxQuery];
    __m128i wanted[kMaxQuery];
    // The class bits (of charBitmaskLookup) each distinct byte stands for; zero for unused entries.
    uint64_t classBits[kMaxQuery] = {};
#if defined(FUZZY_BYTE_SHUFFLES)
    // For up to eight distinct bytes, each text byte is tagged with bit d when it lowers to distinct byte d: bit d
    // is in lowNibbles[its low four bits] and in highNibbles[its high four bits] (the high four of a capital
    // count for its letter).
    bool shuffles = false;
    size_t shifts[kMaxCuts] = {}; // the longest piece of each cut, less one
    bool uniform[kMaxCuts] = {}; // all pieces of the cut are of one length
    __m128i lowNibbles;
    __m128i highNibbles;
    // The class bits of each set of tagged bytes.
    uint64_t classesOfTags[256] = {};
    // The tag of each byte of each piece, repeated over a register; past the piece's end, no tag and a pad of
    // all ones, so that a pass over the longest piece's length leaves shorter pieces alone.
    __m128i pieceTag[kMaxCuts][kMaxPieces][kMaxShuffledPiece];
    __m128i piecePad[kMaxCuts][kMaxPieces][kMaxShuffledPiece];
#endif
    // The test pays only where it rules most texts out: after a trial of kTrial texts that ruled out less than
    // a quarter, it rests for kRest texts, then tries again.
    uint32_t tried = 0;
    uint32_t ruledOut = 0;
    uint32_t resting = 0;
};

constexpr uint32_t kTrial = 1024;
constexpr uint32_t kRest = 15 * 1024;

// Notes the query's distinct bytes and each byte's slot among them; false for a query with a byte the raw scan
// cannot compare as it is (none, past ASCII, a capital, or one another byte also lowers to).
bool planDistinctBytes(Plan& plan, ByteSpan query)
{
    for (size_t k = 0; k < query.size(); ++k) {
        const uint8_t b = query[k];
        if (b == 0 || b >= 0x80 || b == '\'' || (b >= 'A' && b <= 'Z') || b == '`')
            return false;
        size_t d = 0;
        while (d < plan.distinct && plan.query[plan.first[d]] != b)
            ++d;
        if (d == plan.distinct) {
            plan.first[d] = static_cast<uint8_t>(k);
            plan.caseBit[d] = _mm_set1_epi8(b >= 'a' && b <= 'z' ? 0x20 : 0);
            plan.wanted[d] = _mm_set1_epi8(static_cast<char>(b));
            plan.classBits[d] = charBitmaskLookup()[b] & charBitmaskMask;
            ++plan.distinct;
        }
        plan.slot[k] = static_cast<uint8_t>(d);
    }
    return true;
}

// The cuts TextBitsets tries, in its order and under its conditions: `pieces` pieces of the query's `q` bytes
// with a byte between pieces, for a budget of `e`.
void planCuts(Plan& plan, size_t q, size_t e, size_t pieces)
{
    const size_t total = q - e;
    const size_t firstLength = total / pieces + (total % pieces > 0 ? 1 : 0);
    const size_t lastLength = total / pieces;
    constexpr int kShifts[] = { 0, -1, 1 };
    for (const int shift : kShifts) {
        if ((shift < 0 && firstLength < 2) || (shift > 0 && lastLength < 2) || (shift != 0 && e == 0))
            continue;
        size_t start = 0;
        for (size_t p = 0; p < pieces; ++p) {
            auto length = static_cast<int64_t>(total / pieces + (p < total % pieces ? 1 : 0));
            length += p == 0 ? shift : p == pieces - 1 ? -shift : 0;
            plan.piece[plan.cuts][p] = Piece { static_cast<uint8_t>(start), static_cast<uint8_t>(length) };
            start += static_cast<size_t>(length) + 1;
        }
        ++plan.cuts;
    }
    plan.pieces = pieces;
    plan.usable = plan.cuts > 0;
}

#if defined(FUZZY_BYTE_SHUFFLES)
// The tables of the shuffled scan, when the plan's bytes and pieces are few and short enough for it.
void planShuffles(Plan& plan)
{
    size_t longest = 0;
    for (size_t c = 0; c < plan.cuts; ++c) {
        size_t inCut = 0;
        for (size_t p = 0; p < plan.pieces; ++p)
            inCut = std::max<size_t>(inCut, plan.piece[c][p].length);
        plan.shifts[c] = inCut - 1;
        plan.uniform[c] = true;
        for (size_t p = 0; p < plan.pieces; ++p)
            plan.uniform[c] = plan.uniform[c] && plan.piece[c][p].length == inCut;
        longest = std::max(longest, inCut);
    }
    plan.shuffles = plan.usable && plan.distinct <= 8 && longest <= kMaxShuffledPiece;
    if (!plan.shuffles)
        return;
    alignas(16) uint8_t low[16] = {};
    alignas(16) uint8_t high[16] = {};
    for (size_t d = 0; d < plan.distinct; ++d) {
        const uint8_t b = plan.query[plan.first[d]];
        const auto tag = static_cast<uint8_t>(1u << d);
        low[b & 15] |= tag;
        high[b >> 4] |= tag;
        if (b >= 'a' && b <= 'z')
            high[(b - 0x20) >> 4] |= tag;
    }
    plan.lowNibbles = _mm_load_si128(reinterpret_cast<const __m128i*>(low));
    plan.highNibbles = _mm_load_si128(reinterpret_cast<const __m128i*>(high));
    for (size_t tags = 0; tags < 256; ++tags) {
        for (size_t d = 0; d < plan.distinct; ++d) {
            if ((tags >> d) & 1)
                plan.classesOfTags[tags] |= plan.classBits[d];
        }
    }
    for (size_t c = 0; c < plan.cuts; ++c) {
        for (size_t p = 0; p < plan.pieces; ++p) {
            for (size_t k = 0; k < kMaxShuffledPiece; ++k) {
                const bool inside = k < plan.piece[c][p].length;
                plan.pieceTag[c][p][k] = inside
                    ? _mm_set1_epi8(static_cast<char>(1u << plan.slot[plan.piece[c][p].start + k]))
                    : _mm_setzero_si128();
                plan.piecePad[c][p][k] = inside ? _mm_setzero_si128() : _mm_set1_epi8(static_cast<char>(0xFF));
            }
        }
    }
}
#endif

[[gnu::noinline]] void makePlan(Plan& plan, ByteSpan query, int64_t maxDistance)
{
    plan = Plan {};
    // Unused entries look for a byte no ASCII text holds, so fixed-size passes may run over them.
    for (size_t d = 0; d < kMaxQuery; ++d) {
        plan.caseBit[d] = _mm_setzero_si128();
        plan.wanted[d] = _mm_set1_epi8(static_cast<char>(0x80));
    }
    const size_t q = query.size();
    plan.length = q <= kMaxQuery ? q : 0;
    std::memcpy(plan.query, query.data(), plan.length);
    plan.budget = maxDistance;
    if (maxDistance < 0 || q == 0 || q > kMaxQuery || static_cast<uint64_t>(maxDistance) + 1 > kMaxPieces)
        return;
    const auto e = static_cast<size_t>(maxDistance);
    const size_t pieces = e + 1;
    if (q < pieces + e || !planDistinctBytes(plan, query))
        return;
    planCuts(plan, q, e, pieces);
#if defined(FUZZY_BYTE_SHUFFLES)
    planShuffles(plan);
#endif
}

thread_local Plan t_plan;

inline Plan& planFor(ByteSpan query, int64_t maxDistance)
{
    Plan& plan = t_plan;
    if (plan.budget != maxDistance || plan.length != query.size() || query.size() > kMaxQuery
        || !sameBytes(plan.query, query.data(), query.size())) [[unlikely]]
        makePlan(plan, query, maxDistance);
    return plan;
}

// Ors the positions of the distinct query bytes in the sixteen bytes at `at` into their bitsets, leaving out the
// first `drop` bytes (already covered) and placing the rest at `position`.
inline void addChunk(const Plan& plan, const uint8_t* at, unsigned drop, size_t position, uint64_t* low, uint64_t* high)
{
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(at));
    uint64_t* words = position < 64 ? low : high;
    const unsigned shift = position & 63;
    for (size_t d = 0; d < plan.distinct; ++d) {
        const auto hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(x, plan.caseBit[d]), plan.wanted[d])));
        words[d] |= uint64_t(hits >> drop) << shift;
    }
}

// Whether some cut has no piece that occurs, by shift-and over the position bitsets of the distinct bytes.
template <typename Word> bool someCutMissing(const Plan& plan, const Word* bits)
{
    for (size_t c = 0; c < plan.cuts; ++c) {
        Word ends = 0;
        for (size_t p = 0; p < plan.pieces && ends == 0; ++p) {
            const Piece piece = plan.piece[c][p];
            Word pieceEnds = bits[plan.slot[piece.start]];
            for (size_t k = 1; k < piece.length && pieceEnds != 0; ++k)
                pieceEnds = (pieceEnds << 1) & bits[plan.slot[piece.start + k]];
            ends |= pieceEnds;
        }
        if (ends == 0)
            return true;
    }
    return false;
}

// The position bitsets of the distinct query bytes, their number rounded up to D, in a text of 16 * (Chunks - 1) + 1
// to 16 * Chunks bytes (at least 16 readable), unrolled: chunk c starts at 16 c, or for the last at the text's last
// sixteen bytes, and leaves out the positions before 16 c. Returns the or of all the text's bytes.
template <size_t D, size_t Chunks>
[[gnu::always_inline]] inline __m128i fillWords(
    const Plan& plan, const uint8_t* text, size_t n, uint64_t (&words)[(Chunks + 3) / 4][D])
{
    // Every chunk but the last lies wholly inside the text; the last is the text's last sixteen bytes.
    const auto lastDrop = static_cast<unsigned>(16 * (Chunks - 1) - (n - 16));
    const __m128i beforeA = _mm_set1_epi8('A' - 1);
    const __m128i afterZ = _mm_set1_epi8('Z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    __m128i all = _mm_setzero_si128();
#pragma GCC unroll 8
    for (size_t c = 0; c < Chunks; ++c) {
        const size_t start = c + 1 < Chunks ? 16 * c : n - 16;
        const unsigned drop = c + 1 < Chunks ? 0 : lastDrop;
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + start));
        all = _mm_or_si128(all, x);
        // Capitals lowered once per chunk (a byte of 0x80 or above compares below 'A'), so that every query byte,
        // which is lowered, needs one comparison: a letter meets itself or its capital, any other byte itself.
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, beforeA), _mm_cmpgt_epi8(afterZ, x));
        const __m128i lowered = _mm_or_si128(x, _mm_and_si128(upper, caseBit));
#pragma GCC unroll 16
        for (size_t d = 0; d < D; ++d) {
            const auto hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(lowered, plan.wanted[d])));
            words[c / 4][d] |= uint64_t(hits >> drop) << (16 * (c % 4));
        }
    }
    return all;
}

template <size_t D, size_t Chunks>
[[gnu::always_inline]] inline bool someCutMissingIn(const Plan& plan, const uint64_t (&words)[(Chunks + 3) / 4][D])
{
    if constexpr ((Chunks + 3) / 4 == 1) {
        return someCutMissing(plan, words[0]);
    } else {
        Bits bits[D];
        for (size_t d = 0; d < D; ++d)
            bits[d] = Bits(words[1][d]) << 64 | words[0][d];
        return someCutMissing(plan, bits);
    }
}

// The pieces test with the number of distinct bytes rounded up to D, for a text of 16 * (Chunks - 1) + 1 to
// 16 * Chunks bytes.
template <size_t D, size_t Chunks> bool piecesMissingFixed(const Plan& plan, const uint8_t* text, size_t n)
{
    uint64_t words[(Chunks + 3) / 4][D] = {};
    fillWords<D, Chunks>(plan, text, n, words);
    return someCutMissingIn<D, Chunks>(plan, words);
}

// Counts one run of the pieces test towards the trial that decides whether the test rests.
void recordTrial(Plan& plan, bool ruledOut)
{
    plan.ruledOut += ruledOut;
    if (++plan.tried == kTrial) {
        if (plan.ruledOut < kTrial / 4)
            plan.resting = kRest;
        plan.tried = plan.ruledOut = 0;
    }
}

// scanRawASCII for D distinct bytes rounded up and a text of 16 * (Chunks - 1) + 1 to 16 * Chunks bytes: one pass
// gives the positions the pieces test needs and, by which bitsets are empty, the classes of the query the text
// holds.
enum class RawScan {
    notApplicable, // the text holds a byte of 0x80 or above
    ruledOut,
    passed,
    passedWithoutStretch, // passed, and the pieces test found no stretch within the budget
    passedWithStretch, // passed, and the pieces test passed too
};

template <size_t D, size_t Chunks>
RawScan scanFixed(Plan& plan, const uint8_t* text, size_t n, uint64_t queryMask, int64_t tolerance)
{
    uint64_t words[(Chunks + 3) / 4][D] = {};
    const __m128i all = fillWords<D, Chunks>(plan, text, n, words);
    if (_mm_movemask_epi8(all) != 0)
        return RawScan::notApplicable;
    uint64_t present = 0;
#pragma GCC unroll 16
    for (size_t d = 0; d < D; ++d) {
        uint64_t any = 0;
        for (size_t w = 0; w < (Chunks + 3) / 4; ++w)
            any |= words[w][d];
        present |= any != 0 ? plan.classBits[d] : 0;
    }
    const uint64_t missing = queryMask & ~present;
    if (moreBitsThan(missing, tolerance))
        return RawScan::ruledOut;
    if (missing == 0)
        return RawScan::passed;
    const bool ruledOut = someCutMissingIn<D, Chunks>(plan, words);
    recordTrial(plan, ruledOut);
    return ruledOut ? RawScan::ruledOut : RawScan::passed;
}

template <size_t D>
RawScan scanUnrolled(Plan& plan, const uint8_t* text, size_t n, uint64_t queryMask, int64_t tolerance)
{
    // Texts of one to eight chunks (a longer one never comes here).
    return withConstant<8>(
        (n + 15) / 16 - 1, [&](auto less) { return scanFixed<D, less + 1>(plan, text, n, queryMask, tolerance); });
}

#if defined(FUZZY_BYTE_SHUFFLES)
// For a last chunk of r = 1 to 15 bytes read as the text's last sixteen: entry r moves them to the front and zeroes
// the rest (a shuffle index with the top bit set gives zero).
alignas(16) constexpr auto kTailShuffles = [] {
    std::array<std::array<uint8_t, 16>, 16> table {};
    for (size_t r = 0; r < 16; ++r) {
        for (size_t j = 0; j < 16; ++j)
            table[r][j] = r != 0 && j < r ? static_cast<uint8_t>(16 - r + j) : 0x80;
    }
    return table;
}();

// The tags of the sixteen text positions from 16 c + k on, k = 0 to S, from the tags of chunk c and the next.
template <size_t S> FUZZY_SHUFFLE_TARGET inline void tagsFrom(__m128i chunk, __m128i next, __m128i (&from)[S + 1])
{
    from[0] = chunk;
    if constexpr (S >= 1)
        from[1] = _mm_alignr_epi8(next, chunk, 1);
    if constexpr (S >= 2)
        from[2] = _mm_alignr_epi8(next, chunk, 2);
    if constexpr (S >= 3)
        from[3] = _mm_alignr_epi8(next, chunk, 3);
    if constexpr (S >= 4)
        from[4] = _mm_alignr_epi8(next, chunk, 4);
    if constexpr (S >= 5)
        from[5] = _mm_alignr_epi8(next, chunk, 5);
    if constexpr (S >= 6)
        from[6] = _mm_alignr_epi8(next, chunk, 6);
    if constexpr (S >= 7)
        from[7] = _mm_alignr_epi8(next, chunk, 7);
}

// Whether some piece of the cut occurs in the tagged text: a piece occurs at a position when the position and the
// ones after it carry the tags of its bytes, that is when the least of the masked tags there is not zero. Tags
// past the text are zero, so no piece runs over its end. P is the plan's pieces, or 0 for any number; Uniform,
// whether all pieces of the cut have S + 1 bytes (then no pads are needed).
template <size_t S, size_t P, bool Uniform>
FUZZY_SHUFFLE_TARGET bool cutOccurs(const Plan& plan, size_t cut, const __m128i* tags, size_t chunks)
{
    const size_t pieces = P > 0 ? P : plan.pieces;
    __m128i hits = _mm_setzero_si128();
    for (size_t c = 0; c < chunks; ++c) {
        __m128i from[S + 1];
        tagsFrom<S>(tags[c], tags[c + 1], from);
#pragma GCC unroll 8
        for (size_t p = 0; p < pieces; ++p) {
            const __m128i* tag = plan.pieceTag[cut][p];
            [[maybe_unused]] const __m128i* pad = plan.piecePad[cut][p];
            __m128i found = _mm_and_si128(from[0], tag[0]);
#pragma GCC unroll 8
            for (size_t k = 1; k <= S; ++k) {
                if constexpr (Uniform)
                    found = _mm_min_epu8(found, _mm_and_si128(from[k], tag[k]));
                else
                    found = _mm_min_epu8(found, _mm_or_si128(_mm_and_si128(from[k], tag[k]), pad[k]));
            }
            hits = _mm_or_si128(hits, found);
        }
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(hits, _mm_setzero_si128())) != 0xFFFF;
}

// cutOccurs for the cut's own longest piece.
template <size_t P>
FUZZY_SHUFFLE_TARGET bool cutOccursFor(const Plan& plan, size_t cut, const __m128i* tags, size_t chunks)
{
#define FUZZY_CUT_CASE(S)                                                                                              \
    case S:                                                                                                            \
        return plan.uniform[cut] ? cutOccurs<S, P, true>(plan, cut, tags, chunks)                                      \
                                 : cutOccurs<S, P, false>(plan, cut, tags, chunks)
    // A switch, not withConstant: its cases inline into this function, which has the processor's target.
    switch (plan.shifts[cut]) {
        FUZZY_CUT_CASE(0);
        FUZZY_CUT_CASE(1);
        FUZZY_CUT_CASE(2);
        FUZZY_CUT_CASE(3);
        FUZZY_CUT_CASE(4);
        FUZZY_CUT_CASE(5);
        FUZZY_CUT_CASE(6);
    default:
        return plan.uniform[cut] ? cutOccurs<7, P, true>(plan, cut, tags, chunks)
                                 : cutOccurs<7, P, false>(plan, cut, tags, chunks);
    }
#undef FUZZY_CUT_CASE
}

// Bit d of each byte: the byte lowers to distinct query byte d.
FUZZY_SHUFFLE_TARGET inline __m128i tagsOf(__m128i x, __m128i lowNibbles, __m128i highNibbles, __m128i nibble)
{
    const __m128i low = _mm_and_si128(x, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    return _mm_and_si128(_mm_shuffle_epi8(lowNibbles, low), _mm_shuffle_epi8(highNibbles, high));
}

// scanFixed by tags: one table lookup per sixteen bytes tags every position with the query bytes it lowers to,
// the classes present come from the or of all tags, and the pieces test runs on the tags themselves. For a text
// of 16 to kMaxRankedText bytes; P as for cutOccurs.
template <size_t P>
FUZZY_SHUFFLE_TARGET RawScan scanShuffled(
    Plan& plan, const uint8_t* text, size_t n, uint64_t queryMask, int64_t tolerance)
{
    const size_t chunks = (n + 15) / 16;
    const size_t tail = n % 16;
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i tags[kMaxRankedText / 16 + 1];
    __m128i all = _mm_setzero_si128();
    __m128i seen = _mm_setzero_si128();
    const __m128i lowNibbles = plan.lowNibbles;
    const __m128i highNibbles = plan.highNibbles;
    const size_t whole = n / 16;
    for (size_t c = 0; c < whole; ++c) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + 16 * c));
        all = _mm_or_si128(all, x);
        tags[c] = tagsOf(x, lowNibbles, highNibbles, nibble);
        seen = _mm_or_si128(seen, tags[c]);
    }
    if (tail != 0) {
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + n - 16));
        const __m128i x
            = _mm_shuffle_epi8(last, _mm_load_si128(reinterpret_cast<const __m128i*>(kTailShuffles[tail].data())));
        all = _mm_or_si128(all, x);
        tags[whole] = tagsOf(x, lowNibbles, highNibbles, nibble);
        seen = _mm_or_si128(seen, tags[whole]);
    }
    tags[chunks] = _mm_setzero_si128();
    if (_mm_movemask_epi8(all) != 0)
        return RawScan::notApplicable;
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 8));
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 4));
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 2));
    seen = _mm_or_si128(seen, _mm_srli_si128(seen, 1));
    const uint64_t present = plan.classesOfTags[static_cast<uint8_t>(_mm_cvtsi128_si32(seen))];
    const uint64_t missing = queryMask & ~present;
    if (moreBitsThan(missing, tolerance))
        return RawScan::ruledOut;
    // A resting test is left out, as piecesRuleOut leaves it out (and counts the text towards the rest only when
    // it would have decided its fate).
    if (plan.resting > 0) {
        plan.resting -= missing != 0;
        return RawScan::passed;
    }
    bool noStretch = false;
    for (size_t cut = 0; cut < plan.cuts && !noStretch; ++cut)
        noStretch = !cutOccursFor<P>(plan, cut, tags, chunks);
    // With every class present the text may still score as a subsequence or an acronym; the pieces test then
    // only tells the distance phases that they find nothing, and does not count towards the trial.
    if (missing == 0)
        return noStretch ? RawScan::passedWithoutStretch : RawScan::passedWithStretch;
    recordTrial(plan, noStretch);
    return noStretch ? RawScan::ruledOut : RawScan::passedWithStretch;
}

FUZZY_SHUFFLE_TARGET RawScan scanShuffledFor(
    Plan& plan, const uint8_t* text, size_t n, uint64_t queryMask, int64_t tolerance)
{
    // Two to four pieces unrolled (a plan has two at least), more by a loop.
    return withConstant<4>(plan.pieces - 2, [&](auto more) {
        constexpr size_t pieces = more < 3 ? more + 2 : 0;
        return scanShuffled<pieces>(plan, text, n, queryMask, tolerance);
    });
}

bool processorHasShuffles()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

bool g_shuffles = processorHasShuffles();
#endif

// Picks the pass for the text's number of chunks, so that the chosen pass is inlined.
template <size_t D> bool piecesMissingUnrolled(const Plan& plan, const uint8_t* text, size_t n)
{
    return withConstant<8>(
        (n + 15) / 16 - 1, [&](auto less) { return piecesMissingFixed<D, less + 1>(plan, text, n); });
}

// The pieces test itself, for a text of at most kMaxText bytes.
bool piecesMissing(const Plan& plan, ByteSpan asciiText)
{
    if (asciiText.size() >= 16 && plan.distinct <= 4)
        return piecesMissingUnrolled<4>(plan, asciiText.data(), asciiText.size());
    if (asciiText.size() >= 16 && plan.distinct <= 8)
        return piecesMissingUnrolled<8>(plan, asciiText.data(), asciiText.size());
    if (asciiText.size() >= 16 && plan.distinct <= 12)
        return piecesMissingUnrolled<12>(plan, asciiText.data(), asciiText.size());
    const size_t n = asciiText.size();
    // Position bitsets of the distinct query bytes, sixteen bytes at a time straight from the text; a last part
    // of less than sixteen comes from the sixteen bytes that end the text. Only a text shorter than sixteen bytes
    // is read from a zero-padded copy: a zero byte is no query byte, nor does it become a letter with the case
    // bit set.
    uint64_t low[kMaxQuery];
    uint64_t high[kMaxQuery];
    for (size_t d = 0; d < plan.distinct; ++d)
        low[d] = high[d] = 0;
    const uint8_t* text = asciiText.data();
    const size_t full = n / 16;
    for (size_t c = 0; c < full; ++c)
        addChunk(plan, text + 16 * c, 0, 16 * c, low, high);
    if (n < 16) {
        alignas(16) uint8_t padded[16] = {};
        for (size_t i = 0; i < n; ++i)
            padded[i] = text[i];
        addChunk(plan, padded, 0, 0, low, high);
    } else if (n % 16 != 0) {
        addChunk(plan, text + n - 16, static_cast<unsigned>(16 - n % 16), 16 * full, low, high);
    }
    if (n <= 64)
        return someCutMissing(plan, low);
    Bits bits[kMaxQuery];
    for (size_t d = 0; d < plan.distinct; ++d)
        bits[d] = Bits(high[d]) << 64 | low[d];
    return someCutMissing(plan, bits);
}

} // namespace
#endif

#if defined(__SSE2__)
namespace
{

// piecesRuleOutASCII with the plan of its query and budget at hand.
bool piecesRuleOut(Plan& plan, ByteSpan asciiText)
{
    if (!plan.usable || asciiText.size() > kMaxText)
        return false;
    if (plan.resting > 0) {
        --plan.resting;
        return false;
    }
    const bool result = piecesMissing(plan, asciiText);
    recordTrial(plan, result);
    return result;
}

} // namespace
#endif

bool piecesRuleOutASCII(ByteSpan query, int64_t maxDistance, ByteSpan asciiText)
{
#if defined(__SSE2__)
    return piecesRuleOut(planFor(query, maxDistance), asciiText);
#else
    (void)query;
    (void)maxDistance;
    (void)asciiText;
    return false;
#endif
}

#if defined(__SSE2__)
namespace
{

inline RankingVerdict verdictOf(RawScan scan)
{
    return { scan == RawScan::ruledOut, true,
        scan == RawScan::passedWithoutStretch    ? Stretch::none
            : scan == RawScan::passedWithStretch ? Stretch::possible
                                                 : Stretch::unknown };
}

// rankingPrefilter past the tagging pass: the 16-byte scan, else the class table and the pieces test.
[[gnu::noinline]] RankingVerdict prefilterWithoutTags(Plan& plan, uint64_t queryMask, int64_t tolerance, ByteSpan text)
{
    const size_t n = text.size();
    // Past eight distinct bytes the table pass below costs less than the scan.
    if (plan.usable && plan.resting == 0 && n >= 16 && n <= kMaxText && plan.distinct <= 8) {
        const RawScan scan = plan.distinct <= 4 ? scanUnrolled<4>(plan, text.data(), n, queryMask, tolerance)
                                                : scanUnrolled<8>(plan, text.data(), n, queryMask, tolerance);
        if (scan != RawScan::notApplicable)
            return verdictOf(scan);
    }
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(text);
    const uint64_t missing = queryMask & ~mask;
    if (moreBitsThan(missing, tolerance))
        return { true, isASCII };
    if (isASCII && missing != 0 && piecesRuleOut(plan, text))
        return { true, true };
    return { false, isASCII };
}

} // namespace
#endif

#if defined(__SSE2__)
namespace
{
RankingVerdict prefilterWith(Plan& plan, uint64_t queryMask, int64_t tolerance, ByteSpan text)
{
#if defined(FUZZY_BYTE_SHUFFLES)
    const size_t n = text.size();
    // The tagging pass costs less than the class table even while the pieces test rests.
    if (g_shuffles && plan.shuffles && n >= 16 && n <= kMaxRankedText) {
        const RawScan scan = scanShuffledFor(plan, text.data(), n, queryMask, tolerance);
        if (scan != RawScan::notApplicable)
            return verdictOf(scan);
    }
#endif
    return prefilterWithoutTags(plan, queryMask, tolerance, text);
}
} // namespace
#endif

RankingVerdict rankingPrefilter(
    ByteSpan query, uint64_t queryMask, int64_t tolerance, int64_t maxDistance, ByteSpan text)
{
#if defined(__SSE2__)
    return prefilterWith(planFor(query, maxDistance), queryMask, tolerance, text);
#else
    (void)query;
    (void)maxDistance;
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(text);
    return { moreBitsThan(queryMask & ~mask, tolerance), isASCII };
#endif
}

struct RankingPlan::Storage
{
#if defined(__SSE2__)
    Plan plan;
#endif
};

RankingPlan::RankingPlan([[maybe_unused]] ByteSpan query, [[maybe_unused]] int64_t maxDistance)
    : m_storage(std::make_unique<Storage>())
{
#if defined(__SSE2__)
    makePlan(m_storage->plan, query, maxDistance);
#endif
}

RankingPlan::~RankingPlan() = default;

RankingVerdict RankingPlan::prefilter(uint64_t queryMask, int64_t tolerance, ByteSpan text)
{
#if defined(__SSE2__)
    return prefilterWith(m_storage->plan, queryMask, tolerance, text);
#else
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(text);
    return { moreBitsThan(queryMask & ~mask, tolerance), isASCII };
#endif
}

bool byteShufflesAvailable()
{
#if defined(FUZZY_BYTE_SHUFFLES)
    return processorHasShuffles();
#else
    return false;
#endif
}

void useByteShuffles(bool on)
{
#if defined(FUZZY_BYTE_SHUFFLES)
    g_shuffles = on && processorHasShuffles();
#else
    (void)on;
#endif
}

} // namespace fuzzymatch::detail

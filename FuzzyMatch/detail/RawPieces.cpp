#include "detail/RawPieces.h"

#include "PreFilters.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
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
    // The test pays only where it rules most texts out: after a trial of kTrial texts that ruled out less than
    // a quarter, it rests for kRest texts, then tries again.
    uint32_t tried = 0;
    uint32_t ruledOut = 0;
    uint32_t resting = 0;
};

constexpr uint32_t kTrial = 1024;
constexpr uint32_t kRest = 15 * 1024;

void makePlan(Plan& plan, ByteSpan query, int64_t maxDistance)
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
    if (q < pieces + e)
        return;
    for (size_t k = 0; k < q; ++k) {
        const uint8_t b = query[k];
        if (b == 0 || b >= 0x80 || b == '\'' || (b >= 'A' && b <= 'Z') || b == '`')
            return;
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
    // The cuts TextBitsets tries, in its order and under its conditions.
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

// Whether n bytes agree, in a few word compares and inline (the last word may overlap the one before): every
// ranked candidate asks it of the query.
inline bool sameBytes(const uint8_t* a, const uint8_t* b, size_t n)
{
    auto same = [&](size_t at, auto word) {
        decltype(word) x = 0;
        decltype(word) y = 0;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        return x == y;
    };
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8) {
            if (!same(i, uint64_t {}))
                return false;
        }
        return same(n - 8, uint64_t {});
    }
    if (n >= 4)
        return same(0, uint32_t {}) && same(n - 4, uint32_t {});
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

Plan& planFor(ByteSpan query, int64_t maxDistance)
{
    thread_local Plan plan;
    if (plan.budget != maxDistance || plan.length != query.size() || query.size() > kMaxQuery
        || !sameBytes(plan.query, query.data(), query.size()))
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
    switch ((n + 15) / 16) {
    case 1:
        return scanFixed<D, 1>(plan, text, n, queryMask, tolerance);
    case 2:
        return scanFixed<D, 2>(plan, text, n, queryMask, tolerance);
    case 3:
        return scanFixed<D, 3>(plan, text, n, queryMask, tolerance);
    case 4:
        return scanFixed<D, 4>(plan, text, n, queryMask, tolerance);
    case 5:
        return scanFixed<D, 5>(plan, text, n, queryMask, tolerance);
    case 6:
        return scanFixed<D, 6>(plan, text, n, queryMask, tolerance);
    case 7:
        return scanFixed<D, 7>(plan, text, n, queryMask, tolerance);
    default:
        return scanFixed<D, 8>(plan, text, n, queryMask, tolerance);
    }
}

// Picks the pass for the text's number of chunks (a switch, so the chosen pass is inlined).
template <size_t D> bool piecesMissingUnrolled(const Plan& plan, const uint8_t* text, size_t n)
{
    switch ((n + 15) / 16) {
    case 1:
        return piecesMissingFixed<D, 1>(plan, text, n);
    case 2:
        return piecesMissingFixed<D, 2>(plan, text, n);
    case 3:
        return piecesMissingFixed<D, 3>(plan, text, n);
    case 4:
        return piecesMissingFixed<D, 4>(plan, text, n);
    case 5:
        return piecesMissingFixed<D, 5>(plan, text, n);
    case 6:
        return piecesMissingFixed<D, 6>(plan, text, n);
    case 7:
        return piecesMissingFixed<D, 7>(plan, text, n);
    default:
        return piecesMissingFixed<D, 8>(plan, text, n);
    }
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

RankingVerdict rankingPrefilter(
    ByteSpan query, uint64_t queryMask, int64_t tolerance, int64_t maxDistance, ByteSpan text)
{
#if defined(__SSE2__)
    Plan& plan = planFor(query, maxDistance);
    const size_t n = text.size();
    // Past eight distinct bytes the table pass below costs less than the scan.
    if (plan.usable && plan.resting == 0 && n >= 16 && n <= kMaxText && plan.distinct <= 8) {
        const RawScan scan = plan.distinct <= 4 ? scanUnrolled<4>(plan, text.data(), n, queryMask, tolerance)
                                                : scanUnrolled<8>(plan, text.data(), n, queryMask, tolerance);
        if (scan != RawScan::notApplicable)
            return { scan == RawScan::ruledOut, true };
    }
#else
    (void)maxDistance;
#endif
    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(text);
    const uint64_t missing = queryMask & ~mask;
    if (moreBitsThan(missing, tolerance))
        return { true, isASCII };
#if defined(__SSE2__)
    if (isASCII && missing != 0 && piecesRuleOut(plan, text))
        return { true, true };
#endif
    return { false, isASCII };
}

} // namespace fuzzymatch::detail

/*
 * Scores a query against one candidate by local alignment. A class bitmask test turns away
 * candidates first; the rest are lowered in one pass that also writes a bonus beside each output
 * byte, because the case and separators the bonus depends on are read from the raw bytes. The
 * lowered bytes are then compared with the query, and failing equality they are aligned with it,
 * whole or atom by atom. Short single-atom queries also get an acronym score, and the better
 * result wins. Bytes, bonuses and alignment state live in the caller's buffers, which must be
 * grown before the lowering pass writes to them.
 */
#include "PreFilters.h"
#include "SmithWaterman.h"
#include "detail/Check.h"
#include "detail/Scoring.h"

#include <algorithm>
#include <cstring>

namespace fuzzymatch::detail
{

namespace
{

// The configured bonuses narrowed to int32_t, the element type of the bonus array they are written
// into.
struct Bonuses
{
    int32_t boundary;
    int32_t whitespace;
    int32_t delimiter;
    int32_t camelCase;
};

constexpr bool isDelimiter(uint8_t b)
{
    return b == '/' || b == ':' || b == ';' || b == '|';
}
constexpr bool isSpaceOrTab(uint8_t b)
{
    return b == ' ' || b == '\t';
}

// Bonus of an ASCII character at output position o after the raw byte prev.
int32_t asciiBonus(int64_t o, uint8_t prev, uint8_t cur, const Bonuses& bo)
{
    // The order of these tests matters: the first output position takes the whitespace bonus
    // whatever its byte is, and a space or tab takes it before the punctuation test could claim
    // it.
    if (o == 0 || isSpaceOrTab(cur))
        return bo.whitespace;
    if (!isASCIIAlphanumeric(cur))
        return bo.boundary;
    if (isSpaceOrTab(prev))
        return bo.whitespace;
    if (isDelimiter(prev))
        return bo.delimiter;
    // The 2 in "v2" earns the camelCase bonus, while the 2 in "12" continues a number and earns
    // nothing.
    if (isASCIIDigit(cur))
        return isASCIIDigit(prev) ? 0 : bo.camelCase;
    // A letter after a capital or a digit starts no word: in "fooBar" the B is paid through the
    // next test, but the S of "HTTPServer" gets 0.
    if (isASCIIDigit(prev) || (prev >= 'A' && prev <= 'Z'))
        return 0;
    if (prev >= 'a' && prev <= 'z')
        return (cur >= 'A' && cur <= 'Z') ? bo.camelCase : 0;
    // A letter right after a multi-byte character continues its word, so it gets 0; what is left
    // below is a predecessor such as '-' or '_'.
    if ((prev >= 0x80 && prev <= 0xBF) || isMultiByteLead(prev))
        return 0;
    return bo.boundary;
}

// prepareWithBonuses for a candidate that is not all ASCII.
size_t prepareUTF8WithBonuses(ByteSpan raw, uint8_t* out, int32_t* bonus, const Bonuses& bo)
{
    const size_t n = raw.size();
    size_t o = 0;
    uint8_t prev = 0;
    // Gives the bonus to the first byte and 0 to the rest, so a two-byte letter is not paid twice.
    // It reads prev as the byte before this character, so callers update prev after emitting.
    auto emitTier = [&](std::initializer_list<uint8_t> bytes) {
        bool first = true;
        for (const uint8_t b : bytes) {
            bonus[o] = first
                ? multiBytePositionBonus(static_cast<int64_t>(o), prev, bo.boundary, bo.whitespace, bo.delimiter)
                : 0;
            out[o++] = b;
            first = false;
        }
    };
    auto emitFixed = [&](uint8_t b, int32_t value) {
        bonus[o] = o == 0 ? bo.whitespace : value;
        out[o++] = b;
    };
    size_t i = 0;
    // As in lowercaseUTF8, no row writes more bytes than it consumes: o <= i throughout.
    while (i < n) {
        const uint8_t b = raw[i];
        const bool hasNext = i + 1 < n;
        if (hasNext) {
            const uint8_t s = raw[i + 1];
            if (isCombiningMark(b, s)) {
                // Because prev stays, the next letter is judged by the base letter: a lowercase
                // letter, a mark, then B still counts as camel case.
                i += 2; // no output, no bonus, prev unchanged
                continue;
            }
            if (b == 0xC3) {
                const uint8_t t = lowercaseLatinExtended(s);
                // A zero result means no ASCII equivalent. A folded letter shrinks from two bytes
                // to one, after which o lags behind i.
                if (const uint8_t letter = latin1ToASCII(t))
                    emitTier({ letter });
                else
                    emitTier({ 0xC3, t });
                // prev keeps the raw trailing byte, not the folded letter, so an ASCII letter
                // following an accented one gets 0 from asciiBonus.
                prev = s;
                i += 2;
                continue;
            }
            if (b == 0xCE || b == 0xCF || b == 0xD0 || b == 0xD1) {
                const auto [l, t] = (b <= 0xCF) ? lowercaseGreek(b, s) : lowercaseCyrillic(b, s);
                emitTier({ l, t });
                prev = s;
                i += 2;
                continue;
            }
            if (b == 0xE2 && i + 2 < n) {
                const uint8_t t = raw[i + 2];
                if (const uint8_t ascii = confusable3ByteToASCII(s, t))
                    emitFixed(ascii, bo.boundary);
                else
                    emitTier({ 0xE2, s, t });
                prev = t;
                i += 3;
                continue;
            }
            if (b == 0xC2 || b == 0xCA) {
                // A character folded to a space earns what asciiBonus gives a plain space.
                if (const uint8_t ascii = confusable2ByteToASCII(b, s))
                    emitFixed(ascii, ascii == 0x20 ? bo.whitespace : bo.boundary);
                else
                    emitTier({ b, s });
                prev = s;
                i += 2;
                continue;
            }
        }
        // Bytes no row above took advance one at a time, so a sequence cut off at the end of the
        // text is handled without reading past it.
        if (b < 0x80)
            bonus[o] = asciiBonus(static_cast<int64_t>(o), prev, b, bo);
        else
            bonus[o] = o == 0 ? bo.whitespace : bo.boundary; // a byte of a character not handled above
        out[o++] = confusableASCIIToCanonical(lowercaseASCII(b));
        prev = b;
        ++i;
    }
    return o;
}

// Lowers the candidate as lowercaseUTF8 does and gives every character's first output byte its bonus.
size_t prepareWithBonuses(ByteSpan raw, bool isASCII, CandidateStorage& storage, const Bonuses& bo)
{
    const size_t n = raw.size();
    // Room for n entries is enough on both paths, since neither writes more bytes than it reads.
    FUZZY_CHECK(storage.bytes.size() >= n && storage.bonus.size() >= n);
    uint8_t* out = storage.bytes.data();
    int32_t* bonus = storage.bonus.data();
    if (!isASCII)
        return prepareUTF8WithBonuses(raw, out, bonus, bo);
    size_t o = 0;
    uint8_t prev = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = raw[i];
        // The bonus is taken from the raw byte, before lowering erases the capital that marks a
        // camelCase start.
        bonus[o] = asciiBonus(static_cast<int64_t>(o), prev, b, bo);
        out[o++] = confusableASCIIToCanonical(lowercaseASCII(b));
        prev = b;
    }
    return o;
}

} // namespace

std::optional<ScoredMatch> scoreSmithWatermanImpl(ByteSpan candidate, const FuzzyQuery& query,
    const SmithWatermanConfig& swConfig, CandidateStorage& candidateStorage, SmithWatermanState& smithWatermanState,
    std::vector<uint8_t>& wordInitials)
{
    const auto& lq = query.lowercased();
    const ByteSpan q(lq.data(), lq.size());
    const int64_t qLen = static_cast<int64_t>(q.size());
    const int64_t n = static_cast<int64_t>(candidate.size());
    const double minScore = query.config().minScore;
    // Tested before the empty candidate, so an empty query matches even an empty text.
    if (qLen == 0)
        return ScoredMatch { 1.0, MatchKind::exact };
    if (n == 0)
        return std::nullopt;
    candidateStorage.ensureCapacity(n);
    smithWatermanState.ensureCapacity(qLen);

    const auto [mask, isASCII] = computeCharBitmaskWithASCIICheck(candidate);
    // One missing class is enough to reject: query 0110 against candidate 0011 leaves 0100.
    if ((query.charBitmask() & ~mask) != 0)
        return std::nullopt;

    const Bonuses bo { static_cast<int32_t>(swConfig.bonusBoundary),
        static_cast<int32_t>(swConfig.bonusBoundaryWhitespace), static_cast<int32_t>(swConfig.bonusBoundaryDelimiter),
        static_cast<int32_t>(swConfig.bonusCamelCase) };
    // L can be smaller than n, and is 0 for a text of combining marks alone; later steps must use
    // L with these arrays.
    const size_t L = prepareWithBonuses(candidate, isASCII, candidateStorage, bo);
    const ByteSpan lowered(candidateStorage.bytes.data(), L);
    const std::span<const int32_t> bonus(candidateStorage.bonus.data(), L);
    // Equality after lowering returns 1.0 without consulting minScore.
    if (L == q.size() && std::memcmp(lowered.data(), q.data(), L) == 0)
        return ScoredMatch { 1.0, MatchKind::exact };

    const int64_t maxScore = query.maxSmithWatermanScore();
    const auto& atoms = query.atoms();
    // Every atom must align somewhere, each against the whole candidate, so their order in the
    // text is not checked. The sum is divided by the query's maximum: atoms scoring 30 and 20 out
    // of 80 give 0.625. The acronym test is not tried here.
    if (atoms.size() >= 2) {
        if (L == 0)
            return std::nullopt;
        int64_t total = 0;
        for (const auto& atom : atoms) {
            const ByteSpan span = q.subspan(static_cast<size_t>(atom.start), static_cast<size_t>(atom.length));
            const int32_t score = smithWatermanScore(span, lowered, bonus, smithWatermanState, swConfig);
            if (score < 1)
                return std::nullopt;
            total += score;
        }
        if (maxScore < 1)
            return std::nullopt;
        const double s = std::clamp(static_cast<double>(total) / static_cast<double>(maxScore), 0.0, 1.0);
        if (s >= minScore)
            return ScoredMatch { s, MatchKind::alignment };
        return std::nullopt;
    }

    const int32_t sw = smithWatermanScore(q, lowered, bonus, smithWatermanState, swConfig);
    // -1 stands for no acceptable alignment, so that an acronym score can still win the comparison
    // below.
    double s = -1;
    if (sw > 0 && maxScore > 0) {
        s = std::clamp(static_cast<double>(sw) / static_cast<double>(maxScore), 0.0, 1.0);
        if (s < minScore)
            s = -1;
    }
    if (qLen >= 2 && qLen <= 8) {
        const uint64_t boundaryMask = computeBoundaryMaskCompressed(candidate, isASCII);
        if (const auto initials = matchAcronym(q, lowered, boundaryMask, wordInitials)) {
            // matchAcronym returns at least as many initials as query bytes, so the ratio is at
            // most 1 and the score at most 0.95, below an exact match. Three bytes against four
            // initials give 0.85.
            const double a = static_cast<double>(qLen) / static_cast<double>(*initials) * 0.4 + 0.55;
            // The strict comparison leaves a tie to the alignment.
            if (a > s && a >= minScore)
                return ScoredMatch { a, MatchKind::acronym };
        }
    }
    if (s >= minScore)
        return ScoredMatch { s, MatchKind::alignment };
    return std::nullopt;
}

} // namespace fuzzymatch::detail

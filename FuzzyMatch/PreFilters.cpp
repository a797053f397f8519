/*
 * Implements the cheap tests that discard a candidate before costly scoring: character-class
 * masks, a length bound, shared trigram counts and a sliding byte-count window. Query and
 * candidate are each reduced to a mask, and a query's trigrams to a TrigramSet, which the counting
 * functions then probe for each window of the candidate. Each test allows for maxEditDistance or a
 * needed count derived by the caller. The vector trigram path and the window test keep per-thread
 * scratch data, so they need no locks.
 */
#include "PreFilters.h"

#include "detail/Check.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fuzzymatch
{

namespace
{
constexpr uint32_t kEmpty = 0xFFFFFFFFu; // never a trigram code: codes use 24 bits

// Multiplies modulo 2^32 and takes the slot from bit 7 upwards, since the shift binds tighter than
// the mask. The mask must be a power of two minus one.
inline size_t slotOf(uint32_t code, size_t mask)
{
    return (code * 0x9E3779B1u) >> 7 & mask;
}
} // namespace

TrigramSet::TrigramSet(size_t expected)
{
    // The slot count is a power of two, at least twice the expected members: 10 expected gives 32
    // slots. Inserting up to that many codes then never triggers a rehash.
    size_t slots = 16;
    while (slots < expected * 2)
        slots <<= 1;
    m_slots.assign(slots, kEmpty);
    m_members.reserve(expected);
}

// Rebuilds the table from m_members, so the old slots can be overwritten at once. The members are
// distinct, so probing looks only for a free slot; the summary does not depend on the table size
// and stays as it is.
void TrigramSet::rehash(size_t slots)
{
    m_slots.assign(slots, kEmpty);
    const size_t mask = slots - 1;
    for (const uint32_t code : m_members) {
        size_t s = slotOf(code, mask);
        while (m_slots[s] != kEmpty)
            s = (s + 1) & mask;
        m_slots[s] = code;
    }
}

void TrigramSet::insert(uint32_t code)
{
    FUZZY_CHECK(code < (uint32_t(1) << 24));
    // At most half the slots are ever filled, so every probe loop meets a free slot and ends. A
    // table of 16 grows when 8 members are present, because 9 * 2 exceeds 16. This runs before the
    // duplicate test, so a repeated code can also cause growth.
    if (m_slots.empty() || (m_members.size() + 1) * 2 > m_slots.size())
        rehash(m_slots.empty() ? 16 : m_slots.size() * 2);
    const size_t mask = m_slots.size() - 1;
    size_t s = slotOf(code, mask);
    while (m_slots[s] != kEmpty) {
        if (m_slots[s] == code)
            return;
        s = (s + 1) & mask;
    }
    m_slots[s] = code;
    m_members.push_back(code);
    // The 12-bit summary index splits in two: the upper six bits pick one of 64 words, the lower
    // six the bit in it. Without this step mayContain would deny a real member.
    const uint32_t bit = summaryBit(code);
    m_summary[bit >> 6] |= uint64_t(1) << (bit & 63);
}

bool TrigramSet::contains(uint32_t code) const
{
    if (m_slots.empty())
        return false;
    const size_t mask = m_slots.size() - 1;
    size_t s = slotOf(code, mask);
    // Codes are never removed, so the first free slot on the probe path proves that the code is
    // absent.
    while (m_slots[s] != kEmpty) {
        if (m_slots[s] == code)
            return true;
        s = (s + 1) & mask;
    }
    return false;
}

bool operator==(const TrigramSet& a, const TrigramSet& b)
{
    if (a.size() != b.size())
        return false;
    // Members are distinct and the sizes agree, so inclusion in one direction is enough; insertion
    // order plays no part.
    for (const uint32_t code : a.m_members) {
        if (!b.contains(code))
            return false;
    }
    return true;
}

const std::array<uint64_t, 256>& charBitmaskLookup()
{
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> t {};
        // Both cases share a bit, so 'c' and 'C' give bit 2; digits follow from bit 26, so '7'
        // gives bit 33. ASCII bytes not set here stay zero and never count as missing.
        for (int c = 'a'; c <= 'z'; ++c) {
            t[c] = uint64_t(1) << (c - 'a');
            t[c - 'a' + 'A'] = uint64_t(1) << (c - 'a');
        }
        for (int c = '0'; c <= '9'; ++c)
            t[c] = uint64_t(1) << (26 + c - '0');
        t['_'] = uint64_t(1) << 36;
        for (int c = 0x80; c <= 0xFF; ++c)
            t[c] = uint64_t(1) << 63;
        return t;
    }();
    return table;
}

uint64_t computeCharBitmask(ByteSpan lowered)
{
    const auto& table = charBitmaskLookup();
    uint64_t mask = 0;
    size_t i = 0;
    const size_t n = lowered.size();
    while (i < n) {
        const uint8_t b = lowered[i];
        if (isMultiByteLead(b)) {
            // A lead byte with nothing after it adds no bit and ends the scan.
            if (i + 1 >= n)
                break;
            // Two-byte characters are spread over bits 37 to 63, so different ones may share a
            // bit: 0xC3 0xA9 has xor 106, 106 % 27 is 25, hence bit 62. A collision can only let a
            // candidate through, not reject it.
            mask |= charBitmaskBit2Byte(b, lowered[i + 1]);
            i += 2;
            continue;
        }
        // The mask removes bit 63, which in the table means a byte of 0x80 or more but in the
        // result belongs to a two-byte class.
        mask |= table[b] & charBitmaskMask;
        ++i;
    }
    return mask;
}

// Folds each character while reading, without writing the lowered text. The folding has to agree
// with that applied to the query, since a bit missing here counts as a missing character in
// passesCharBitmask.
uint64_t computeCharBitmaskCaseInsensitive(ByteSpan raw)
{
    const auto& table = charBitmaskLookup();
    uint64_t mask = 0;
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n) {
        const uint8_t b = raw[i];
        const bool hasNext = i + 1 < n;
        if (hasNext && b == 0xC2) {
            i += 2; // a no-break space or an acute accent folds to a byte with no class bit
            continue;
        }
        if (hasNext && b == 0xC3) {
            const uint8_t t = lowercaseLatinExtended(raw[i + 1]);
            // A letter with an ASCII counterpart takes that letter's bit, so a plain query letter
            // finds it; other letters keep their two-byte class.
            if (const uint8_t letter = latin1ToASCII(t))
                mask |= table[letter] & charBitmaskMask;
            else
                mask |= charBitmaskBit2Byte(0xC3, t);
            i += 2;
            continue;
        }
        if (hasNext && (b == 0xCE || b == 0xCF)) {
            const auto [l, t] = lowercaseGreek(b, raw[i + 1]);
            mask |= charBitmaskBit2Byte(l, t);
            i += 2;
            continue;
        }
        if (hasNext && (b == 0xD0 || b == 0xD1)) {
            const auto [l, t] = lowercaseCyrillic(b, raw[i + 1]);
            mask |= charBitmaskBit2Byte(l, t);
            i += 2;
            continue;
        }
        if (hasNext && b == 0xCA) {
            i += 2;
            continue;
        }
        if (b == 0xE2 && i + 2 < n) {
            i += 3;
            continue;
        }
        // Also reached by a lead byte whose following bytes are cut off, because the branches
        // above require them to be present.
        mask |= table[confusableASCIIToCanonical(b)] & charBitmaskMask;
        ++i;
    }
    return mask;
}

std::pair<uint64_t, bool> computeCharBitmaskWithASCIICheck(ByteSpan raw)
{
    if (raw.empty())
        return { 0, true };
    const auto& table = charBitmaskLookup();
    // Four independent chains: every candidate of a search passes here.
    uint64_t parts[4] = {};
    const uint8_t* bytes = raw.data();
    const size_t n = raw.size();
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        parts[0] |= table[bytes[i]];
        parts[1] |= table[bytes[i + 1]];
        parts[2] |= table[bytes[i + 2]];
        parts[3] |= table[bytes[i + 3]];
    }
    for (; i < n; ++i)
        parts[0] |= table[bytes[i]];
    const uint64_t all = parts[0] | parts[1] | parts[2] | parts[3];
    // Only bytes of 0x80 or more set bit 63 in the table, so the combined mask doubles as the
    // ASCII test. If it is set, the mask is discarded and computed anew, as that bit would be
    // mistaken for a two-byte class.
    if ((all >> 63) == 0)
        return { all, true };
    return { computeCharBitmaskCaseInsensitive(raw), false };
}

bool passesCharBitmask(uint64_t queryMask, uint64_t candidateMask, int64_t maxEditDistance)
{
    // Counts the query's classes that the candidate lacks, each of which would take an edit of its
    // own. Query "cat" against "car" lacks only 't', so it passes with a limit of 1 and fails with
    // 0.
    return std::popcount(queryMask & ~candidateMask) <= maxEditDistance;
}

bool passesLengthBounds(int64_t candidateLength, int64_t queryLength, int64_t maxEditDistance)
{
    // Only candidates that are too short fail: a query of 5 with a limit of 2 needs at least 3.
    // There is no upper bound, so long candidates pass.
    return queryLength - maxEditDistance <= candidateLength;
}

TrigramSet computeTrigrams(ByteSpan bytes)
{
    if (bytes.size() < 3)
        return {};
    // A text of n bytes has n - 2 windows, which bounds the distinct trigrams, so the set never
    // has to grow here.
    TrigramSet set(bytes.size() - 2);
    for (size_t i = 0; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0x20 || bytes[i + 1] == 0x20 || bytes[i + 2] == 0x20)
            continue;
        set.insert(trigramHash(bytes[i], bytes[i + 1], bytes[i + 2]));
    }
    return set;
}

// Counts candidate windows, not distinct trigrams: with "abc" in the query set, the candidate
// "abcabc" gives 2.
int64_t countSharedTrigrams(ByteSpan candidateBytes, const TrigramSet& queryTrigrams)
{
    if (candidateBytes.size() < 3 || queryTrigrams.empty())
        return 0;
    // One pass with a rolling code: `code` holds the last three bytes as trigramHash packs them, and a trigram
    // counts only when none of its bytes is a space, that is when the last space lies three or more bytes back.
    const uint8_t* bytes = candidateBytes.data();
    const size_t n = candidateBytes.size();
    int64_t shared = 0;
    uint32_t code = 0;
    size_t sinceSpace = 0; // bytes read since the last space, up to 3
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        code = (code >> 8) | (uint32_t(b) << 16);
        sinceSpace = b == 0x20 ? 0 : std::min<size_t>(sinceSpace + 1, 3);
        // The summary test rejects most absent codes cheaply; contains then removes its false
        // positives.
        if (sinceSpace == 3 && queryTrigrams.mayContain(code))
            shared += queryTrigrams.contains(code);
    }
    return shared;
}

#if defined(__SSE2__)
namespace
{

constexpr size_t kMaxVectorTrigrams = 16;

// The members of the last small set a thread asked about, each byte repeated over a register.
struct TrigramRegisters
{
    uint32_t codes[kMaxVectorTrigrams] = {};
    // Starts at a value no member count can equal, so the first call on a thread fills the
    // registers.
    size_t count = ~size_t(0);
    __m128i first[kMaxVectorTrigrams];
    __m128i second[kMaxVectorTrigrams];
    __m128i third[kMaxVectorTrigrams];
};

// Compares the codes themselves, so an equal set in another object reuses the registers. The
// returned reference is to per-thread storage that the next call with different members
// overwrites. Callers must pass at most kMaxVectorTrigrams members, as nothing here checks it.
const TrigramRegisters& registersFor(const std::vector<uint32_t>& members)
{
    thread_local TrigramRegisters cached;
    if (cached.count == members.size()
        && std::memcmp(cached.codes, members.data(), members.size() * sizeof(uint32_t)) == 0)
        return cached;
    cached.count = members.size();
    for (size_t t = 0; t < members.size(); ++t) {
        const uint32_t code = members[t];
        cached.codes[t] = code;
        cached.first[t] = _mm_set1_epi8(static_cast<char>(code & 0xFF));
        cached.second[t] = _mm_set1_epi8(static_cast<char>((code >> 8) & 0xFF));
        cached.third[t] = _mm_set1_epi8(static_cast<char>((code >> 16) & 0xFF));
    }
    return cached;
}

// Sums bits in pairs, then nibbles, then bytes, for inputs below 65536. 0xFFFF becomes 0xAAAA,
// 0x4444, 0x0808 and finally 16; the last mask drops the upper byte's leftover count.
int countBits16(uint32_t x)
{
    x = x - ((x >> 1) & 0x5555u);
    x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
    x = (x + (x >> 4)) & 0x0F0Fu;
    return static_cast<int>((x + (x >> 8)) & 0x1Fu);
}

} // namespace
#endif

bool sharesTrigrams(ByteSpan candidateBytes, const TrigramSet& queryTrigrams, int64_t needed)
{
    if (needed <= 0)
        return true;
#if defined(__SSE2__)
    const size_t n = candidateBytes.size();
    const auto& members = queryTrigrams.members();
    // Sixteen windows of three bytes span 18 bytes, so a shorter text cannot fill one step and
    // windows - 16 below would wrap around.
    if (members.empty() || members.size() > kMaxVectorTrigrams || n < 18)
        return countSharedTrigrams(candidateBytes, queryTrigrams) >= needed;
    const TrigramRegisters& registers = registersFor(members);
    const uint8_t* text = candidateBytes.data();
    // Windows start at 0 to n - 3; sixteen of them at a time, the last sixteen read from where they end, leaving
    // out the starts an earlier step already counted.
    const size_t windows = n - 2;
    int64_t shared = 0;
    for (size_t start = 0; start < windows; start += 16) {
        // With 25 bytes there are 23 windows: the second step has start 16 but reads from 7, and
        // the shift by 9 drops windows 7 to 15, counted before. The furthest load ends exactly at
        // the last byte.
        const size_t at = std::min(start, windows - 16);
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + at));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + at + 1));
        const __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(text + at + 2));
        __m128i hits = _mm_setzero_si128();
        // A window hits when all three bytes equal those of one member. Spaces are not tested
        // here, so this relies on members without spaces, as computeTrigrams builds them.
        for (size_t t = 0; t < registers.count; ++t) {
            const __m128i a = _mm_cmpeq_epi8(x0, registers.first[t]);
            const __m128i b = _mm_cmpeq_epi8(x1, registers.second[t]);
            const __m128i c = _mm_cmpeq_epi8(x2, registers.third[t]);
            hits = _mm_or_si128(hits, _mm_and_si128(_mm_and_si128(a, b), c));
        }
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(hits)) >> (start - at);
        shared += countBits16(bits);
        if (shared >= needed)
            return true;
    }
    return false;
#else
    return countSharedTrigrams(candidateBytes, queryTrigrams) >= needed;
#endif
}

bool passesTrigramFilter(ByteSpan candidateBytes, const TrigramSet& queryTrigrams, int64_t maxEditDistance)
{
    // A query without trigrams offers nothing to compare, so the candidate is let through.
    if (queryTrigrams.empty())
        return true;
    // Each allowed edit lowers the demand by three, the number of windows covering one byte.
    // "abcdef" has 4 trigrams, so a limit of 1 asks for 1 shared window and a limit of 2 for none.
    return countSharedTrigrams(candidateBytes, queryTrigrams)
        >= static_cast<int64_t>(queryTrigrams.size()) - 3 * maxEditDistance;
}

bool mayHoldStretchWithin(ByteSpan query, ByteSpan text, int64_t maxDistance)
{
    const int64_t q = static_cast<int64_t>(query.size());
    const int64_t needed = q - std::max<int64_t>(maxDistance, 0);
    // This and the length test return before the shared table is touched, so they leave nothing to
    // undo.
    if (needed <= 0)
        return true;
    const int64_t n = static_cast<int64_t>(text.size());
    if (n < needed)
        return false;
    const int64_t width = q + std::max<int64_t>(maxDistance, 0);
    // spare[b]: copies of b the query still has unmatched in the current window (negative: the window holds
    // more b than the query). All zero between calls: the query's counts are added here and taken off again.
    thread_local int32_t spare[256] = {};
    for (const uint8_t b : query)
        ++spare[b];
    const uint8_t* s = text.data();
    int64_t held = 0; // query bytes matched inside the window, repeats counted only as often as in the query
    int64_t i = 0;
    bool found = false;
    for (; i < n && i < width; ++i) {
        // The count drops even for surplus bytes, but held rises only while an unmatched query
        // copy remains. Query "aab" with window "aaa" takes the count for 'a' from 2 to -1 and
        // held to 2.
        held += spare[s[i]]-- > 0;
        if (held >= needed) {
            found = true;
            break;
        }
    }
    if (!found) {
        for (; i < n; ++i) {
            // The byte leaving on the left lowers held only if its count becomes positive;
            // otherwise it was a surplus copy that never added to held.
            held -= ++spare[s[i - width]] > 0;
            held += spare[s[i]]-- > 0;
            if (held >= needed) {
                found = true;
                break;
            }
        }
    }
    // Put the table back: the window's bytes return, the query's counts go.
    const int64_t end = found ? i + 1 : n;
    for (int64_t k = std::max<int64_t>(0, end - width); k < end; ++k)
        ++spare[s[k]];
    for (const uint8_t b : query)
        --spare[b];
    return found;
}

} // namespace fuzzymatch

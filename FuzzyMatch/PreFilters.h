#pragma once

// Cheap candidate tests that run before any dynamic programme: a character-class bitmask, a length bound and a
// trigram count. Pure functions; only computeTrigrams allocates.

#include "TextPreparation.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace fuzzymatch
{

/// Set of packed trigram codes: a flat open-addressing table, so membership costs one probe in the common case.
class TrigramSet
{
public:
    TrigramSet() = default;
    explicit TrigramSet(size_t expected);

    /// Adds a code of at most 24 bits (as trigramHash makes them).
    void insert(uint32_t code);
    bool contains(uint32_t code) const;
    /// False only when the code is certainly not a member: one bit test in a 4096-bit summary of the members,
    /// so scans over candidates skip the table for nearly every trigram.
    bool mayContain(uint32_t code) const
    {
        const uint32_t bit = summaryBit(code);
        return (m_summary[bit >> 6] >> (bit & 63)) & 1;
    }
    size_t size() const { return m_members.size(); }
    bool empty() const { return m_members.empty(); }
    /// Members in insertion order.
    const std::vector<uint32_t>& members() const { return m_members; }

    friend bool operator==(const TrigramSet& a, const TrigramSet& b);

private:
    static constexpr uint32_t summaryBit(uint32_t code) { return (code * 0x2545F491u) >> 20; }
    void rehash(size_t slots);

    std::vector<uint32_t> m_slots; // 0xFFFFFFFF marks a free slot: trigram codes use only 24 bits
    std::vector<uint32_t> m_members;
    std::array<uint64_t, 64> m_summary {}; // bit summaryBit(code) set for every member
};

/// Bits 0-36 (letters, digits, underscore).
inline constexpr uint64_t charBitmaskMask = (uint64_t(1) << 37) - 1;

/// Table of 256 class bits by byte value; bit 63 marks bytes of 0x80 and more.
const std::array<uint64_t, 256>& charBitmaskLookup();

constexpr uint64_t charBitmaskBit2Byte(uint8_t lead, uint8_t second)
{
    return uint64_t(1) << (37 + ((lead ^ second) % 27));
}
constexpr uint32_t trigramHash(uint8_t a, uint8_t b, uint8_t c)
{
    return uint32_t(a) | (uint32_t(b) << 8) | (uint32_t(c) << 16);
}

/// Bitmask of lowercased bytes.
uint64_t computeCharBitmask(ByteSpan lowered);
/// Bitmask of the text lowercaseUTF8 would write for these raw bytes.
uint64_t computeCharBitmaskCaseInsensitive(ByteSpan raw);
/// (mask, isASCII) of raw bytes in one pass; only non-ASCII text pays for the folding pass.
std::pair<uint64_t, bool> computeCharBitmaskWithASCIICheck(ByteSpan raw);

bool passesCharBitmask(uint64_t queryMask, uint64_t candidateMask, int64_t maxEditDistance);
bool passesLengthBounds(int64_t candidateLength, int64_t queryLength, int64_t maxEditDistance);
TrigramSet computeTrigrams(ByteSpan bytes);
int64_t countSharedTrigrams(ByteSpan candidateBytes, const TrigramSet& queryTrigrams);
bool passesTrigramFilter(ByteSpan candidateBytes, const TrigramSet& queryTrigrams, int64_t maxEditDistance);
/// countSharedTrigrams(candidateBytes, queryTrigrams) >= needed, counting only as far as needed: sixteen windows at a
/// time where the set is small (a window holds one trigram, so it meets at most one member). No allocation.
bool sharesTrigrams(ByteSpan candidateBytes, const TrigramSet& queryTrigrams, int64_t needed);

/// False only when no stretch of the text is within maxDistance edits of the query (the restricted Damerau
/// distance of substringEditDistance): such a stretch keeps at least q - maxDistance of the query's bytes (with
/// their repeats) and lies within q + maxDistance consecutive bytes, so some window of that width must hold them.
/// One pass over the text with a per-thread count table; no allocation.
bool mayHoldStretchWithin(ByteSpan query, ByteSpan text, int64_t maxDistance);

} // namespace fuzzymatch

#pragma once

// Where each byte of a query occurs in one short lowered text, as position bitsets, and the exact facts that
// ranking derives from them without another pass over the text: whether the query occurs, where the greedy
// subsequence walk completes it, and whether a stretch within an edit budget can exist at all. Built per
// candidate on the caller's stack.

#include "TextPreparation.h"

#include <cstdint>

namespace fuzzymatch::detail
{

class TextBitsets
{
public:
    __extension__ typedef unsigned __int128 Bits;
    static constexpr size_t kMaxText = 128;
    static constexpr size_t kMaxQuery = 63;

    /// For a query of 1 to kMaxQuery bytes and a text of at most kMaxText bytes.
    TextBitsets(ByteSpan query, ByteSpan text);

    /// Positions of query byte k in the text.
    Bits at(size_t k) const { return m_bits[m_slot[k]]; }
    /// The query occurs in the text as consecutive bytes.
    bool contains() const;
    /// Where the greedy left-to-right walk places the query's last byte, or -1 when the query is no subsequence.
    int64_t subsequenceEnd() const;
    /// False only when no stretch of the text is within maxDistance edits of the query (restricted Damerau).
    /// The query is cut into maxDistance + 1 pieces with one byte left out between neighbours; an edit (a swap
    /// included) touches at most one piece, so a stretch within the budget holds some piece unchanged.
    /// With `within`, only a stretch inside the first `within` bytes counts (a prefix within the budget lies in
    /// the first q + maxDistance bytes).
    bool mayHoldStretchWithin(int64_t maxDistance, size_t within = kMaxText) const;

private:
    ByteSpan m_query;
    size_t m_n;
    size_t m_distinct = 0;
    // Only the first q slots and the first m_distinct bytes and bitsets are ever written or read.
    uint8_t m_slot[kMaxQuery];
    uint8_t m_byte[kMaxQuery];
    Bits m_bits[kMaxQuery];
};

} // namespace fuzzymatch::detail

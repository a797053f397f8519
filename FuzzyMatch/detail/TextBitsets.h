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

    /// For a query of 1 to kMaxQuery bytes and a lowered text of at most kMaxText bytes. When `readable` is at
    /// least kMaxText, that many bytes from text.data() may be read (what lies past the text never counts).
    TextBitsets(ByteSpan query, ByteSpan text, size_t readable = 0);

    /// Positions of query byte k in the text.
    Bits at(size_t k) const { return m_bits[m_slot[k]]; }
    /// The query occurs in the text as consecutive bytes.
    bool contains() const;
    /// Where the greedy left-to-right walk places the query's last byte, or -1 when the query is no subsequence.
    int64_t subsequenceEnd() const;
    /// False only when no stretch of the text is within maxDistance edits of the query (restricted Damerau).
    /// The query is cut into maxDistance + 1 pieces with one byte left out between neighbours; an edit (a swap
    /// included) touches at most one piece, so a stretch within the budget holds some piece unchanged, and
    /// that for every such cut.
    /// With `within`, only a stretch inside the first `within` bytes counts (a prefix within the budget lies in
    /// the first q + maxDistance bytes).
    bool mayHoldStretchWithin(int64_t maxDistance, size_t within = kMaxText) const;

    /// Bytes [first, end) of the text.
    struct Span
    {
        size_t first = 0;
        size_t end = 0;
    };
    /// The window count of fuzzymatch::mayHoldStretchWithin (PreFilters.h) over the text, or with `within` over
    /// its first `within` bytes, from the bitsets: exactly its answer. For budgets up to kMaxWindowBudget. When it
    /// allows and `where` is given, *where is the part of the text that the windows holding enough cover: every
    /// stretch within the budget lies inside it.
    bool windowCountAllows(int64_t maxDistance, size_t within = kMaxText, Span* where = nullptr) const;
    static constexpr int64_t kMaxWindowBudget = 7;

    /// What the bitsets need of the query alone: its distinct bytes and the slot of every query byte. Each thread
    /// keeps the layout of the last query it saw, so ranking works it out once per query.
    struct QueryLayout
    {
        uint8_t query[kMaxQuery];
        size_t length = 0;
        size_t distinct = 0;
        uint8_t slot[kMaxQuery];
        uint8_t byte[kMaxQuery];
    };

private:
    ByteSpan m_query;
    size_t m_n;
    size_t m_distinct;
    // The slots of the thread's layout, copied, so that bitsets of another query made later leave these intact.
    uint8_t m_slot[kMaxQuery];
    // Only the bitsets of the query's distinct bytes are ever written or read.
    Bits m_bits[kMaxQuery];
    // Where occurrences of the pieces end, by cut of the query, for the budget last asked about.
    mutable size_t m_piecesBudget = ~size_t(0);
    mutable size_t m_cutsKnown = 0; // cuts below this index are in m_cutEnds (skipped ones hold nothing)
    mutable Bits m_cutEnds[3];
};

} // namespace fuzzymatch::detail

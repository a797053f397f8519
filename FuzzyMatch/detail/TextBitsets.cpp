#include "detail/TextBitsets.h"

#include "detail/ConstantDispatch.h"
#include "detail/SameBytes.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "detail/Check.h"

namespace fuzzymatch::detail
{

namespace
{
using Bits = TextBitsets::Bits;

const TextBitsets::QueryLayout& layoutOf(ByteSpan query)
{
    thread_local TextBitsets::QueryLayout layout;
    if (layout.length == query.size() && sameBytes(layout.query, query.data(), query.size()))
        return layout;
    layout = {};
    std::memcpy(layout.query, query.data(), query.size());
    layout.length = query.size();
    uint64_t seen[4] = {}; // the distinct bytes, as a 256-bit set
    for (size_t k = 0; k < query.size(); ++k) {
        const uint8_t b = query[k];
        if ((seen[b >> 6] >> (b & 63)) & 1) {
            for (size_t d = 0; d < layout.distinct; ++d) {
                if (layout.byte[d] == b)
                    layout.slot[k] = static_cast<uint8_t>(d);
            }
            continue;
        }
        seen[b >> 6] |= uint64_t(1) << (b & 63);
        layout.byte[layout.distinct] = b;
        layout.slot[k] = static_cast<uint8_t>(layout.distinct++);
    }
    return layout;
}

#if defined(__SSE2__)
// The bitsets of the distinct bytes from the first Chunks sixteen-byte chunks, cut to the valid positions.
template <size_t Chunks>
void fillBits(
    const __m128i_u* chunks, const uint8_t* bytes, size_t distinct, Bits* bits, uint64_t validLow, uint64_t validHigh)
{
    for (size_t d = 0; d < distinct; ++d) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(bytes[d]));
        uint64_t words[2] = {};
#pragma GCC unroll 8
        for (size_t c = 0; c < Chunks; ++c) {
            const auto hits = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(chunks + c), wanted)));
            words[c / 4] |= uint64_t(hits) << (16 * (c % 4));
        }
        bits[d] = Bits(words[1] & validHigh) << 64 | (words[0] & validLow);
    }
}
#endif

int countTrailingZeros(Bits x)
{
    const auto low = static_cast<uint64_t>(x);
    return low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(x >> 64));
}
} // namespace

TextBitsets::TextBitsets(ByteSpan query, ByteSpan text, [[maybe_unused]] size_t readable)
    : m_query(query)
    , m_n(text.size())
    , m_distinct(0)
{
    FUZZY_CHECK(!query.empty() && query.size() <= kMaxQuery && text.size() <= kMaxText);
    const QueryLayout& layout = layoutOf(query);
    std::memcpy(m_slot, layout.slot, sizeof m_slot); // the whole array: a fixed size copies inline
    m_distinct = layout.distinct;
#if defined(__SSE2__)
    // Straight from the text when the bytes past it may be read, else from a zero-padded copy.
    alignas(16) uint8_t padded[kMaxText];
    const uint8_t* source = text.data();
    if (readable < kMaxText) {
        std::memset(padded, 0, sizeof padded);
        std::memcpy(padded, text.data(), m_n);
        source = padded;
    }
    const auto* chunkData = reinterpret_cast<const __m128i_u*>(source);
    const uint64_t validLow = m_n >= 64 ? ~uint64_t(0) : (uint64_t(1) << m_n) - 1;
    const uint64_t validHigh = m_n <= 64 ? 0 : m_n >= 128 ? ~uint64_t(0) : (uint64_t(1) << (m_n - 64)) - 1;
    // The padding never counts, even for a query byte of 0; only the chunks that hold some of the text are read.
    withConstant<9>((m_n + 15) / 16,
        [&](auto chunks) { fillBits<chunks>(chunkData, layout.byte, layout.distinct, m_bits, validLow, validHigh); });
#else
    for (size_t d = 0; d < layout.distinct; ++d)
        m_bits[d] = 0;
    for (size_t i = 0; i < m_n; ++i) {
        for (size_t d = 0; d < layout.distinct; ++d)
            m_bits[d] |= Bits(text[i] == layout.byte[d]) << i;
    }
#endif
}

bool TextBitsets::contains() const
{
    // Shift-and over whole bitsets: bit j of `ends` says the query's first k + 1 bytes end at position j.
    Bits ends = at(0);
    for (size_t k = 1; k < m_query.size() && ends != 0; ++k)
        ends = (ends << 1) & at(k);
    return ends != 0;
}

int64_t TextBitsets::subsequenceEnd() const
{
    int position = -1;
    for (size_t k = 0; k < m_query.size(); ++k) {
        const Bits after = position < 0 ? at(k) : at(k) & ~((Bits(2) << position) - 1);
        if (after == 0)
            return -1;
        position = countTrailingZeros(after);
    }
    return position;
}

bool TextBitsets::mayHoldStretchWithin(int64_t maxDistance, size_t within) const
{
    const auto e = static_cast<size_t>(maxDistance < 0 ? 0 : maxDistance);
    const size_t q = m_query.size();
    const size_t pieces = e + 1;
    if (q < pieces + e)
        return true; // too short to leave every piece a byte
    if (m_piecesBudget != e) {
        m_piecesBudget = e;
        m_cutsKnown = 0;
    }
    // With `within`, only occurrences that end inside the first `within` bytes.
    const Bits inside = within >= kMaxText ? ~Bits(0) : (Bits(1) << within) - 1;
    // Piece lengths differ by at most one; piece p starts after the earlier pieces and one skipped byte each.
    // Every such cut is a test of its own, so the cuts with all skipped bytes one place earlier and one place
    // later follow, where their first and last pieces keep a byte; each is worked out only when the ones
    // before it pass.
    const size_t total = q - e;
    const size_t firstLength = total / pieces + (total % pieces > 0 ? 1 : 0);
    const size_t lastLength = total / pieces;
    constexpr int kShifts[] = { 0, -1, 1 };
    for (size_t c = 0; c < std::size(kShifts); ++c) {
        const int shift = kShifts[c];
        if ((shift < 0 && firstLength < 2) || (shift > 0 && lastLength < 2) || (shift != 0 && e == 0))
            continue;
        if (c >= m_cutsKnown) {
            // Shift-and over each piece gives the positions where an occurrence of it ends.
            Bits ends = 0;
            size_t start = 0;
            for (size_t p = 0; p < pieces; ++p) {
                auto length = static_cast<int64_t>(total / pieces + (p < total % pieces ? 1 : 0));
                length += p == 0 ? shift : p == pieces - 1 ? -shift : 0;
                Bits pieceEnds = at(start);
                for (int64_t k = 1; k < length && pieceEnds != 0; ++k)
                    pieceEnds = (pieceEnds << 1) & at(start + static_cast<size_t>(k));
                ends |= pieceEnds;
                start += static_cast<size_t>(length) + 1;
            }
            m_cutEnds[c] = ends;
            m_cutsKnown = c + 1;
        }
        if ((m_cutEnds[c] & inside) == 0)
            return false;
    }
    return true;
}

namespace
{

// The positions from `first` to `last` (first <= last < the word's width).
template <typename Word> Word spanOf(size_t first, size_t last)
{
    constexpr size_t kWidth = sizeof(Word) * 8;
    const Word upTo = last + 1 >= kWidth ? ~Word(0) : (Word(1) << (last + 1)) - 1;
    return upTo & ~((Word(1) << first) - 1);
}

template <typename Word> int lowestBit(Word x)
{
    if constexpr (sizeof(Word) == 8)
        return __builtin_ctzll(x);
    else
        return countTrailingZeros(x);
}

// windowCountAllows for budget E, over positions that fit a Word. The query's bytes, repeats counted, are taken
// one copy at a time: the k-th copy of a byte is held by the windows with at least k of it. missing[j] holds the
// window ends that miss exactly j of the copies taken so far, for j up to the budget; a window that misses more
// can no longer hold enough.
template <size_t E, typename Word>
Bits windowCountFixed(const Bits* bits, const uint8_t* copies, size_t distinct, size_t n, size_t width)
{
    constexpr size_t kWidth = sizeof(Word) * 8;
    const Word inside = n >= kWidth ? ~Word(0) : (Word(1) << n) - 1;
    width = std::min(width, kWidth);
    Word missing[E + 1] = {};
    missing[0] = ~Word(0);
    Word ends = 0; // after each byte: the window ends that miss no more than the budget
    auto take = [&](Word held) {
        for (size_t j = E; j >= 1; --j)
            missing[j] = (missing[j] & held) | (missing[j - 1] & ~held);
        missing[0] &= held;
    };
    for (size_t d = 0; d < distinct; ++d) {
        const Word at = static_cast<Word>(bits[d]) & inside;
        // The windows that hold one copy at least: each occurrence widened over the `width` ends from it on.
        Word once = at;
        size_t covered = 1;
        while (covered * 2 <= width) {
            once |= once << covered;
            covered *= 2;
        }
        if (covered < width)
            once |= once << (width - covered);
        take(once);
        if (copies[d] >= 2) {
            // k copies: the windows from an occurrence on to the `width`-th end from the occurrence k - 1 earlier.
            size_t positions[kWidth];
            size_t count = 0;
            for (Word rest = at; rest != 0; rest &= rest - 1)
                positions[count++] = static_cast<size_t>(lowestBit(rest));
            for (size_t k = 2; k <= copies[d]; ++k) {
                Word held = 0;
                for (size_t j = k - 1; j < count; ++j) {
                    const size_t last = std::min(positions[j - (k - 1)] + width - 1, kWidth - 1);
                    if (positions[j] <= last)
                        held |= spanOf<Word>(positions[j], last);
                }
                take(held);
            }
        }
        ends = 0;
        for (size_t j = 0; j <= E; ++j)
            ends |= missing[j];
        if (ends == 0)
            return 0;
    }
    return ends;
}

int highestBit(Bits x)
{
    const auto high = static_cast<uint64_t>(x >> 64);
    return high != 0 ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(static_cast<uint64_t>(x));
}

// The ends of the windows that hold enough (none: the count rules the text out).
template <size_t E>
Bits windowCountSized(const Bits* bits, const uint8_t* copies, size_t distinct, size_t n, size_t width)
{
    // A text of at most 64 bytes has all its window ends that matter in one word: the window that ends at its
    // last byte is the largest.
    return n <= 64 ? windowCountFixed<E, uint64_t>(bits, copies, distinct, n, width)
                   : windowCountFixed<E, Bits>(bits, copies, distinct, n, width);
}

} // namespace

bool TextBitsets::windowCountAllows(int64_t maxDistance, size_t within, Span* where) const
{
    const int64_t e = maxDistance < 0 ? 0 : maxDistance;
    FUZZY_CHECK(e <= kMaxWindowBudget);
    const auto q = static_cast<int64_t>(m_query.size());
    const int64_t needed = q - e;
    const size_t n = std::min(m_n, within);
    if (where)
        *where = { 0, n };
    if (needed <= 0)
        return true;
    if (static_cast<int64_t>(n) < needed)
        return false;
    // Windows of `width` bytes, named by the position they end at. Every position of the bitsets names one: those
    // that end before the first full window or past the text's end cover less of it than a full window does (or
    // than the whole text, when it is shorter than a window), so they never hold more and may be looked at too.
    const auto width = static_cast<size_t>(q + e);
    uint8_t copies[kMaxQuery] = {};
    for (size_t k = 0; k < m_query.size(); ++k)
        ++copies[m_slot[k]];
    const Bits ends = withConstant<kMaxWindowBudget + 1>(static_cast<size_t>(e),
        [&](auto budget) { return windowCountSized<budget>(m_bits, copies, m_distinct, n, width); });
    if (ends == 0)
        return false;
    if (where) {
        // A stretch within the budget is at most `width` bytes long, so the window that ends where it ends holds
        // it, and holds enough. A window ending past the text covers no more of it than the one ending at its
        // last byte, which then holds enough too.
        const auto first = static_cast<size_t>(countTrailingZeros(ends));
        const size_t last = std::min(static_cast<size_t>(highestBit(ends)), n - 1);
        *where = { first + 1 >= width ? first + 1 - width : 0, last + 1 };
    }
    return true;
}

} // namespace fuzzymatch::detail

#include "TextPreparation.h"

#include "detail/Check.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__FAST_MATH__)
#error "fuzzymatch relies on IEEE infinities and negative zero: build it without -ffast-math"
#endif

namespace fuzzymatch
{

namespace detail
{

void lowercaseASCIIScalar(const uint8_t* in, uint8_t* out, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        out[i] = confusableASCIIToCanonical(lowercaseASCII(in[i]));
}

namespace
{
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

// Eight bytes at once, without carries between bytes: the same mapping as the scalar loop for every byte
// value, including bytes of 0x80 and more (passed through) and the backtick (to an apostrophe).
inline uint64_t lowerWord(uint64_t x)
{
    const uint64_t low7 = x & kLow7;
    const uint64_t atLeastA = low7 + (0x80 - 'A') * kOnes; // high bit set where low7 >= 'A'
    const uint64_t aboveZ = low7 + (0x80 - 'Z' - 1) * kOnes; // high bit set where low7 > 'Z'
    const uint64_t upper = atLeastA & ~aboveZ & ~x & kHigh;
    x |= upper >> 2; // 0x80 >> 2 is the case bit 0x20
    const uint64_t diff = x ^ (0x60 * kOnes);
    const uint64_t backtick = ~(((diff & kLow7) + kLow7) | diff | kLow7); // 0x80 where the byte was 0x60
    return x ^ ((backtick >> 7) * (0x60 ^ 0x27));
}
} // namespace

void lowercaseASCIIVector(const uint8_t* in, uint8_t* out, size_t n)
{
    // A partly overlapping output would see bytes the wide path already wrote: go byte by byte then.
    const bool overlaps = in != out && out < in + 32 && in < out + n;
    if (n < 8 || overlaps) {
        lowercaseASCIIScalar(in, out, n);
        return;
    }
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at once: signed compares leave bytes of 0x80 and more alone, as the scalar loop does.
    const __m128i beforeA = _mm_set1_epi8('A' - 1);
    const __m128i afterZ = _mm_set1_epi8('Z' + 1);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    const __m128i backtick = _mm_set1_epi8(0x60);
    const __m128i toApostrophe = _mm_set1_epi8(0x60 ^ 0x27);
    for (; i + 16 <= n; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(x, beforeA), _mm_cmpgt_epi8(afterZ, x));
        x = _mm_or_si128(x, _mm_and_si128(upper, caseBit));
        x = _mm_xor_si128(x, _mm_and_si128(_mm_cmpeq_epi8(x, backtick), toApostrophe));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
    }
#endif
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, in + i, 32);
        for (auto& word : w)
            word = lowerWord(word);
        std::memcpy(out + i, w, 32);
    }
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        word = lowerWord(word);
        std::memcpy(out + i, &word, 8);
    }
    lowercaseASCIIScalar(in + i, out + i, n - i);
}

} // namespace detail

size_t lowercaseUTF8(ByteSpan input, MutableByteSpan output, bool isASCII)
{
    const size_t n = input.size();
    FUZZY_CHECK(output.size() >= n);
    if (n == 0)
        return 0;
    const uint8_t* in = input.data();
    uint8_t* out = output.data();
    if (isASCII) {
        detail::lowercaseASCIIVector(in, out, n);
        return n;
    }
    size_t i = 0;
    size_t o = 0;
    // Every row writes no more bytes than it consumes, so o <= i holds throughout and output never overflows.
    while (i < n) {
        const uint8_t b = in[i];
        const bool hasNext = i + 1 < n;
        if (hasNext) {
            const uint8_t s = in[i + 1];
            if (b == 0xC3) {
                const uint8_t t = lowercaseLatinExtended(s);
                if (const uint8_t letter = latin1ToASCII(t)) {
                    out[o++] = letter;
                } else {
                    out[o++] = 0xC3;
                    out[o++] = t;
                }
                i += 2;
                continue;
            }
            if (isCombiningMark(b, s)) {
                i += 2;
                continue;
            }
            if (b == 0xCE || b == 0xCF) {
                const auto [l, t] = lowercaseGreek(b, s);
                out[o++] = l;
                out[o++] = t;
                i += 2;
                continue;
            }
            if (b == 0xD0 || b == 0xD1) {
                const auto [l, t] = lowercaseCyrillic(b, s);
                out[o++] = l;
                out[o++] = t;
                i += 2;
                continue;
            }
            if (b == 0xE2 && i + 2 < n) {
                if (const uint8_t ascii = confusable3ByteToASCII(s, in[i + 2])) {
                    out[o++] = ascii;
                } else {
                    out[o++] = 0xE2;
                    out[o++] = s;
                    out[o++] = in[i + 2];
                }
                i += 3;
                continue;
            }
            if (b == 0xC2 || b == 0xCA) {
                if (const uint8_t ascii = confusable2ByteToASCII(b, s)) {
                    out[o++] = ascii;
                } else {
                    out[o++] = b;
                    out[o++] = s;
                }
                i += 2;
                continue;
            }
        }
        out[o++] = confusableASCIIToCanonical(lowercaseASCII(b));
        ++i;
    }
    return o;
}

bool isWordBoundary(int64_t position, ByteSpan bytes)
{
    if (position == 0)
        return true;
    if (position < 0 || position >= static_cast<int64_t>(bytes.size()))
        return false;
    return isWordBoundaryFromPrev(bytes[position - 1], bytes[position]);
}

bool isCamelCaseBoundary(int64_t position, ByteSpan bytes)
{
    if (position < 1 || position >= static_cast<int64_t>(bytes.size()))
        return false;
    const uint8_t prev = bytes[position - 1];
    const uint8_t cur = bytes[position];
    return prev >= 'a' && prev <= 'z' && cur >= 'A' && cur <= 'Z';
}

namespace
{
// The byte rule as three flags a byte: a word starts after it whatever follows (kAfter), it is a lower-case
// letter (kLower), it is an upper-case letter (kUpper). A word starts at cur when prev has kAfter, or prev has
// kLower and cur has kUpper; ranking computes the mask of nearly every candidate, so it goes without branches.
constexpr uint8_t kAfter = 1;
constexpr uint8_t kLower = 2;
constexpr uint8_t kUpper = 4;

struct BoundaryFlags
{
    uint8_t flags[256] {};
    constexpr BoundaryFlags()
    {
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<uint8_t>(b);
            flags[b] = static_cast<uint8_t>((isWordBoundaryFromPrev(byte, 'a') ? kAfter : 0)
                | (byte >= 'a' && byte <= 'z' ? kLower : 0) | (byte >= 'A' && byte <= 'Z' ? kUpper : 0));
        }
    }
};
constexpr BoundaryFlags kBoundaryFlags;
} // namespace

uint64_t computeBoundaryMask(ByteSpan bytes)
{
    if (bytes.empty())
        return 0;
    uint64_t mask = 1;
    const size_t limit = bytes.size() < 64 ? bytes.size() : 64;
    unsigned prev = kBoundaryFlags.flags[bytes[0]];
    for (size_t k = 1; k < limit; ++k) {
        const unsigned cur = kBoundaryFlags.flags[bytes[k]];
        const unsigned start = (prev & kAfter) | ((prev >> 1) & (cur >> 2) & 1);
        mask |= uint64_t(start) << k;
        prev = cur;
    }
    return mask;
}

void advanceConfusable(
    uint8_t ascii, uint8_t lastOriginalByte, int64_t byteCount, uint8_t& prevMeaningfulByte, int64_t& outIdx)
{
    if (ascii != 0) {
        prevMeaningfulByte = ascii;
        outIdx += 1;
    } else {
        prevMeaningfulByte = lastOriginalByte;
        outIdx += byteCount;
    }
}

namespace
{
// computeBoundaryMask for bytes below 0x80, sixteen at a time: there a word starts after any byte but a letter,
// and between a lower-case and an upper-case letter.
uint64_t boundaryMaskOfASCII(ByteSpan bytes)
{
#if defined(__SSE2__)
    const size_t n = std::min<size_t>(bytes.size(), 64);
    if (n < 16)
        return computeBoundaryMask(bytes);
    const __m128i beforeLower = _mm_set1_epi8('a' - 1);
    const __m128i afterLower = _mm_set1_epi8('z' + 1);
    const __m128i beforeUpper = _mm_set1_epi8('A' - 1);
    const __m128i afterUpper = _mm_set1_epi8('Z' + 1);
    uint64_t lower = 0;
    uint64_t upper = 0;
    auto add = [&](size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(bytes.data() + at));
        const __m128i isLower = _mm_and_si128(_mm_cmpgt_epi8(x, beforeLower), _mm_cmpgt_epi8(afterLower, x));
        const __m128i isUpper = _mm_and_si128(_mm_cmpgt_epi8(x, beforeUpper), _mm_cmpgt_epi8(afterUpper, x));
        lower |= uint64_t(uint32_t(_mm_movemask_epi8(isLower))) << at;
        upper |= uint64_t(uint32_t(_mm_movemask_epi8(isUpper))) << at;
    };
    // Whole chunks, then the sixteen bytes that end the first n (an overlap sets the same bits again).
    for (size_t at = 0; at + 16 <= n; at += 16)
        add(at);
    if (n % 16 != 0)
        add(n - 16);
    const uint64_t valid = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
    return (1 | (~(lower | upper) << 1) | ((lower << 1) & upper)) & valid;
#else
    return computeBoundaryMask(bytes);
#endif
}
} // namespace

uint64_t computeBoundaryMaskCompressed(ByteSpan originalBytes, bool isASCII)
{
    if (isASCII)
        return boundaryMaskOfASCII(originalBytes);
    const size_t n = originalBytes.size();
    const uint8_t* in = originalBytes.data();
    uint64_t mask = 0;
    size_t i = 0;
    int64_t k = 0;
    uint8_t p = 0;
    while (i < n) {
        while (i + 1 < n && isCombiningMark(in[i], in[i + 1]))
            i += 2;
        if (i >= n)
            return mask;
        const uint8_t b = in[i];
        if (k == 0)
            mask |= 1;
        else if (isWordBoundaryFromPrev(p, b))
            mask |= uint64_t(1) << k;

        const bool hasNext = i + 1 < n;
        if (hasNext && b == 0xC3) {
            const uint8_t s = in[i + 1];
            k += latin1ToASCII(lowercaseLatinExtended(s)) ? 1 : 2;
            p = s;
            i += 2;
        } else if (hasNext && b >= 0xCE && b <= 0xD1) {
            k += 2;
            p = in[i + 1];
            i += 2;
        } else if (hasNext && (b == 0xC2 || b == 0xCA)) {
            const uint8_t s = in[i + 1];
            advanceConfusable(confusable2ByteToASCII(b, s), s, 2, p, k);
            i += 2;
        } else if (b == 0xE2 && i + 2 < n) {
            advanceConfusable(confusable3ByteToASCII(in[i + 1], in[i + 2]), in[i + 2], 3, p, k);
            i += 3;
        } else {
            k += 1;
            p = b;
            i += 1;
        }
        if (k >= 64)
            break;
    }
    return mask;
}

} // namespace fuzzymatch

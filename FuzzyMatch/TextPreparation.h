#pragma once

// Reduction of query and candidate text to the matcher's canonical lowercase bytes, and word-start masks.
// Pure functions of their input bytes: no locale, no Unicode tables. Input need not be valid UTF-8; a sequence
// cut short at the end of the input is handled as single bytes and never read past.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace fuzzymatch
{

using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

constexpr uint8_t lowercaseASCII(uint8_t b)
{
    return (b >= 0x41 && b <= 0x5A) ? uint8_t(b + 0x20) : b;
}
constexpr uint8_t confusableASCIIToCanonical(uint8_t b)
{
    return b == 0x60 ? uint8_t(0x27) : b;
}
constexpr bool isCombiningMark(uint8_t lead, uint8_t second)
{
    return (lead == 0xCC && second >= 0x80 && second <= 0xBF) || (lead == 0xCD && second >= 0x80 && second <= 0xAF);
}
constexpr uint8_t lowercaseLatinExtended(uint8_t s)
{
    return (s >= 0x80 && s <= 0x9E && s != 0x97) ? uint8_t(s + 0x20) : s;
}
constexpr uint8_t latin1ToASCII(uint8_t t)
{
    if (t >= 0xA0 && t <= 0xA5)
        return 'a';
    if (t == 0xA7)
        return 'c';
    if (t >= 0xA8 && t <= 0xAB)
        return 'e';
    if (t >= 0xAC && t <= 0xAF)
        return 'i';
    if (t == 0xB1)
        return 'n';
    if (t >= 0xB2 && t <= 0xB6)
        return 'o';
    if (t >= 0xB9 && t <= 0xBC)
        return 'u';
    if (t == 0xBD || t == 0xBF)
        return 'y';
    return 0;
}
constexpr std::pair<uint8_t, uint8_t> lowercaseGreek(uint8_t lead, uint8_t second)
{
    if (lead == 0xCE && second >= 0x91 && second <= 0x9F)
        return { 0xCE, uint8_t(second + 0x20) };
    if (lead == 0xCE && second >= 0xA0 && second <= 0xA9 && second != 0xA2)
        return { 0xCF, uint8_t(second - 0x20) };
    return { lead, second };
}
constexpr std::pair<uint8_t, uint8_t> lowercaseCyrillic(uint8_t lead, uint8_t second)
{
    if (lead == 0xD0 && second >= 0x90 && second <= 0x9F)
        return { 0xD0, uint8_t(second + 0x20) };
    if (lead == 0xD0 && second >= 0xA0 && second <= 0xAF)
        return { 0xD1, uint8_t(second - 0x20) };
    if (lead == 0xD0 && second >= 0x80 && second <= 0x8F)
        return { 0xD1, uint8_t(second + 0x10) };
    return { lead, second };
}
constexpr uint8_t confusable2ByteToASCII(uint8_t lead, uint8_t second)
{
    if (lead == 0xC2 && second == 0xA0)
        return 0x20;
    if (lead == 0xC2 && second == 0xB4)
        return 0x27;
    if (lead == 0xCA && (second == 0xBB || second == 0xBC))
        return 0x27;
    return 0;
}
constexpr uint8_t confusable3ByteToASCII(uint8_t second, uint8_t third)
{
    if (second == 0x80 && (third == 0x98 || third == 0x99))
        return 0x27;
    if (second == 0x80 && (third == 0x9C || third == 0x9D))
        return 0x22;
    if (second == 0x80 && third >= 0x90 && third <= 0x94)
        return 0x2D;
    if (second == 0x88 && third == 0x92)
        return 0x2D;
    return 0;
}
constexpr bool isMultiByteLead(uint8_t b)
{
    return b == 0xC3 || (b >= 0xCE && b <= 0xD1);
}
constexpr bool isLatinExtendedLead(uint8_t b)
{
    return b == 0xC3;
}
constexpr bool isASCIILetter(uint8_t b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
constexpr bool isASCIIDigit(uint8_t b)
{
    return b >= '0' && b <= '9';
}
constexpr bool isASCIIAlphanumeric(uint8_t b)
{
    return isASCIILetter(b) || isASCIIDigit(b);
}

/// Writes the folded text of input into output and returns its length (never more than the input's).
/// output must hold at least input.size() bytes; a shorter one stops the program rather than being overrun.
size_t lowercaseUTF8(ByteSpan input, MutableByteSpan output, bool isASCII);

/// The byte rule for a word start at `current` after `prev`.
constexpr bool isWordBoundaryFromPrev(uint8_t prev, uint8_t current)
{
    if (prev == 0x5F || isASCIIDigit(prev))
        return true;
    if (prev >= 'a' && prev <= 'z' && current >= 'A' && current <= 'Z')
        return true;
    if (isASCIILetter(prev))
        return false;
    if (isMultiByteLead(prev))
        return false;
    if (prev >= 0x80 && prev <= 0xBF)
        return false;
    return true;
}

/// True at 0, false at or past the end, else the byte rule on the bytes at position - 1 and position.
bool isWordBoundary(int64_t position, ByteSpan bytes);
/// True when 1 <= position < length, the byte before is a-z and the byte at position is A-Z.
bool isCamelCaseBoundary(int64_t position, ByteSpan bytes);
/// Word starts of ASCII text in its first 64 positions.
uint64_t computeBoundaryMask(ByteSpan bytes);
/// Word starts of raw candidate text, in the output positions of lowercaseUTF8 (first 64 only).
uint64_t computeBoundaryMaskCompressed(ByteSpan originalBytes, bool isASCII);
/// One step of the mask walk for a look-alike: the previous meaningful byte and the output index advance.
void advanceConfusable(
    uint8_t ascii, uint8_t lastOriginalByte, int64_t byteCount, uint8_t& prevMeaningfulByte, int64_t& outIdx);

namespace detail
{
// The two forms of the ASCII lowering; they must agree on every byte.
void lowercaseASCIIScalar(const uint8_t* in, uint8_t* out, size_t n);
void lowercaseASCIIVector(const uint8_t* in, uint8_t* out, size_t n);
} // namespace detail

} // namespace fuzzymatch

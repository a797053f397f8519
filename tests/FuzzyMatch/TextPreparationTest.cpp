/*
 * Checks the lowercasing, which also folds accents and look-alike punctuation, and the bitmasks
 * that mark where words start. Fixed tables pin down single cases; random texts then compare the
 * mask with the byte-by-byte rule and the vector code with the scalar code. The random seeds are
 * fixed, so a failing round comes back on the next run.
 */
#include "TextPreparation.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <random>

using namespace fuzzymatch;
using fuzzymatch::test::bytesOf;
using fuzzymatch::test::lowered;

TEST(TextPreparation, FoldsLettersAndLookAlikes)
{
    struct Case
    {
        const char* input;
        const char* expected;
    };
    // Some literals are split right after a hex escape, because an escape takes in the hex digits
    // that follow: without the split, the e after 9F would become part of it. A lead byte without
    // its continuation byte is expected back unchanged together with the letter after it, so that
    // A stays a capital.
    const Case cases[] = {
        { "Ünïcödé", "unicode" },
        { "ÆSOP", "\xC3\xA6sop" },
        { "Straße",
            "stra\xC3\x9F"
            "e" },
        { "e\xCC\x81", "e" },
        { "ab\xCC", "ab\xCC" },
        { "ΑΒΓ", "αβγ" },
        { "ΠΡΣ", "\xCF\x80\xCF\x81\xCF\x83" },
        { "\xCE\x86", "\xCE\x86" },
        { "ПРИВЕТ", "привет" },
        { "ЁЖ", "\xD1\x91\xD0\xB6" },
        { "don\xE2\x80\x99t", "don't" },
        { "don`t", "don't" },
        { "A\xE2\x80\x93"
          "B",
            "a-b" },
        { "x\xE2\x80\x9Ey", "x\xE2\x80\x9Ey" },
        { "a\xC2\xA0"
          "b",
            "a b" },
        { "\xC3"
          "A",
            "\xC3"
            "A" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowered(c.input), c.expected) << c.input;
}

TEST(TextPreparation, TruncatedSequencesAreCopiedNotReadPast)
{
    // Each input ends inside a multi-byte sequence; the exact-size output must never be overrun.
    const char* inputs[] = { "\xC3", "a\xE2\x80", "\xE2", "\xCE", "\xD0", "\xC2", "\xCA", "\xCD" };
    for (const char* text : inputs) {
        const std::string raw(text);
        std::vector<uint8_t> out(raw.size());
        EXPECT_EQ(lowercaseUTF8(bytesOf(raw), out, false), raw.size());
        EXPECT_EQ(std::string(out.begin(), out.end()), raw);
        (void)computeBoundaryMaskCompressed(bytesOf(raw), false);
    }
}

// Bit k stands for a word start at byte k. In Hello_World the underscore is byte 5, so the W sets
// bit 6 beside bit 0 for the start.
TEST(TextPreparation, BoundaryMasks)
{
    EXPECT_EQ(computeBoundaryMask(bytesOf("Hello_World")), (1u << 0) | (1u << 6));
    EXPECT_EQ(computeBoundaryMaskCompressed(bytesOf("Hello_World"), false), (1u << 0) | (1u << 6));
    EXPECT_EQ(computeBoundaryMask(bytesOf("fooBar")), (1u << 0) | (1u << 3));
    EXPECT_EQ(computeBoundaryMask(bytesOf("foo bar")), (1u << 0) | (1u << 4));
    EXPECT_EQ(computeBoundaryMask(bytesOf("a1b")), (1u << 0) | (1u << 2));
    EXPECT_EQ(computeBoundaryMask(bytesOf("x/y")), (1u << 0) | (1u << 2));
    EXPECT_EQ(lowered("Éa b"), "ea b");
    // É takes two bytes but lowers to one, so b is byte 4 of the input and byte 3 of the output.
    // The compressed mask counts output bytes.
    EXPECT_EQ(computeBoundaryMaskCompressed(bytesOf("Éa b"), false), (1u << 0) | (1u << 3));
    // The b is byte 101, past the 64 bits of the mask, so bit 0 alone remains.
    EXPECT_EQ(computeBoundaryMask(bytesOf(std::string(100, 'a') + " b")), 1u);
    EXPECT_EQ(computeBoundaryMask(bytesOf("")), 0u);
    EXPECT_EQ(computeBoundaryMaskCompressed(bytesOf(""), false), 0u);
    EXPECT_TRUE(isWordBoundary(0, bytesOf("")));
    EXPECT_FALSE(isWordBoundary(3, bytesOf("abc")));
    EXPECT_TRUE(isCamelCaseBoundary(3, bytesOf("fooBar")));
    EXPECT_FALSE(isCamelCaseBoundary(0, bytesOf("Foo")));
}

TEST(TextPreparation, BoundaryMaskFollowsTheByteRuleOnRandomBytes)
{
    std::mt19937 rng(5);
    const std::string alphabet = "aZz_9/ .-\x80\xBF\xC3\xCE\xD1\xE2Q`";
    for (int round = 0; round < 3000; ++round) {
        std::string text(rng() % 80, 'a');
        for (auto& ch : text)
            ch = round % 2 ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
        const auto bytes = bytesOf(text);
        // Byte 0 counts as a start without a byte before it, and the loop stops at bit 63.
        uint64_t expected = text.empty() ? 0 : 1;
        for (size_t k = 1; k < std::min<size_t>(bytes.size(), 64); ++k)
            expected |= uint64_t(isWordBoundaryFromPrev(bytes[k - 1], bytes[k])) << k;
        ASSERT_EQ(computeBoundaryMask(bytes), expected) << text;
        // The sixteen-byte form for ASCII text gives the same mask.
        std::string ascii = text;
        for (auto& ch : ascii)
            ch = char(static_cast<uint8_t>(ch) & 0x7F);
        ASSERT_EQ(computeBoundaryMaskCompressed(bytesOf(ascii), true), computeBoundaryMask(bytesOf(ascii))) << ascii;
    }
}

TEST(TextPreparation, VectorPathEqualsScalarPathOnEveryByte)
{
    std::mt19937 rng(7);
    // Lengths from 0 to 99 cover whole vector blocks as well as leftover bytes. Half of the rounds
    // draw from a short list with characters at the edges of the letter ranges, such as @ just
    // before A and [ just after Z.
    for (int round = 0; round < 500; ++round) {
        const size_t n = rng() % 100;
        std::vector<uint8_t> in(n);
        for (auto& b : in)
            b = static_cast<uint8_t>(round % 2 ? rng() : "aZ`@[{_09 AzM`"[rng() % 14]);
        std::vector<uint8_t> scalar(n), vector(n);
        detail::lowercaseASCIIScalar(in.data(), scalar.data(), n);
        detail::lowercaseASCIIVector(in.data(), vector.data(), n);
        ASSERT_EQ(scalar, vector) << "round " << round;
        // In place as well.
        auto inPlace = in;
        detail::lowercaseASCIIVector(inPlace.data(), inPlace.data(), n);
        ASSERT_EQ(scalar, inPlace);
    }
    EXPECT_EQ(lowered("ABCDEFGHIJKLMNOPQRSTUVWXYZ`abcdefghijklmnopqrstuvwxyz@[`"),
        "abcdefghijklmnopqrstuvwxyz'abcdefghijklmnopqrstuvwxyz@['");
}

/*
 * Decides whether two UTF-8 strings mean the same text by comparing their canonical
 * decompositions, computed by ICU. Cheap tests come first: plain ASCII and ill-formed text skip
 * ICU and are returned unchanged. An ICU failure also yields the input unchanged, so callers get a
 * string in every case and no error.
 */
#include "detail/Unicode.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>

namespace fuzzymatch::detail
{

namespace
{
bool isASCII(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Ill-formed text has no canonical form: it is compared byte for byte.
bool isWellFormedUTF8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The index of the last continuation byte must lie inside the text: E2 82 at the end gives
        // 0 + 2 >= 2, a cut-off sequence.
        if (i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
        }
        // Rejects overlong forms, surrogates and values past U+10FFFF. Two-byte sequences need no
        // check, as a lead of C2 already starts at U+0080.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)))
            || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}
} // namespace

std::string canonicalDecomposition(std::string_view text)
{
    if (isASCII(text) || !isWellFormedUTF8(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    nfd->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status))
        return std::string(text);
    return out;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Both must be ASCII for this shortcut: the Kelvin sign U+212A decomposes to a plain K, so a
    // mixed pair can still match.
    if (isASCII(a) && isASCII(b))
        return false;
    return canonicalDecomposition(a) == canonicalDecomposition(b);
}

} // namespace fuzzymatch::detail

#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <QString>

// One item of a sound-server answer (a source, a sink, a playback stream, the server's defaults), copied by the
// answer's callback on the main-loop thread into storage made beforehand: fixed-size texts, no allocation. The
// owner of the query turns it into its own types afterwards.
//
// Thread rule: a value type; written by one callback, read after it by the thread that waited for the answer.
namespace audio::detail
{

/// UTF-8 text of at most kBytes - 1 bytes, cut at a character boundary (the server's names stay far below it).
template <std::size_t kBytes> struct FixedText
{
    char bytes[kBytes];
    std::uint16_t size;

    void assign(const char* text)
    {
        std::size_t n = text ? std::min(std::strlen(text), kBytes - 1) : 0;
        // Never keep the first bytes of a cut character.
        if (text && n < std::strlen(text)) {
            while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                --n;
        }
        std::memcpy(bytes, text ? text : "", n);
        bytes[n] = '\0';
        size = std::uint16_t(n);
    }
    QString toString() const { return QString::fromUtf8(bytes, size); }
};

struct ServerItem
{
    std::uint32_t index;
    std::uint32_t otherIndex; // a playback stream's sink, a source's monitored sink
    std::uint32_t rate;
    std::int32_t channels;
    std::int32_t sampleFormat;
    bool corked;
    bool muted;
    FixedText<256> texts[4];
};

} // namespace audio::detail

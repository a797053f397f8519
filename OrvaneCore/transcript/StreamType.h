#pragma once

#include <array>
#include <optional>

#include <QString>

// Which stream a piece of audio, text or a file belongs to.
enum class StreamType { Mic, Meeting };

inline constexpr std::array<StreamType, 2> kAllStreamTypes = { StreamType::Mic, StreamType::Meeting };

/// "Local" for the microphone, "Remote" for the meeting audio: the stream's name wherever it is written out.
inline QString rawValue(StreamType stream)
{
    return stream == StreamType::Mic ? QStringLiteral("Local") : QStringLiteral("Remote");
}

inline std::optional<StreamType> streamTypeFromRawValue(QStringView raw)
{
    if (raw == u"Local")
        return StreamType::Mic;
    if (raw == u"Remote")
        return StreamType::Meeting;
    return std::nullopt;
}

#pragma once

#include <array>
#include <optional>
#include <utility>

#include <QLatin1StringView>
#include <QString>

// Conversions between an enumeration and its raw texts, for enumerations whose texts are exact (case matters, no
// trimming).
namespace RawValueTable
{

template <typename E, std::size_t N> using Table = std::array<std::pair<E, const char*>, N>;

template <typename E, std::size_t N> QString rawOf(const Table<E, N>& table, E value)
{
    for (const auto& [e, raw] : table) {
        if (e == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

template <typename E, std::size_t N> std::optional<E> fromRaw(const Table<E, N>& table, QStringView raw)
{
    for (const auto& [e, text] : table) {
        if (raw == QLatin1StringView(text))
            return e;
    }
    return std::nullopt;
}

} // namespace RawValueTable

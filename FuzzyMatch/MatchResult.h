#pragma once

// Match kinds and the result records of the matcher. Plain immutable values, safe to share between threads.

#include "DecodingError.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace fuzzymatch
{

/// How a candidate matched a query; the order is the ordinal.
enum class MatchKind { exact, prefix, substring, acronym, alignment };

inline constexpr std::array<MatchKind, 5> kAllMatchKinds { MatchKind::exact, MatchKind::prefix, MatchKind::substring,
    MatchKind::acronym, MatchKind::alignment };

/// The case name: "exact", "prefix", "substring", "acronym" or "alignment".
std::string_view description(MatchKind kind);
/// {"<case>": {}}
std::string matchKindToJson(MatchKind kind);
Decoded<MatchKind> matchKindFromJson(std::string_view json);

/// A score and the kind of match that produced it. Ordered by score alone; equal on score and kind.
struct ScoredMatch
{
    double score = 0;
    MatchKind kind = MatchKind::exact;

    friend bool operator<(const ScoredMatch& a, const ScoredMatch& b) { return a.score < b.score; }
    friend bool operator>(const ScoredMatch& a, const ScoredMatch& b) { return b < a; }
    friend bool operator<=(const ScoredMatch& a, const ScoredMatch& b) { return !(b < a); }
    friend bool operator>=(const ScoredMatch& a, const ScoredMatch& b) { return !(a < b); }
    friend bool operator==(const ScoredMatch& a, const ScoredMatch& b)
    {
        return a.score == b.score && a.kind == b.kind;
    }

    /// "ScoredMatch(score: 0.85, kind: prefix)"
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<ScoredMatch> fromJson(std::string_view json);
    size_t hash() const;

    void appendJson(std::string& out) const;
};

/// A candidate with its match. Ordered by the match's score alone; equal when the candidates are canonically
/// equivalent texts and the matches are equal.
struct MatchResult
{
    std::string candidate;
    ScoredMatch match;

    friend bool operator<(const MatchResult& a, const MatchResult& b) { return a.match < b.match; }
    friend bool operator>(const MatchResult& a, const MatchResult& b) { return b < a; }
    friend bool operator<=(const MatchResult& a, const MatchResult& b) { return !(b < a); }
    friend bool operator>=(const MatchResult& a, const MatchResult& b) { return !(a < b); }
    friend bool operator==(const MatchResult& a, const MatchResult& b);

    /// "MatchResult(candidate: \"...\", match: ScoredMatch(...))", the candidate unescaped.
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<MatchResult> fromJson(std::string_view json);
    size_t hash() const;
};

/// Descending order by score that is a strict weak order even with NaN scores: NaN ranks after every number.
/// Sorting with operator< alone is undefined once a NaN score is present.
inline bool rankedBefore(double a, double b)
{
    if (a != a)
        return false;
    if (b != b)
        return true;
    return a > b;
}

} // namespace fuzzymatch

template <> struct std::hash<fuzzymatch::ScoredMatch>
{
    size_t operator()(const fuzzymatch::ScoredMatch& m) const noexcept { return m.hash(); }
};

template <> struct std::hash<fuzzymatch::MatchResult>
{
    size_t operator()(const fuzzymatch::MatchResult& r) const noexcept { return r.hash(); }
};

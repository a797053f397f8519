/*
 * Turns match kinds and results into debug text, JSON and hashes, and reads them back from JSON.
 * The toJson methods build one string, into which nested records append themselves, while the
 * fromJson methods pass decodeWith a callback that reads the parsed value. Inside that callback,
 * decodeKind reports a malformed kind by throwing DecodeFailure. Equality and hashing of
 * MatchResult both treat the candidate as canonical Unicode text, so the two must change together.
 */
#include "MatchResult.h"

#include "detail/DoubleFormat.h"
#include "detail/Json.h"
#include "detail/Unicode.h"

#include <functional>

namespace fuzzymatch
{

using detail::JsonValue;
using detail::ObjectReader;

namespace
{

// Depends on order: the seed is shifted and the value is not, so swapping two fields gives a
// different hash. Unsigned overflow simply wraps.
size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

size_t hashScore(double score)
{
    // -0.0 equals 0.0, so both must hash alike.
    return std::hash<double> {}(score == 0 ? 0.0 : score);
}

MatchKind decodeKind(const JsonValue& value, const std::vector<std::string>& path)
{
    detail::requireObject(value, path);
    const MatchKind* found = nullptr;
    std::string foundKey;
    int count = 0;
    // Iterates by reference so that found points into the static array and stays valid after the
    // loop. It does not stop at the first hit, because a second kind must be noticed.
    for (const auto& kind : kAllMatchKinds) {
        if (value.find(description(kind))) {
            ++count;
            found = &kind;
            foundKey = std::string(description(kind));
        }
    }
    // Only kind names are counted: {} gives 0 and {"exact":{},"prefix":{}} gives 2, and both
    // throw, while an unrelated extra key does not affect the count.
    if (count != 1) {
        throw detail::DecodeFailure { DecodingError {
            DecodingError::Kind::typeMismatch, path, "Invalid number of keys found, expected one." } };
    }
    ObjectReader(value, path).object(foundKey); // its contents are not read
    return *found;
}

ScoredMatch decodeScoredMatch(const ObjectReader& reader)
{
    ScoredMatch m;
    m.score = reader.number("score");
    m.kind = decodeKind(reader.require("kind"), reader.pathWith("kind"));
    return m;
}

} // namespace

std::string_view description(MatchKind kind)
{
    switch (kind) {
    case MatchKind::exact:
        return "exact";
    case MatchKind::prefix:
        return "prefix";
    case MatchKind::substring:
        return "substring";
    case MatchKind::acronym:
        return "acronym";
    case MatchKind::alignment:
        return "alignment";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "exact";
}

std::string matchKindToJson(MatchKind kind)
{
    std::string out = "{";
    detail::appendJsonString(out, description(kind));
    out += ":{}}";
    return out;
}

Decoded<MatchKind> matchKindFromJson(std::string_view json)
{
    return detail::decodeWith<MatchKind>(json, [](const JsonValue& root) { return decodeKind(root, {}); });
}

std::string ScoredMatch::debugDescription() const
{
    return "ScoredMatch(score: " + detail::formatDouble(score) + ", kind: " + std::string(description(kind)) + ")";
}

void ScoredMatch::appendJson(std::string& out) const
{
    out += "{\"score\":";
    detail::appendJsonNumber(out, score);
    out += ",\"kind\":";
    out += matchKindToJson(kind);
    out += '}';
}

std::string ScoredMatch::toJson() const
{
    std::string out;
    appendJson(out);
    return out;
}

Decoded<ScoredMatch> ScoredMatch::fromJson(std::string_view json)
{
    return detail::decodeWith<ScoredMatch>(
        json, [](const JsonValue& root) { return decodeScoredMatch(ObjectReader(root, {})); });
}

size_t ScoredMatch::hash() const
{
    // Uses the same two fields as operator==, so equal matches hash alike.
    return combine(hashScore(score), static_cast<size_t>(kind));
}

bool operator==(const MatchResult& a, const MatchResult& b)
{
    // The cheap score and kind comparison comes first, so the text comparison runs only when those
    // agree.
    return a.match == b.match && detail::canonicallyEquivalent(a.candidate, b.candidate);
}

std::string MatchResult::debugDescription() const
{
    return "MatchResult(candidate: \"" + candidate + "\", match: " + match.debugDescription() + ")";
}

std::string MatchResult::toJson() const
{
    std::string out = "{\"candidate\":";
    detail::appendJsonString(out, candidate);
    out += ",\"match\":";
    match.appendJson(out);
    out += '}';
    return out;
}

Decoded<MatchResult> MatchResult::fromJson(std::string_view json)
{
    return detail::decodeWith<MatchResult>(json, [](const JsonValue& root) {
        const ObjectReader reader(root, {});
        MatchResult r;
        r.candidate = reader.string("candidate");
        r.match = decodeScoredMatch(reader.object("match"));
        return r;
    });
}

size_t MatchResult::hash() const
{
    // Hashes the decomposed text, not the raw bytes: an accented letter stored as one code point
    // equals the same letter stored as base plus combining mark, so both must give one hash.
    size_t h = std::hash<std::string> {}(detail::canonicalDecomposition(candidate));
    h = combine(h, hashScore(match.score));
    return combine(h, static_cast<size_t>(match.kind));
}

} // namespace fuzzymatch

/*
 * Builds, compares, prints and converts to and from JSON the settings that choose and tune a
 * matching algorithm. The types nest: a MatchConfig holds a MatchingAlgorithm, which holds one of
 * two algorithm configurations, and the edit-distance one holds a GapPenalty. Writing and reading
 * follow that nesting, as appendJson adds a record to a shared string and decode takes a reader
 * for its own object, each calling the next type down. toJson and fromJson wrap these for a record
 * that stands alone. Key names and type tags must agree between the two directions.
 */
#include "MatchConfig.h"

#include "detail/DoubleFormat.h"
#include "detail/Json.h"

#include <algorithm>
#include <cstdint>

namespace fuzzymatch
{

using detail::formatDouble;
using detail::ObjectReader;

namespace
{

// Writes the separator and the key; the caller must append exactly one value next. The flag
// belongs to one object, so a nested object starts its own and the outer one carries on with its
// commas afterwards.
void appendKey(std::string& out, bool& first, std::string_view key)
{
    if (!first)
        out += ',';
    first = false;
    detail::appendJsonString(out, key);
    out += ':';
}

void appendNumberField(std::string& out, bool& first, std::string_view key, double value)
{
    appendKey(out, first, key);
    detail::appendJsonNumber(out, value);
}

// Written as integer text rather than through the double path, so values beyond 2^53 keep every
// digit.
void appendIntField(std::string& out, bool& first, std::string_view key, int64_t value)
{
    appendKey(out, first, key);
    out += std::to_string(value);
}

// Works for a type with an appendJson member. The record adds itself to the end of a string, which
// lets the same member serve both as the root here and as a nested value elsewhere.
template <typename T> std::string toJsonText(const T& record)
{
    std::string out;
    record.appendJson(out);
    return out;
}

// Works for a type with a static decode that takes an ObjectReader. The root reader starts with an
// empty path, so the place named in an error is counted from the top of the given text.
template <typename T> Decoded<T> fromJsonText(std::string_view json)
{
    return detail::decodeWith<T>(json, [](const detail::JsonValue& root) { return T::decode(ObjectReader(root, {})); });
}

} // namespace

// GapPenalty

GapPenalty GapPenalty::linear(double perCharacter)
{
    // Fields the chosen kind does not use are set to 0, here and in affine.
    return GapPenalty { Kind::linear, perCharacter, 0, 0 };
}

GapPenalty GapPenalty::affine(double open, double extend)
{
    return GapPenalty { Kind::affine, 0, open, extend };
}

GapPenalty GapPenalty::none()
{
    // Relies on the member defaults of GapPenalty describing the kind without a penalty.
    return GapPenalty {};
}

GapPenalty GapPenalty::defaultPreset()
{
    return affine(0.03, 0.005);
}

// Compares just the fields that the shared kind uses, so leftover values in the others cannot make
// two penalties differ. The numbers are compared exactly, without a tolerance, and a NaN in a used
// field makes a penalty unequal even to itself.
bool operator==(const GapPenalty& a, const GapPenalty& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case GapPenalty::Kind::linear:
        return a.perCharacter == b.perCharacter;
    case GapPenalty::Kind::affine:
        return a.open == b.open && a.extend == b.extend;
    case GapPenalty::Kind::none:
        return true;
    }
    // Reached only if kind holds a value outside its enumerators; such penalties are unequal even
    // when their kinds agree.
    return false;
}

std::string GapPenalty::debugDescription() const
{
    switch (kind) {
    case Kind::linear:
        return "GapPenalty.linear(perCharacter: " + formatDouble(perCharacter) + ")";
    case Kind::affine:
        return "GapPenalty.affine(open: " + formatDouble(open) + ", extend: " + formatDouble(extend) + ")";
    case Kind::none:
        return "GapPenalty.none";
    }
    return {};
}

// The "type" tag comes first, followed by the fields of that kind alone: linear adds
// "perCharacter", affine adds "open" and "extend", and none adds nothing. A new kind needs a case
// here and a matching tag in decode.
void GapPenalty::appendJson(std::string& out) const
{
    bool first = true;
    out += '{';
    appendKey(out, first, "type");
    switch (kind) {
    case Kind::linear:
        detail::appendJsonString(out, "linear");
        appendNumberField(out, first, "perCharacter", perCharacter);
        break;
    case Kind::affine:
        detail::appendJsonString(out, "affine");
        appendNumberField(out, first, "open", open);
        appendNumberField(out, first, "extend", extend);
        break;
    case Kind::none:
        detail::appendJsonString(out, "none");
        break;
    }
    out += '}';
}

// The tag decides which further keys are read, so a "none" penalty is accepted without any
// numbers. Tags are compared exactly, including case.
GapPenalty GapPenalty::decode(const ObjectReader& reader)
{
    const std::string type = reader.string("type");
    if (type == "none")
        return none();
    if (type == "linear")
        return linear(reader.number("perCharacter"));
    if (type == "affine") {
        // Read into a local first because C++ leaves the order of evaluating arguments open; this
        // way a bad "open" is reported ahead of a bad "extend".
        const double open = reader.number("open");
        return affine(open, reader.number("extend"));
    }
    // No return follows, so fail must leave by throwing.
    reader.fail(DecodingError::Kind::dataCorrupted, "type", "Unknown GapPenalty type: " + type);
}

std::string GapPenalty::toJson() const
{
    return toJsonText(*this);
}

Decoded<GapPenalty> GapPenalty::fromJson(std::string_view json)
{
    return fromJsonText<GapPenalty>(json);
}

// EditDistanceConfig

const EditDistanceConfig& EditDistanceConfig::defaultPreset()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid, and C++ makes that first initialization thread-safe. The values bind by position. The
    // gap penalty repeats the numbers of GapPenalty::defaultPreset instead of calling it, so a
    // change to one does not reach the other.
    static const EditDistanceConfig preset { 2, 3, 13, 1.5, 1.0, 0.1, 0.05, GapPenalty::affine(0.03, 0.005), 0.15, 10,
        0.003, 1.0 };
    return preset;
}

const EditDistanceConfig& EditDistanceConfig::fzfAligned()
{
    // Differs from defaultPreset in the sixth and seventh values (0.12 and 0.06 instead of 0.1 and
    // 0.05) and in the gap penalty, whose open and extend costs are both higher.
    static const EditDistanceConfig preset { 2, 3, 13, 1.5, 1.0, 0.12, 0.06, GapPenalty::affine(0.04, 0.012), 0.15, 10,
        0.003, 1.0 };
    return preset;
}

// Exact comparison of every setting, doubles included: values that differ only by rounding count
// as different. A field added to the configuration must be added here too, as well as in the JSON
// pair, or two differing configurations would compare equal.
bool operator==(const EditDistanceConfig& a, const EditDistanceConfig& b)
{
    return a.maxEditDistance == b.maxEditDistance && a.longQueryMaxEditDistance == b.longQueryMaxEditDistance
        && a.longQueryThreshold == b.longQueryThreshold && a.prefixWeight == b.prefixWeight
        && a.substringWeight == b.substringWeight && a.wordBoundaryBonus == b.wordBoundaryBonus
        && a.consecutiveBonus == b.consecutiveBonus && a.gapPenalty == b.gapPenalty
        && a.firstMatchBonus == b.firstMatchBonus && a.firstMatchBonusRange == b.firstMatchBonusRange
        && a.lengthPenalty == b.lengthPenalty && a.acronymWeight == b.acronymWeight;
}

std::string EditDistanceConfig::debugDescription() const
{
    // The "@" joins a value to the length it depends on: with the default preset "longED: 3@13"
    // means a limit of 3 edits for queries of 13 bytes or more.
    return "EditDistanceConfig(maxED: " + std::to_string(maxEditDistance)
        + ", longED: " + std::to_string(longQueryMaxEditDistance) + "@" + std::to_string(longQueryThreshold)
        + ", prefix: " + formatDouble(prefixWeight) + ", substring: " + formatDouble(substringWeight)
        + ", boundary: " + formatDouble(wordBoundaryBonus) + ", consecutive: " + formatDouble(consecutiveBonus)
        + ", gap: " + gapPenalty.debugDescription() + ", firstMatch: " + formatDouble(firstMatchBonus) + "@"
        + std::to_string(firstMatchBonusRange) + ", length: " + formatDouble(lengthPenalty)
        + ", acronym: " + formatDouble(acronymWeight) + ")";
}

void EditDistanceConfig::appendJson(std::string& out) const
{
    bool first = true;
    out += '{';
    appendIntField(out, first, "maxEditDistance", maxEditDistance);
    appendIntField(out, first, "longQueryMaxEditDistance", longQueryMaxEditDistance);
    appendIntField(out, first, "longQueryThreshold", longQueryThreshold);
    appendNumberField(out, first, "prefixWeight", prefixWeight);
    appendNumberField(out, first, "substringWeight", substringWeight);
    appendNumberField(out, first, "wordBoundaryBonus", wordBoundaryBonus);
    appendNumberField(out, first, "consecutiveBonus", consecutiveBonus);
    // The key goes through this object's comma flag, then the penalty writes a complete object of
    // its own as the value.
    appendKey(out, first, "gapPenalty");
    gapPenalty.appendJson(out);
    appendNumberField(out, first, "firstMatchBonus", firstMatchBonus);
    appendIntField(out, first, "firstMatchBonusRange", firstMatchBonusRange);
    appendNumberField(out, first, "lengthPenalty", lengthPenalty);
    appendNumberField(out, first, "acronymWeight", acronymWeight);
    out += '}';
}

EditDistanceConfig EditDistanceConfig::decode(const ObjectReader& reader)
{
    // Keys are read one statement at a time so that the first failure, in key order, is the one reported.
    EditDistanceConfig c;
    c.maxEditDistance = reader.integer("maxEditDistance");
    c.longQueryMaxEditDistance = reader.integer("longQueryMaxEditDistance");
    c.longQueryThreshold = reader.integer("longQueryThreshold");
    c.prefixWeight = reader.number("prefixWeight");
    c.substringWeight = reader.number("substringWeight");
    c.wordBoundaryBonus = reader.number("wordBoundaryBonus");
    c.consecutiveBonus = reader.number("consecutiveBonus");
    // Decoding the nested object at its place in the sequence keeps a bad gap penalty ahead of any
    // failure in the four keys after it.
    c.gapPenalty = GapPenalty::decode(reader.object("gapPenalty"));
    c.firstMatchBonus = reader.number("firstMatchBonus");
    c.firstMatchBonusRange = reader.integer("firstMatchBonusRange");
    c.lengthPenalty = reader.number("lengthPenalty");
    c.acronymWeight = reader.number("acronymWeight");
    return c;
}

std::string EditDistanceConfig::toJson() const
{
    return toJsonText(*this);
}

Decoded<EditDistanceConfig> EditDistanceConfig::fromJson(std::string_view json)
{
    return fromJsonText<EditDistanceConfig>(json);
}

// SmithWatermanConfig

const SmithWatermanConfig& SmithWatermanConfig::defaultPreset()
{
    // Under the rule that decode applies, these values give 16 + 10 * 2 = 36 for one matched byte:
    // the match score plus the largest bonus times the multiplier.
    static const SmithWatermanConfig preset { 16, 3, 1, 4, 8, 10, 9, 5, 2, true };
    return preset;
}

bool operator==(const SmithWatermanConfig& a, const SmithWatermanConfig& b)
{
    return a.scoreMatch == b.scoreMatch && a.penaltyGapStart == b.penaltyGapStart
        && a.penaltyGapExtend == b.penaltyGapExtend && a.bonusConsecutive == b.bonusConsecutive
        && a.bonusBoundary == b.bonusBoundary && a.bonusBoundaryWhitespace == b.bonusBoundaryWhitespace
        && a.bonusBoundaryDelimiter == b.bonusBoundaryDelimiter && a.bonusCamelCase == b.bonusCamelCase
        && a.bonusFirstCharMultiplier == b.bonusFirstCharMultiplier && a.splitSpaces == b.splitSpaces;
}

std::string SmithWatermanConfig::debugDescription() const
{
    return "SmithWatermanConfig(match: " + std::to_string(scoreMatch) + ", gapStart: " + std::to_string(penaltyGapStart)
        + ", gapExtend: " + std::to_string(penaltyGapExtend) + ", consecutive: " + std::to_string(bonusConsecutive)
        + ", boundary: " + std::to_string(bonusBoundary) + ", whitespace: " + std::to_string(bonusBoundaryWhitespace)
        + ", delimiter: " + std::to_string(bonusBoundaryDelimiter) + ", camelCase: " + std::to_string(bonusCamelCase)
        + ", firstChar: " + std::to_string(bonusFirstCharMultiplier) + "x, split: " + (splitSpaces ? "true" : "false")
        + ")";
}

void SmithWatermanConfig::appendJson(std::string& out) const
{
    bool first = true;
    out += '{';
    appendIntField(out, first, "scoreMatch", scoreMatch);
    appendIntField(out, first, "penaltyGapStart", penaltyGapStart);
    appendIntField(out, first, "penaltyGapExtend", penaltyGapExtend);
    appendIntField(out, first, "bonusConsecutive", bonusConsecutive);
    appendIntField(out, first, "bonusBoundary", bonusBoundary);
    appendIntField(out, first, "bonusBoundaryWhitespace", bonusBoundaryWhitespace);
    appendIntField(out, first, "bonusBoundaryDelimiter", bonusBoundaryDelimiter);
    appendIntField(out, first, "bonusCamelCase", bonusCamelCase);
    appendIntField(out, first, "bonusFirstCharMultiplier", bonusFirstCharMultiplier);
    appendKey(out, first, "splitSpaces");
    // Written as a bare JSON literal; std::to_string would turn the flag into 1 or 0.
    out += splitSpaces ? "true" : "false";
    out += '}';
}

// These limits hold for decoded configurations alone. One built in code and passed to
// MatchingAlgorithm::smithWaterman does not go through them, so its caller has to keep to the same
// ranges.
SmithWatermanConfig SmithWatermanConfig::decode(const ObjectReader& reader)
{
    // The kernel scores in 32-bit integers. A decoded configuration is outside input, so every value must be
    // non-negative (a negative penalty would let scores grow with the candidate's length) and the score of one
    // matched byte must stay small enough that no realistic query can overflow.
    SmithWatermanConfig c;
    // Reads one integer and rejects it unless it lies in 0 to INT32_MAX, naming the offending key.
    // The upper bound also protects the 64-bit sum further down: a product of two such values
    // stays below 2^62.
    auto field = [&](std::string_view key) {
        const int64_t value = reader.integer(key);
        if (value < 0 || value > INT32_MAX)
            reader.fail(DecodingError::Kind::dataCorrupted, key,
                "SmithWatermanConfig value " + std::to_string(value) + " for " + std::string(key)
                    + " could overflow 32-bit scores.");
        return value;
    };
    c.scoreMatch = field("scoreMatch");
    c.penaltyGapStart = field("penaltyGapStart");
    c.penaltyGapExtend = field("penaltyGapExtend");
    c.bonusConsecutive = field("bonusConsecutive");
    c.bonusBoundary = field("bonusBoundary");
    c.bonusBoundaryWhitespace = field("bonusBoundaryWhitespace");
    c.bonusBoundaryDelimiter = field("bonusBoundaryDelimiter");
    c.bonusCamelCase = field("bonusCamelCase");
    c.bonusFirstCharMultiplier = field("bonusFirstCharMultiplier");
    // Read before the combined check, so a bad flag is reported ahead of scores that are too large
    // together.
    c.splitSpaces = reader.boolean("splitSpaces");
    // The two gap penalties are left out because, being non-negative, they can only lower a score.
    const int64_t largestBonus = std::max(
        { c.bonusConsecutive, c.bonusBoundary, c.bonusBoundaryWhitespace, c.bonusBoundaryDelimiter, c.bonusCamelCase });
    // The worst case for one byte is the largest bonus with the first-character multiplier. The
    // multiplier counts as at least 1 because later bytes get their bonus unmultiplied, so a
    // multiplier of 0 must not hide a large bonus.
    const int64_t perByte = c.scoreMatch + largestBonus * std::max<int64_t>(c.bonusFirstCharMultiplier, 1);
    // A sum equal to the limit is still accepted.
    if (perByte > kMaxScorePerByte) {
        // Thrown directly with the path of the whole object, since the values break the rule
        // together and no single key is to blame.
        throw detail::DecodeFailure { DecodingError { DecodingError::Kind::dataCorrupted, reader.path(),
            "SmithWatermanConfig values could overflow 32-bit scores: one matched byte may score "
                + std::to_string(perByte) + ", more than " + std::to_string(kMaxScorePerByte) + "." } };
    }
    return c;
}

std::string SmithWatermanConfig::toJson() const
{
    return toJsonText(*this);
}

Decoded<SmithWatermanConfig> SmithWatermanConfig::fromJson(std::string_view json)
{
    return fromJsonText<SmithWatermanConfig>(json);
}

// MatchingAlgorithm

MatchingAlgorithm MatchingAlgorithm::editDistance(EditDistanceConfig config)
{
    return MatchingAlgorithm { config };
}

MatchingAlgorithm MatchingAlgorithm::smithWaterman(SmithWatermanConfig config)
{
    return MatchingAlgorithm { config };
}

// The variants are equal only if both hold the same alternative and those configurations are
// equal, so an edit-distance algorithm never equals a Smith-Waterman one.
bool operator==(const MatchingAlgorithm& a, const MatchingAlgorithm& b)
{
    return a.value == b.value;
}

// A short form that leaves out most settings, so two algorithms that compare unequal can print the
// same text. The debugDescription of the configuration itself gives the full list.
std::string MatchingAlgorithm::debugDescription() const
{
    if (const auto* e = std::get_if<EditDistanceConfig>(&value)) {
        return "MatchingAlgorithm.editDistance(maxED: " + std::to_string(e->maxEditDistance)
            + ", prefix: " + formatDouble(e->prefixWeight) + ", gap: " + e->gapPenalty.debugDescription() + ")";
    }
    const auto& s = std::get<SmithWatermanConfig>(value);
    return "MatchingAlgorithm.smithWaterman(match: " + std::to_string(s.scoreMatch)
        + ", gapStart: " + std::to_string(s.penaltyGapStart) + ", boundary: " + std::to_string(s.bonusBoundary) + ")";
}

// Both alternatives share one shape, a "type" tag beside a "config" object. The tag is needed
// because the configuration does not name its own algorithm.
void MatchingAlgorithm::appendJson(std::string& out) const
{
    bool first = true;
    out += '{';
    appendKey(out, first, "type");
    if (const auto* e = std::get_if<EditDistanceConfig>(&value)) {
        detail::appendJsonString(out, "editDistance");
        appendKey(out, first, "config");
        e->appendJson(out);
    } else {
        detail::appendJsonString(out, "smithWaterman");
        appendKey(out, first, "config");
        std::get<SmithWatermanConfig>(value).appendJson(out);
    }
    out += '}';
}

// The tag alone selects the decoder for "config"; the keys inside are not used to guess the
// algorithm. Smith-Waterman settings therefore pass their range checks here too when they arrive
// nested.
MatchingAlgorithm MatchingAlgorithm::decode(const ObjectReader& reader)
{
    const std::string type = reader.string("type");
    if (type == "editDistance")
        return editDistance(EditDistanceConfig::decode(reader.object("config")));
    if (type == "smithWaterman")
        return smithWaterman(SmithWatermanConfig::decode(reader.object("config")));
    // As in GapPenalty::decode, this call must not return, and an unknown tag is an error rather
    // than a fallback to a default algorithm.
    reader.fail(DecodingError::Kind::dataCorrupted, "type", "Unknown MatchingAlgorithm type: " + type);
}

std::string MatchingAlgorithm::toJson() const
{
    return toJsonText(*this);
}

Decoded<MatchingAlgorithm> MatchingAlgorithm::fromJson(std::string_view json)
{
    return fromJsonText<MatchingAlgorithm>(json);
}

// MatchConfig

const MatchConfig& MatchConfig::editDistance()
{
    // Shares its minScore of 0.3 with the other two presets; they differ in the algorithm alone.
    // The algorithm gets its own copy of the preset configuration.
    static const MatchConfig preset { 0.3, MatchingAlgorithm::editDistance(EditDistanceConfig::defaultPreset()) };
    return preset;
}

const MatchConfig& MatchConfig::smithWaterman()
{
    static const MatchConfig preset { 0.3, MatchingAlgorithm::smithWaterman(SmithWatermanConfig::defaultPreset()) };
    return preset;
}

const MatchConfig& MatchConfig::fzfAligned()
{
    static const MatchConfig preset { 0.3, MatchingAlgorithm::editDistance(EditDistanceConfig::fzfAligned()) };
    return preset;
}

// Returns a copy, so changing the result leaves this configuration as it was. Empty when the other
// algorithm is configured, which makes it usable as a test of which one is active.
std::optional<EditDistanceConfig> MatchConfig::editDistanceConfig() const
{
    if (const auto* e = std::get_if<EditDistanceConfig>(&algorithm.value))
        return *e;
    return std::nullopt;
}

std::optional<SmithWatermanConfig> MatchConfig::smithWatermanConfig() const
{
    if (const auto* s = std::get_if<SmithWatermanConfig>(&algorithm.value))
        return *s;
    return std::nullopt;
}

// The minimum score is compared exactly. FuzzyQuery's equality depends on this operator, so a NaN
// anywhere it looks also makes the queries built from that configuration unequal.
bool operator==(const MatchConfig& a, const MatchConfig& b)
{
    return a.minScore == b.minScore && a.algorithm == b.algorithm;
}

std::string MatchConfig::debugDescription() const
{
    return "MatchConfig(minScore: " + formatDouble(minScore) + ", algorithm: " + algorithm.debugDescription() + ")";
}

void MatchConfig::appendJson(std::string& out) const
{
    bool first = true;
    out += '{';
    appendNumberField(out, first, "minScore", minScore);
    appendKey(out, first, "algorithm");
    algorithm.appendJson(out);
    out += '}';
}

// The score is read before the algorithm, so when both are bad the error names "minScore". The
// value is taken as read, with no range imposed here.
MatchConfig MatchConfig::decode(const ObjectReader& reader)
{
    MatchConfig c;
    c.minScore = reader.number("minScore");
    c.algorithm = MatchingAlgorithm::decode(reader.object("algorithm"));
    return c;
}

std::string MatchConfig::toJson() const
{
    return toJsonText(*this);
}

// One call covers the whole tree: decode descends from the root through "algorithm" and "config"
// to "gapPenalty" where there is one.
Decoded<MatchConfig> MatchConfig::fromJson(std::string_view json)
{
    return fromJsonText<MatchConfig>(json);
}

} // namespace fuzzymatch

#pragma once

// The records that steer the fuzzy matcher. Plain values: copied on assignment, compared by value, safe to share
// between threads. The presets are built once on first use (thread-safe static initialisation) and never change.

#include "DecodingError.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace fuzzymatch
{

namespace detail
{
class ObjectReader;
}

/// Penalty for a gap of skipped candidate bytes between two matched positions.
struct GapPenalty
{
    enum class Kind { linear, affine, none };

    Kind kind = Kind::none;
    double perCharacter = 0; ///< linear only
    double open = 0; ///< affine only
    double extend = 0; ///< affine only

    static GapPenalty linear(double perCharacter);
    static GapPenalty affine(double open, double extend);
    static GapPenalty none();
    /// The default penalty: affine(open: 0.03, extend: 0.005).
    static GapPenalty defaultPreset();

    friend bool operator==(const GapPenalty& a, const GapPenalty& b);
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<GapPenalty> fromJson(std::string_view json);

    void appendJson(std::string& out) const;
    static GapPenalty decode(const detail::ObjectReader& reader);
};

/// Parameters of the edit-distance algorithm; fields in declaration (and constructor, JSON, comparison) order.
struct EditDistanceConfig
{
    int64_t maxEditDistance = 0;
    int64_t longQueryMaxEditDistance = 0;
    int64_t longQueryThreshold = 0;
    double prefixWeight = 0;
    double substringWeight = 0;
    double wordBoundaryBonus = 0;
    double consecutiveBonus = 0;
    GapPenalty gapPenalty;
    double firstMatchBonus = 0;
    int64_t firstMatchBonusRange = 0;
    double lengthPenalty = 0;
    double acronymWeight = 0;

    static const EditDistanceConfig& defaultPreset();
    static const EditDistanceConfig& fzfAligned();

    friend bool operator==(const EditDistanceConfig& a, const EditDistanceConfig& b);
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<EditDistanceConfig> fromJson(std::string_view json);

    void appendJson(std::string& out) const;
    static EditDistanceConfig decode(const detail::ObjectReader& reader);
};

/// Parameters of the Smith-Waterman algorithm; the integers are narrowed to 32 bits by the kernel.
struct SmithWatermanConfig
{
    int64_t scoreMatch = 0;
    int64_t penaltyGapStart = 0;
    int64_t penaltyGapExtend = 0;
    int64_t bonusConsecutive = 0;
    int64_t bonusBoundary = 0;
    int64_t bonusBoundaryWhitespace = 0;
    int64_t bonusBoundaryDelimiter = 0;
    int64_t bonusCamelCase = 0;
    int64_t bonusFirstCharMultiplier = 0;
    bool splitSpaces = false;

    /// Decoded configurations must keep the score of one matched byte (match plus the largest bonus times the
    /// first-byte multiplier) at or below this, so that a query of 65536 bytes still scores within 32 bits.
    static constexpr int64_t kMaxScorePerByte = 32767;

    static const SmithWatermanConfig& defaultPreset();

    friend bool operator==(const SmithWatermanConfig& a, const SmithWatermanConfig& b);
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<SmithWatermanConfig> fromJson(std::string_view json);

    void appendJson(std::string& out) const;
    static SmithWatermanConfig decode(const detail::ObjectReader& reader);
};

/// Which scoring algorithm runs, with its parameters.
struct MatchingAlgorithm
{
    std::variant<EditDistanceConfig, SmithWatermanConfig> value;

    static MatchingAlgorithm editDistance(EditDistanceConfig config);
    static MatchingAlgorithm smithWaterman(SmithWatermanConfig config);

    bool isEditDistance() const { return value.index() == 0; }
    bool isSmithWaterman() const { return value.index() == 1; }

    friend bool operator==(const MatchingAlgorithm& a, const MatchingAlgorithm& b);
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<MatchingAlgorithm> fromJson(std::string_view json);

    void appendJson(std::string& out) const;
    static MatchingAlgorithm decode(const detail::ObjectReader& reader);
};

/// The acceptance threshold and the algorithm of a matcher.
struct MatchConfig
{
    double minScore = 0;
    MatchingAlgorithm algorithm;

    static const MatchConfig& editDistance();
    static const MatchConfig& smithWaterman();
    static const MatchConfig& fzfAligned();

    /// The edit-distance parameters, or nothing under Smith-Waterman.
    std::optional<EditDistanceConfig> editDistanceConfig() const;
    /// The Smith-Waterman parameters, or nothing under edit distance.
    std::optional<SmithWatermanConfig> smithWatermanConfig() const;

    friend bool operator==(const MatchConfig& a, const MatchConfig& b);
    std::string debugDescription() const;
    std::string toJson() const;
    static Decoded<MatchConfig> fromJson(std::string_view json);

    void appendJson(std::string& out) const;
    static MatchConfig decode(const detail::ObjectReader& reader);
};

} // namespace fuzzymatch

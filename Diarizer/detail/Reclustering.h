#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <Eigen/Dense>

#include "Clustering.h"

// Re-clustering what a live diarizer has heard so far: the window vectors it has already computed, each with the
// cepstral statistics and the pitch of its frames, clustered with the whole-file pass's rules (vectors centred and
// whitened on the meeting, average linkage, small clusters folded in, BIC merging with the pitch gate), and the new
// clusters matched to the labels already given by the speech they share, so a shown label stays where it was.
//
// Thread rule: plain functions of their arguments.
namespace diarizer::detail
{

struct HeardItem
{
    Eigen::VectorXf vector; ///< projected window vector (a sum of `windows` of them); empty: too little speech
    int windows = 1;
    GaussianStats stats; ///< cepstra of the item's speech frames
    std::vector<float> logF0; ///< the voiced frames' log-pitch
    double seconds = 0.0; ///< speech heard
    int label = -1; ///< the label given so far
};

/// The live modes' speaker-count rule when they re-cluster: the whole-file pass's linkage (0.1) and BIC penalty
/// (4.0) eased to these, chosen on the synthetic and wideband real-voice sets alone (diarize-eval --suite).
inline constexpr float kLiveReclusterLinkage = 0.12f;
inline constexpr double kLiveReclusterBic = 3.75;

struct ReclusterSettings
{
    float linkageThreshold = 0.1f;
    double bicWeight = 4.0;
    double pitchGateRatio = 1.25;
    int maxLabels = 4;
};

/// The new label of each item: the new clusters take over the existing labels they share the most speech with
/// (largest shared speech first), a cluster left over takes a free label below maxLabels, or else the label it
/// shares most with. Items without a vector follow the item before them (the first ones the first with one). With
/// fewer than two vectors the labels stay as they are.
std::vector<int> reclusterHeard(const std::vector<HeardItem>& items, const ReclusterSettings& settings);

/// Adds `from`'s vector, statistics, pitch and speech to `into` (its label stays).
void absorbHeard(HeardItem& into, HeardItem& from);

/// Joins neighbouring items of one label, pass after pass, until at most `limit` remain or no two neighbours share a
/// label, so a late pass costs about what an early one does. `times` holds each item's span and follows the items;
/// `joinTimes(first, second)` gives the span of two joined ones.
template <typename Time, typename JoinTimes>
void joinNeighbours(std::vector<HeardItem>& items, std::vector<Time>& times, std::size_t limit, JoinTimes joinTimes)
{
    while (items.size() > limit) {
        std::vector<HeardItem> joined;
        std::vector<Time> joinedTimes;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i + 1 < items.size() && items[i].label == items[i + 1].label) {
                absorbHeard(items[i], items[i + 1]);
                joined.push_back(std::move(items[i]));
                joinedTimes.push_back(joinTimes(times[i], times[i + 1]));
                ++i;
            } else {
                joined.push_back(std::move(items[i]));
                joinedTimes.push_back(times[i]);
            }
        }
        const bool none = joined.size() == items.size();
        items = std::move(joined);
        times = std::move(joinedTimes);
        if (none)
            break; // every neighbour differs: nothing left to join
    }
}

} // namespace diarizer::detail

#pragma once

#include <cstddef>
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

} // namespace diarizer::detail

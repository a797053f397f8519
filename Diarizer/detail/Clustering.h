#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <Eigen/Dense>

#include "Features.h"

// Clustering building blocks: average-linkage agglomeration of window embeddings, full-covariance Gaussian
// statistics of cepstral frames with the BIC merge test, and Viterbi resegmentation of frames.
namespace diarizer::detail
{

/// Cluster labels 0 .. k-1 of the n items whose n x n similarity matrix is given; clusters merge by average
/// linkage while their similarity is at least the threshold.
std::vector<int> averageLinkage(const Eigen::MatrixXf& similarity, float threshold);

/// Renumbers labels to 0 .. k-1 in order of first appearance (negative labels stay negative); returns k.
int compactLabels(std::vector<int>& labels);

struct GaussianStats
{
    double count = 0.0;
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(kCepstra);
    Eigen::MatrixXd outer = Eigen::MatrixXd::Zero(kCepstra, kCepstra);

    void add(const float* x);
    void merge(const GaussianStats& other);
    /// Log-determinant of the (lightly regularised) covariance.
    double logDeterminant() const;
};

/// BIC difference of modelling the two clusters apart versus together; merging is favoured when negative.
double bicDelta(const GaussianStats& a, const GaussianStats& b, double penaltyWeight);

/// Viterbi relabelling of the given frames (in time order) among k speakers, each modelled by one
/// full-covariance Gaussian of its current frames; a change of speaker costs switchPenalty (log-likelihood).
/// Runs the given number of rounds and returns the new labels (speakers left without frames disappear).
std::vector<int> viterbiResegment(const FeatureTrack& track, std::span<const std::size_t> frames,
    std::vector<int> labels, int rounds, double switchPenalty);

} // namespace diarizer::detail

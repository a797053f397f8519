/*
 * Groups items by voice and refines which frame belongs to which speaker. averageLinkage merges
 * the most similar pair of clusters until none reaches the threshold, bicDelta weighs two clusters
 * through the log-determinants of their GaussianStats, and viterbiResegment alternates between
 * fitting one Gaussian per label and decoding the best label path. Both labelling functions pass
 * their labels through compactLabels, so results are numbered from 0 without gaps.
 */
#include "Clustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace diarizer::detail
{

std::vector<int> averageLinkage(const Eigen::MatrixXf& similarity, float threshold)
{
    const Eigen::Index n = similarity.rows();
    std::vector<int> labels(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i)
        labels[std::size_t(i)] = int(i);
    if (n < 2)
        return labels;
    // Working copy: after a merge, row and column bi stand for the merged cluster, so both must be
    // written to keep the matrix symmetric.
    Eigen::MatrixXf s = similarity;
    std::vector<double> size(static_cast<std::size_t>(n), 1.0);
    std::vector<char> active(static_cast<std::size_t>(n), 1);
    std::vector<Eigen::Index> best(static_cast<std::size_t>(n), -1);
    const float none = -std::numeric_limits<float>::infinity();
    // Caches the most similar active partner of row i, or -1 when there is none, so that choosing
    // the next merge scans n cached entries instead of the whole matrix.
    auto refresh = [&](Eigen::Index i) {
        best[std::size_t(i)] = -1;
        float value = none;
        for (Eigen::Index j = 0; j < n; ++j) {
            if (j != i && active[std::size_t(j)] && s(i, j) > value) {
                value = s(i, j);
                best[std::size_t(i)] = j;
            }
        }
    };
    for (Eigen::Index i = 0; i < n; ++i)
        refresh(i);
    std::vector<int> parent(static_cast<std::size_t>(n), -1);
    for (;;) {
        Eigen::Index bi = -1;
        float value = none;
        for (Eigen::Index i = 0; i < n; ++i) {
            const Eigen::Index j = best[std::size_t(i)];
            if (active[std::size_t(i)] && j >= 0 && s(i, j) > value) {
                value = s(i, j);
                bi = i;
            }
        }
        // bi stays -1 once a single cluster is left. A similarity equal to the threshold still
        // merges.
        if (bi < 0 || value < threshold)
            break;
        const Eigen::Index bj = best[std::size_t(bi)];
        const double si = size[std::size_t(bi)];
        const double sj = size[std::size_t(bj)];
        for (Eigen::Index k = 0; k < n; ++k) {
            if (!active[std::size_t(k)] || k == bi || k == bj)
                continue;
            // Weighting by size keeps this the mean over all item pairs: 3 items at 0.8 and 1 item
            // at 0.4 give (2.4 + 0.4) / 4 = 0.7.
            const float merged = float((si * s(bi, k) + sj * s(bj, k)) / (si + sj));
            s(bi, k) = merged;
            s(k, bi) = merged;
        }
        active[std::size_t(bj)] = 0;
        parent[std::size_t(bj)] = int(bi);
        size[std::size_t(bi)] = si + sj;
        refresh(bi);
        for (Eigen::Index k = 0; k < n; ++k) {
            if (!active[std::size_t(k)] || k == bi)
                continue;
            // A row that pointed at either merged cluster must search again, because its cached
            // partner is gone or has a new similarity.
            const Eigen::Index kb = best[std::size_t(k)];
            if (kb == bi || kb == bj)
                refresh(k);
            else if (s(k, bi) > s(k, kb))
                best[std::size_t(k)] = bi;
        }
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        int root = int(i);
        // An absorbing cluster may be absorbed later, so parents form chains. They end because a
        // cluster gets a parent only once, when it turns inactive.
        while (parent[std::size_t(root)] >= 0)
            root = parent[std::size_t(root)];
        labels[std::size_t(i)] = root;
    }
    compactLabels(labels);
    return labels;
}

int compactLabels(std::vector<int>& labels)
{
    std::map<int, int> renumbered;
    for (int& label : labels) {
        if (label < 0)
            continue;
        // The size is taken before the insertion, so a new label gets the next free number: 7, 3,
        // 7, -1 becomes 0, 1, 0, -1.
        auto [it, inserted] = renumbered.try_emplace(label, int(renumbered.size()));
        label = it->second;
    }
    return int(renumbered.size());
}

void GaussianStats::add(const float* x)
{
    Eigen::Map<const Eigen::VectorXf> v(x, Eigen::Index(kCepstra));
    const Eigen::VectorXd d = v.cast<double>();
    // Raw moments are kept rather than a mean and covariance, so merging two clusters is plain
    // addition.
    count += 1.0;
    sum += d;
    outer.noalias() += d * d.transpose();
}

void GaussianStats::merge(const GaussianStats& other)
{
    count += other.count;
    sum += other.sum;
    outer += other.outer;
}

double GaussianStats::logDeterminant() const
{
    const double n = std::max(count, 1.0);
    const Eigen::VectorXd mean = sum / n;
    Eigen::MatrixXd cov = outer / n - mean * mean.transpose();
    // The ridge keeps the covariance positive definite when there are fewer frames than
    // dimensions; the 1e-6 floor covers frames that are all alike.
    cov.diagonal().array() += 1e-4 * std::max(cov.trace() / double(kCepstra), 1e-6);
    Eigen::LLT<Eigen::MatrixXd> llt(cov);
    // The determinant is the squared product of the Cholesky diagonal, hence twice the sum of its
    // logs.
    return 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
}

double bicDelta(const GaussianStats& a, const GaussianStats& b, double penaltyWeight)
{
    GaussianStats both = a;
    both.merge(b);
    const double d = double(kCepstra);
    const double gain
        = 0.5 * (both.count * both.logDeterminant() - a.count * a.logDeterminant() - b.count * b.logDeterminant());
    // The penalty counts the parameters of one extra Gaussian: d for the mean and d(d+1)/2 for the
    // symmetric covariance. A larger weight lowers the result and so favours merging.
    const double penalty = penaltyWeight * 0.5 * (d + d * (d + 1.0) / 2.0) * std::log(std::max(both.count, 2.0));
    return gain - penalty;
}

std::vector<int> viterbiResegment(const FeatureTrack& track, std::span<const std::size_t> frames,
    std::vector<int> labels, int rounds, double switchPenalty)
{
    const std::size_t t = frames.size();
    if (t == 0)
        return labels;
    Eigen::MatrixXf x(static_cast<Eigen::Index>(kCepstra), Eigen::Index(t));
    for (std::size_t i = 0; i < t; ++i)
        x.col(Eigen::Index(i)) = Eigen::Map<const Eigen::VectorXf>(track.cep(frames[i]), Eigen::Index(kCepstra));

    for (int round = 0; round < rounds; ++round) {
        // The last round may have left a speaker without frames; renumbering here avoids fitting
        // an empty Gaussian, and with fewer than two speakers there is nothing to decode.
        const int k = compactLabels(labels);
        if (k < 2)
            return labels;
        std::vector<GaussianStats> stats(static_cast<std::size_t>(k));
        for (std::size_t i = 0; i < t; ++i)
            stats[std::size_t(labels[i])].add(track.cep(frames[i]));
        Eigen::MatrixXf loglik(k, Eigen::Index(t));
        for (int s = 0; s < k; ++s) {
            const GaussianStats& g = stats[std::size_t(s)];
            const double n = std::max(g.count, 1.0);
            const Eigen::VectorXd mean = g.sum / n;
            Eigen::MatrixXd cov = g.outer / n - mean * mean.transpose();
            cov.diagonal().array() += 1e-2 * std::max(cov.trace() / double(kCepstra), 1e-6);
            Eigen::LLT<Eigen::MatrixXf> llt(cov.cast<float>());
            const float logDet = 2.0f * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
            Eigen::MatrixXf centred = x.colwise() - mean.cast<float>();
            // Solving with the Cholesky factor makes each column's squared norm its Mahalanobis
            // distance. The constant term of the Gaussian is left out since it is equal for all
            // speakers.
            llt.matrixL().solveInPlace(centred);
            loglik.row(s) = (-0.5f * (centred.colwise().squaredNorm().array() + logDet)).matrix();
        }
        std::vector<std::uint8_t> back(t * std::size_t(k));
        Eigen::VectorXf score = loglik.col(0);
        for (std::size_t i = 1; i < t; ++i) {
            Eigen::Index arg = 0;
            // The best previous score is taken before the inner loop overwrites score in place;
            // after that each state needs only its own old value. On a tie the speaker stays the
            // same.
            const float bestPrev = score.maxCoeff(&arg);
            for (int s = 0; s < k; ++s) {
                const float switched = bestPrev - float(switchPenalty);
                std::uint8_t from = std::uint8_t(s);
                float value = score[s];
                if (switched > value) {
                    value = switched;
                    from = std::uint8_t(arg);
                }
                back[i * std::size_t(k) + std::size_t(s)] = from;
                score[s] = value + loglik(s, Eigen::Index(i));
            }
        }
        Eigen::Index state = 0;
        score.maxCoeff(&state);
        // Walks the stored predecessors from the best final state. Row 0 of back is never filled,
        // so the walk must not read it.
        for (std::size_t i = t; i-- > 0;) {
            labels[i] = int(state);
            if (i > 0)
                state = back[i * std::size_t(k) + std::size_t(state)];
        }
    }
    compactLabels(labels);
    return labels;
}

} // namespace diarizer::detail

/*
 * Clusters already labelled stretches of speech afresh and maps the new clusters back to the
 * labels shown before, so that speakers keep their numbers where possible. reclusterHeard works on
 * the items that have a vector: it normalises the vectors, links them, folds small clusters,
 * merges by BIC and then picks labels by shared speech. Throughout, position i in clusters refers
 * to items[withVector[i]], not to items[i]. absorbHeard joins two items by adding up the data that
 * these steps read.
 */
#include "Reclustering.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "Pipeline.h"

namespace diarizer::detail
{

namespace
{

// Both clusters need this many pitch values before the pitch gate can hold them apart.
constexpr std::size_t kMinPitchFrames = 50;

// Takes a copy because nth_element reorders it. The 0 for an empty list never reaches the gate's
// decision, which asks for kMinPitchFrames values first.
float medianOf(std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Clusters of too few windows join the most similar large cluster, as in the whole-file pass; the number of
// clusters left.
int foldSmallHeardClusters(std::vector<int>& clusters, const Eigen::MatrixXf& similarity)
{
    const Eigen::Index n = Eigen::Index(clusters.size());
    int k = *std::max_element(clusters.begin(), clusters.end()) + 1;
    std::vector<std::size_t> sizes(std::size_t(k), 0);
    for (int c : clusters)
        ++sizes[std::size_t(c)];
    // Without any large cluster there is no target to fold into, so the clusters are only
    // renumbered.
    if (std::any_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s >= kMinClusterWindows; })) {
        std::vector<int> folded = clusters;
        for (Eigen::Index i = 0; i < n; ++i) {
            if (sizes[std::size_t(clusters[std::size_t(i)])] >= kMinClusterWindows)
                continue;
            // One pass over row i sums its similarity to every cluster; dividing by the cluster
            // size then gives the average. The sums use the unfolded labels, which is why results
            // go into a copy.
            std::vector<float> sum(std::size_t(k), 0.0f);
            for (Eigen::Index j = 0; j < n; ++j)
                sum[std::size_t(clusters[std::size_t(j)])] += similarity(i, j);
            int best = -1;
            float bestValue = -2.0f;
            for (int c = 0; c < k; ++c) {
                if (sizes[std::size_t(c)] < kMinClusterWindows)
                    continue;
                const float mean = sum[std::size_t(c)] / float(sizes[std::size_t(c)]);
                if (mean > bestValue) {
                    bestValue = mean;
                    best = c;
                }
            }
            folded[std::size_t(i)] = best;
        }
        clusters = std::move(folded);
    }
    // Folded clusters leave unused numbers behind, while the callers size their arrays by the
    // returned count and index them by label.
    return compactLabels(clusters);
}

// BIC merging on the items' cepstral statistics, with the pitch gate, down to at most maxLabels clusters; the
// number of clusters left.
int mergeHeardClustersByBic(std::vector<int>& clusters, int k, const std::vector<HeardItem>& items,
    const std::vector<std::size_t>& withVector, const ReclusterSettings& settings)
{
    const Eigen::Index n = Eigen::Index(clusters.size());
    while (k > 1) {
        std::vector<GaussianStats> stats(static_cast<std::size_t>(k));
        std::vector<std::vector<float>> pitches(static_cast<std::size_t>(k));
        for (Eigen::Index i = 0; i < n; ++i) {
            const HeardItem& item = items[withVector[std::size_t(i)]];
            const std::size_t c = std::size_t(clusters[std::size_t(i)]);
            // Item statistics are pooled rather than recomputed from frames, so no feature track
            // is needed here.
            stats[c].merge(item.stats);
            pitches[c].insert(pitches[c].end(), item.logF0.begin(), item.logF0.end());
        }
        std::vector<float> pitch(static_cast<std::size_t>(k));
        for (int c = 0; c < k; ++c)
            pitch[std::size_t(c)] = medianOf(pitches[std::size_t(c)]);
        double bestDelta = 1e300;
        int ba = -1;
        int bb = -1;
        for (int a = 0; a < k; ++a) {
            for (int b = a + 1; b < k; ++b) {
                const bool gated = pitches[std::size_t(a)].size() >= kMinPitchFrames
                    && pitches[std::size_t(b)].size() >= kMinPitchFrames
                    && std::abs(pitch[std::size_t(a)] - pitch[std::size_t(b)]) > std::log(settings.pitchGateRatio);
                // The penalty puts gated pairs behind the others without ruling them out, so the
                // count can still come down to maxLabels.
                const double delta
                    = bicDelta(stats[std::size_t(a)], stats[std::size_t(b)], settings.bicWeight) + (gated ? 1e12 : 0.0);
                if (delta < bestDelta) {
                    bestDelta = delta;
                    ba = a;
                    bb = b;
                }
            }
        }
        // With 5 clusters and maxLabels 3, the two cheapest merges happen whatever their delta;
        // after that only a negative delta merges further.
        if (ba < 0 || (bestDelta >= 0.0 && k <= settings.maxLabels))
            break;
        for (int& c : clusters) {
            if (c == bb)
                c = ba;
        }
        k = compactLabels(clusters);
    }
    return k;
}

// Each new cluster takes over the shown label it shares the most speech with (largest shared speech first); a
// cluster left over takes a free label below maxLabels, or else the label it shares most with.
std::vector<int> shownLabelsOfClusters(const std::vector<int>& clusters, int k, const std::vector<HeardItem>& items,
    const std::vector<std::size_t>& withVector, const ReclusterSettings& settings)
{
    const Eigen::Index n = Eigen::Index(clusters.size());
    std::map<std::pair<int, int>, double> shared; // (cluster, old label) -> seconds
    for (Eigen::Index i = 0; i < n; ++i) {
        const HeardItem& item = items[withVector[std::size_t(i)]];
        // Items without a label yet, marked by a negative value, have no say in which label a
        // cluster inherits.
        if (item.label >= 0)
            shared[{ clusters[std::size_t(i)], item.label }] += item.seconds;
    }
    std::vector<std::pair<std::pair<int, int>, double>> pairs(shared.begin(), shared.end());
    // Equal times keep the map's order, lower cluster and then lower label first, which makes the
    // outcome repeatable.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<int> labelOf(static_cast<std::size_t>(k), -1);
    std::vector<bool> taken(std::size_t(std::max(settings.maxLabels, 1)), false);
    for (const auto& [pair, seconds] : pairs) {
        const auto [cluster, old] = pair;
        // Labels are handed out one to one, largest share first. If cluster 0 shares 30 s with
        // label 1 and 5 s with label 0, and cluster 1 shares 20 s with label 1, cluster 0 takes
        // label 1 and cluster 1 is left for the next loop, which gives it the free label 0.
        if (labelOf[std::size_t(cluster)] >= 0 || old >= int(taken.size()) || taken[std::size_t(old)])
            continue;
        labelOf[std::size_t(cluster)] = old;
        taken[std::size_t(old)] = true;
    }
    for (int c = 0; c < k; ++c) {
        if (labelOf[std::size_t(c)] >= 0)
            continue;
        // The lowest unused label is taken, which keeps the numbers small.
        const auto free = std::find(taken.begin(), taken.end(), false);
        if (free != taken.end()) {
            labelOf[std::size_t(c)] = int(free - taken.begin());
            *free = true;
            continue;
        }
        for (const auto& [pair, seconds] : pairs) {
            if (pair.first == c) {
                labelOf[std::size_t(c)] = pair.second;
                break;
            }
        }
        if (labelOf[std::size_t(c)] < 0)
            labelOf[std::size_t(c)] = 0;
    }
    return labelOf;
}

} // namespace

std::vector<int> reclusterHeard(const std::vector<HeardItem>& items, const ReclusterSettings& settings)
{
    std::vector<int> labels;
    for (const HeardItem& item : items)
        labels.push_back(item.label);
    std::vector<std::size_t> withVector;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].vector.size() > 0)
            withVector.push_back(i);
    }
    // A single vector cannot be compared with anything, so the incoming labels are returned
    // unchanged.
    if (withVector.size() < 2)
        return labels;
    const Eigen::Index n = Eigen::Index(withVector.size());
    // The first vector sets the row width, so all non-empty vectors must have the same length.
    Eigen::MatrixXf y(n, items[withVector.front()].vector.size());
    for (Eigen::Index i = 0; i < n; ++i)
        y.row(i) = items[withVector[std::size_t(i)]].vector.transpose();
    // Whitening uses differences between neighbouring rows, so items must come in time order.
    normaliseOnStretch(y);
    const Eigen::MatrixXf similarity = y * y.transpose();
    std::vector<int> clusters = averageLinkage(similarity, settings.linkageThreshold);
    int k = foldSmallHeardClusters(clusters, similarity);
    k = mergeHeardClustersByBic(clusters, k, items, withVector, settings);
    const std::vector<int> labelOf = shownLabelsOfClusters(clusters, k, items, withVector, settings);
    for (Eigen::Index i = 0; i < n; ++i)
        labels[withVector[std::size_t(i)]] = labelOf[std::size_t(clusters[std::size_t(i)])];
    // Items too short for a vector follow their neighbour before them.
    int previous = labels[withVector.front()];
    // Items ahead of the first vector take that item's new label. With new labels 2 and 0 at
    // positions 1 and 3 of five items, the result is 2, 2, 2, 0, 0.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].vector.size() > 0)
            previous = labels[i];
        else
            labels[i] = previous;
    }
    return labels;
}

// Adds the speech of one item to another, which keeps its own label. Vectors are summed, not
// averaged, and windows is added up alongside them.
void absorbHeard(HeardItem& into, HeardItem& from)
{
    // An empty vector has no matching size to add to, so the other item's vector and window count
    // are taken over as they are.
    if (into.vector.size() == 0) {
        into.vector = from.vector;
        into.windows = from.windows;
    } else if (from.vector.size() > 0) {
        into.vector += from.vector;
        into.windows += from.windows;
    }
    into.stats.merge(from.stats);
    into.logF0.insert(into.logF0.end(), from.logF0.begin(), from.logF0.end());
    into.seconds += from.seconds;
}

} // namespace diarizer::detail

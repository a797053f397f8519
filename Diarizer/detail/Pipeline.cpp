/*
 * Splits a feature track into speaker turns and converts these into named, timed segments with
 * embeddings. runPipeline marks speech, clusters windows by their embeddings, hands the window
 * labels down to single frames, merges clusters on cepstral statistics and resegments before the
 * turns are built. Two sets of frames run through it: every speech frame gets a label, but the
 * window vectors use only frames well above the speech threshold. Frame numbers in the output
 * index the track, so toResult and speakerEmbeddings need the same track that runPipeline was
 * given.
 */
#include "Pipeline.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "Clustering.h"

namespace diarizer::detail
{

namespace
{

constexpr std::size_t kWindowFrames = 150; // 1.5 s
constexpr std::size_t kHopFrames = 75; // 0.75 s
// Bounds the window count, because clusterWindows builds a similarity matrix that grows with its
// square.
constexpr std::size_t kMaxWindows = 3000;
constexpr float kEmbeddingMarginDb = 6.0f;
// Upper limit on speakers even when the settings ask for none or for more.
constexpr int kMaxClusters = 16;

// A stretch of the track with the strong speech frames found in it. The bounds give the centre
// used for labelling frames, while the frame list alone feeds the embedding.
struct Window
{
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::size_t> frames;
};

} // namespace

// Centres the rows and whitens them with the covariance of differences between neighbouring windows, which
// are mostly of the same speaker; then normalises every row.
void normaliseOnStretch(Eigen::MatrixXf& y)
{
    const Eigen::Index n = y.rows();
    const Eigen::Index d = y.cols();
    y.rowwise() -= y.colwise().mean();
    // With fewer than ten rows the covariance estimate is skipped, and rows are only centred and
    // scaled to unit length.
    if (n >= 10) {
        const Eigen::MatrixXf diff = y.bottomRows(n - 1) - y.topRows(n - 1);
        // The difference of two independent draws has twice the variance of one, hence the 2 in
        // the divisor.
        Eigen::MatrixXf within = (diff.transpose() * diff) / float(2 * (n - 1));
        // Blends the covariance with a multiple of the identity, more strongly when rows are few
        // for the dimension: d = 32 and n = 96 give 32 / 128 = 0.25. This keeps directions the
        // rows barely cover from getting near-zero eigenvalues and huge weights.
        const float shrink = float(d) / float(d + n);
        const float average = within.trace() / float(d);
        within = (1.0f - shrink) * within + shrink * average * Eigen::MatrixXf::Identity(d, d);
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(within);
        // The floor, relative to the average variance, limits how much a direction of tiny
        // variance can be amplified by the inverse root.
        const Eigen::VectorXf inv = solver.eigenvalues().cwiseMax(1e-6f * average).cwiseSqrt().cwiseInverse();
        y = y * solver.eigenvectors() * inv.asDiagonal();
    }
    for (Eigen::Index i = 0; i < n; ++i) {
        const float norm = y.row(i).norm();
        // Unit rows make later dot products cosines; a row of almost no length is left as it is,
        // since dividing would only blow up noise.
        if (norm > 1e-9f)
            y.row(i) /= norm;
    }
}

float medianPitch(const FeatureTrack& track, const std::vector<std::size_t>& frames, std::size_t& voiced)
{
    std::vector<float> f0;
    for (std::size_t f : frames) {
        if (track.voiced[f])
            f0.push_back(track.logF0[f]);
    }
    // Set before the early return, so the caller can tell a missing pitch (count 0) from a real
    // median.
    voiced = f0.size();
    if (f0.empty())
        return 0.0f;
    // Only a partial sort is needed. For an even count this picks the upper of the two middle
    // values, such as index 2 of 4.
    std::nth_element(f0.begin(), f0.begin() + std::ptrdiff_t(f0.size() / 2), f0.end());
    return f0[f0.size() / 2];
}

std::vector<std::size_t> embeddingFrames(
    const FeatureTrack& track, const std::vector<std::uint8_t>& mask, std::size_t first, float threshold)
{
    std::vector<std::size_t> frames;
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // The mask starts at frame first, so mask[i] belongs to track frame first + i; the
        // returned indices count from the start of the track.
        if (mask[i] && track.levelDb[first + i] > threshold + kEmbeddingMarginDb)
            frames.push_back(first + i);
    }
    return frames;
}

namespace
{

// Windows over the strong speech frames, of at least minFrames of them.
std::vector<Window> speechWindows(
    const FeatureTrack& track, const std::vector<std::uint8_t>& mask, float threshold, std::size_t minFrames)
{
    const std::size_t n = track.size();
    std::size_t hop = kHopFrames;
    // Long tracks get a coarser hop instead of more windows: 360000 frames give 4800 at hop 75, so
    // the hop becomes 150 and the quotient 2400. Beyond hop 150 windows no longer touch, and
    // frames between them get their label from the nearest centre in labelFramesByWindow.
    while (n / hop > kMaxWindows)
        hop *= 2;
    std::vector<Window> windows;
    for (std::size_t start = 0; start < n; start += hop) {
        Window w;
        w.first = start;
        w.last = std::min(n, start + kWindowFrames);
        for (std::size_t f = w.first; f < w.last; ++f) {
            if (mask[f] && track.levelDb[f] > threshold + kEmbeddingMarginDb)
                w.frames.push_back(f);
        }
        if (w.frames.size() >= minFrames)
            windows.push_back(std::move(w));
        // This window already reaches the end, so a later one would lie inside it. With 200 frames
        // the windows are [0, 150) and [75, 200); one from 150 would add nothing new.
        if (start + kWindowFrames >= n)
            break;
    }
    return windows;
}

// The windows' vectors clustered by average linkage, clusters of too few windows folded into the most similar
// large cluster; labels from 0.
std::vector<int> clusterWindows(const FeatureTrack& track, const EmbeddingModel& embedding,
    const std::vector<Window>& windows, const PipelineSettings& settings)
{
    // Each projected vector fills one row, so its length must equal the row count of the
    // transform.
    const Eigen::Index d = embedding.transform.rows();
    Eigen::MatrixXf y(static_cast<Eigen::Index>(windows.size()), d);
    for (std::size_t i = 0; i < windows.size(); ++i)
        y.row(Eigen::Index(i)) = embedding.project(rawStatistics(track, windows[i].frames)).transpose();
    if (settings.stretchNormalisation) {
        normaliseOnStretch(y);
    } else {
        y.rowwise().normalize();
    }
    const Eigen::MatrixXf similarity = y * y.transpose();
    std::vector<int> windowLabels = averageLinkage(similarity, settings.linkageThreshold);

    // Taking the maximum needs at least one window; runPipeline calls this with two or more.
    const int k = *std::max_element(windowLabels.begin(), windowLabels.end()) + 1;
    std::vector<std::size_t> sizes(static_cast<std::size_t>(k), 0);
    for (int label : windowLabels)
        ++sizes[std::size_t(label)];
    // If every cluster is small there is nothing to fold into, and the labels stay as they are.
    const bool anyLarge
        = std::any_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s >= kMinClusterWindows; });
    if (anyLarge) {
        // New labels go into a copy, so that the means below still follow the original clusters
        // and match sizes.
        std::vector<int> folded = windowLabels;
        for (std::size_t i = 0; i < windows.size(); ++i) {
            if (sizes[std::size_t(windowLabels[i])] >= kMinClusterWindows)
                continue;
            int bestLabel = -1;
            // Lies below the cosine range, so the first large cluster is accepted even at a
            // similarity of -1.
            float bestValue = -2.0f;
            for (int c = 0; c < k; ++c) {
                if (sizes[std::size_t(c)] < kMinClusterWindows)
                    continue;
                float sum = 0.0f;
                for (std::size_t j = 0; j < windows.size(); ++j) {
                    if (windowLabels[j] == c)
                        sum += similarity(Eigen::Index(i), Eigen::Index(j));
                }
                const float mean = sum / float(sizes[std::size_t(c)]);
                if (mean > bestValue) {
                    bestValue = mean;
                    bestLabel = c;
                }
            }
            folded[i] = bestLabel;
        }
        windowLabels = std::move(folded);
    }
    compactLabels(windowLabels);
    return windowLabels;
}

// Each speech frame takes the label of the window whose centre is nearest.
void labelFramesByWindow(const std::vector<std::size_t>& speech, const std::vector<Window>& windows,
    const std::vector<int>& windowLabels, std::vector<int>& frameLabels)
{
    // The window index only moves forward, which relies on speech frames and windows both being in
    // time order. On a tie the later window wins. With centres 75 and 150, frame 112 stays with
    // the first (37 against 38) and frame 113 moves on (38 against 37).
    std::size_t w = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const std::size_t f = speech[i];
        auto centre = [&](std::size_t idx) { return (windows[idx].first + windows[idx].last) / 2; };
        while (w + 1 < windows.size()
            && std::llabs(std::ptrdiff_t(centre(w + 1)) - std::ptrdiff_t(f))
                <= std::llabs(std::ptrdiff_t(centre(w)) - std::ptrdiff_t(f)))
            ++w;
        frameLabels[i] = windowLabels[w];
    }
}

// BIC merging on cepstral frames, with the pitch gate, down to the speaker limit and while merging pays.
void mergeFramesByBic(const FeatureTrack& track, const std::vector<std::size_t>& speech, std::vector<int>& frameLabels,
    const PipelineSettings& settings)
{
    int clusters = compactLabels(frameLabels);
    // Each round rebuilds the statistics from the current labels and merges one pair, so the loop
    // ends after at most clusters - 1 merges.
    while (clusters > 1) {
        std::vector<GaussianStats> stats(static_cast<std::size_t>(clusters));
        std::vector<std::vector<std::size_t>> members(static_cast<std::size_t>(clusters));
        for (std::size_t i = 0; i < speech.size(); ++i) {
            stats[std::size_t(frameLabels[i])].add(track.cep(speech[i]));
            members[std::size_t(frameLabels[i])].push_back(speech[i]);
        }
        std::vector<float> pitch(static_cast<std::size_t>(clusters));
        std::vector<std::size_t> voicedCount(static_cast<std::size_t>(clusters));
        for (int c = 0; c < clusters; ++c)
            pitch[std::size_t(c)] = medianPitch(track, members[std::size_t(c)], voicedCount[std::size_t(c)]);
        double bestDelta = 1e300;
        int ba = -1;
        int bb = -1;
        for (int a = 0; a < clusters; ++a) {
            for (int b = a + 1; b < clusters; ++b) {
                // Pitch is logarithmic, so a difference of medians is a ratio: 120 Hz and 180 Hz
                // differ by log(1.5) = 0.405, above log(1.4) = 0.336. Both clusters need 50 voiced
                // frames before their medians count.
                const bool gated = voicedCount[std::size_t(a)] >= 50 && voicedCount[std::size_t(b)] >= 50
                    && std::abs(pitch[std::size_t(a)] - pitch[std::size_t(b)]) > std::log(settings.pitchGateRatio);
                // A gated pair is made very expensive rather than skipped. It loses to pairs
                // without the penalty, yet can still be merged when the cluster count is over the
                // limit and no other pair is left.
                const double delta
                    = bicDelta(stats[std::size_t(a)], stats[std::size_t(b)], settings.bicWeight) + (gated ? 1e12 : 0.0);
                if (delta < bestDelta) {
                    bestDelta = delta;
                    ba = a;
                    bb = b;
                }
            }
        }
        const int limit = settings.maxSpeakers > 0 ? std::min(settings.maxSpeakers, kMaxClusters) : kMaxClusters;
        // Above the limit the cheapest pair is merged whatever its cost; at or below it only a
        // negative delta, a merge that pays, goes on.
        if (ba < 0 || (bestDelta >= 0.0 && clusters <= limit))
            break;
        for (int& label : frameLabels) {
            if (label == bb)
                label = ba;
        }
        clusters = compactLabels(frameLabels);
    }
}

// Turns: runs of one speaker over speech frames; a short pause inside one speaker's run is filled. Speakers are
// numbered in order of first turn, each with its strong speech frames.
void turnsOfFrames(const FeatureTrack& track, const std::vector<std::uint8_t>& mask, float threshold,
    const std::vector<std::size_t>& speech, const std::vector<int>& frameLabels, const PipelineSettings& settings,
    PipelineOutput& output)
{
    const std::size_t gapFrames = std::size_t(settings.sameSpeakerGapSeconds / kFrameSeconds);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const std::size_t f = speech[i];
        const int label = frameLabels[i];
        if (!output.turns.empty()) {
            Turn& last = output.turns.back();
            // With a gap of 50 frames, a turn ending at 100 is extended by frame 150 but not by
            // 151. Only the latest turn is looked at, so a pause holding another speaker's turn is
            // not bridged.
            if (last.speaker == label && (f == last.last || f - last.last <= gapFrames)) {
                last.last = f + 1;
                continue;
            }
        }
        output.turns.push_back({ label, f, f + 1 });
    }
    std::vector<int> order;
    for (const Turn& t : output.turns)
        order.push_back(t.speaker);
    std::vector<int> renumbered = order;
    const int speakers = compactLabels(renumbered);
    for (std::size_t i = 0; i < output.turns.size(); ++i)
        output.turns[i].speaker = renumbered[i];
    output.speakerFrames.assign(std::size_t(speakers), {});
    for (const Turn& t : output.turns) {
        for (std::size_t f = t.first; f < t.last; ++f) {
            // Turns may contain filled pauses, so the mask is checked again to keep those frames
            // out of the embedding.
            if (mask[f] && track.levelDb[f] > threshold + kEmbeddingMarginDb)
                output.speakerFrames[std::size_t(t.speaker)].push_back(f);
        }
    }
}

} // namespace

PipelineOutput runPipeline(const FeatureTrack& track, const SegmentationModel& segmentation,
    const EmbeddingModel& embedding, const PipelineSettings& settings)
{
    PipelineOutput output;
    const std::size_t n = track.size();
    LevelHistogram histogram;
    for (float level : track.levelDb)
        histogram.add(level);
    const float threshold = histogram.speechThreshold();
    const std::vector<std::uint8_t> mask = speechMask(track, 0, n, threshold);
    std::vector<std::size_t> speech;
    for (std::size_t i = 0; i < n; ++i) {
        if (mask[i])
            speech.push_back(i);
    }
    if (speech.empty())
        return output;

    const std::size_t minFrames = std::size_t(segmentation.minimumWindowSpeechSeconds / kFrameSeconds);
    const std::vector<Window> windows = speechWindows(track, mask, threshold, minFrames);
    // With fewer than two usable windows there is nothing to compare, and all speech stays with
    // speaker 0.
    std::vector<int> frameLabels(speech.size(), 0);
    if (windows.size() >= 2) {
        const std::vector<int> windowLabels = clusterWindows(track, embedding, windows, settings);
        labelFramesByWindow(speech, windows, windowLabels, frameLabels);
        mergeFramesByBic(track, speech, frameLabels, settings);
        // Resegmentation comes last because it starts from the merged labels and can move single
        // frames off the window-based boundaries.
        frameLabels = viterbiResegment(track, speech, std::move(frameLabels), 2, settings.switchPenalty);
    }
    turnsOfFrames(track, mask, threshold, speech, frameLabels, settings, output);
    return output;
}

} // namespace diarizer::detail

namespace diarizer::detail
{

std::vector<std::vector<float>> speakerEmbeddings(
    const FeatureTrack& track, const PipelineOutput& output, const EmbeddingModel& embedding)
{
    std::vector<std::vector<float>> result;
    for (std::size_t s = 0; s < output.speakerFrames.size(); ++s) {
        std::vector<std::size_t> frames = output.speakerFrames[s];
        // A speaker heard only quietly has no strong frames; all frames of its turns, filled
        // pauses included, are used instead, so it still gets an embedding at its own index.
        if (frames.empty()) {
            for (const Turn& t : output.turns) {
                for (std::size_t f = t.first; t.speaker == int(s) && f < t.last; ++f)
                    frames.push_back(f);
            }
        }
        result.push_back(embedding.embed(rawStatistics(track, frames)));
    }
    return result;
}

DiarizationResult toResult(const FeatureTrack& track, const PipelineOutput& output, const EmbeddingModel& embedding,
    double startTime, const std::vector<std::string>& identifiers)
{
    DiarizationResult result;
    const std::vector<std::vector<float>> embeddings = speakerEmbeddings(track, output, embedding);
    // With one identifier "A", speaker 0 is named "A" and speaker 1 falls back to "2".
    auto name = [&](int speaker) {
        return std::size_t(speaker) < identifiers.size() ? identifiers[std::size_t(speaker)]
                                                         : std::to_string(speaker + 1);
    };
    // Entries are keyed by name, so identifiers must differ, or a later speaker replaces an
    // earlier one's embedding.
    SpeakerDatabase database;
    for (std::size_t s = 0; s < embeddings.size(); ++s)
        database[name(int(s))] = embeddings[s];
    for (const Turn& t : output.turns) {
        SpeakerSegment segment;
        segment.speakerId = name(t.speaker);
        // The sum is made in double and narrowed once at the end. A turn from frame 150 with
        // startTime 10 starts at 11.5 s.
        segment.start = float(startTime + double(t.first) * kFrameSeconds);
        // A frame's audio reaches 15 ms past its hop; the turn ends where its last frame's hop ends.
        segment.end = float(startTime + double(t.last) * kFrameSeconds);
        // This is the embedding over all of the speaker's frames, the same for each of its turns.
        segment.embedding = embeddings[std::size_t(t.speaker)];
        result.segments.push_back(std::move(segment));
    }
    result.speakerDatabase = std::move(database);
    return result;
}

} // namespace diarizer::detail

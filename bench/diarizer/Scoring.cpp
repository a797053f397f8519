/*
 * Scores a diarization hypothesis against reference turns, and scores how well similarity values
 * separate same-speaker from different-speaker pairs. For the diarization error, both turn lists
 * become per-frame speaker lists on one 10 ms grid, frames near reference boundaries are masked,
 * the overlap left per speaker pair picks the best mapping, and a second pass over the same frames
 * adds up the errors under it. The pair functions stand apart from that path and share one
 * convention: a score equal to the threshold counts as accepted.
 */
#include "Scoring.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace diarbench
{

namespace
{

constexpr double kStep = 0.01;

// Speakers get dense ids in order of first appearance, which scoreDer uses as row and column
// indexes. A speaker whose own turns overlap is listed once per frame, so the list sizes count
// distinct voices.
std::vector<std::vector<int>> activity(
    const std::vector<ReferenceTurn>& turns, std::map<std::string, int>& ids, std::size_t frames)
{
    std::vector<std::vector<int>> active(frames);
    for (const ReferenceTurn& t : turns) {
        const int id = ids.try_emplace(t.speaker, int(ids.size())).first->second;
        const std::size_t a = std::size_t(std::max(0.0, std::round(t.start / kStep)));
        const std::size_t b = std::min(frames, std::size_t(std::max(0.0, std::round(t.end / kStep))));
        for (std::size_t f = a; f < b; ++f) {
            if (std::find(active[f].begin(), active[f].end(), id) == active[f].end())
                active[f].push_back(id);
        }
    }
    return active;
}

// Best total overlap over one-to-one mappings of hypothesis speakers onto reference speakers.
double bestMapping(const std::vector<std::vector<double>>& overlap, std::size_t r, std::vector<char>& used,
    std::vector<int>& mapping, std::vector<int>& best, double sum, double& bestSum)
{
    if (r == overlap.size()) {
        if (sum > bestSum) {
            bestSum = sum;
            best = mapping;
        }
        return bestSum;
    }
    // Leaving r unmapped is a branch of its own, so one speaker can give up a partner that is
    // worth more to another.
    mapping[r] = -1;
    bestMapping(overlap, r + 1, used, mapping, best, sum, bestSum);
    for (std::size_t h = 0; h < used.size(); ++h) {
        if (used[h] || overlap[r][h] <= 0.0)
            continue;
        used[h] = 1;
        mapping[r] = int(h);
        bestMapping(overlap, r + 1, used, mapping, best, sum + overlap[r][h], bestSum);
        used[h] = 0;
        mapping[r] = -1;
    }
    return bestSum;
}

} // namespace

DerFigures scoreDer(
    const std::vector<ReferenceTurn>& reference, const std::vector<ReferenceTurn>& hypothesis, double collar)
{
    double end = 0.0;
    for (const auto& t : reference)
        end = std::max(end, t.end);
    for (const auto& t : hypothesis)
        end = std::max(end, t.end);
    // The two spare frames cover truncation here against rounding in activity: an end of 1.239 s
    // gives 123 + 2 = 125 frames, while the turn's limit rounds to 124.
    const std::size_t frames = std::size_t(end / kStep) + 2;
    std::map<std::string, int> refIds;
    std::map<std::string, int> hypIds;
    const auto ref = activity(reference, refIds, frames);
    const auto hyp = activity(hypothesis, hypIds, frames);
    std::vector<char> scored(frames, 1);
    for (const ReferenceTurn& t : reference) {
        for (double edge : { t.start, t.end }) {
            // An edge at 2.0 s with a collar of 0.25 s clears frames 175 to 224.
            const std::ptrdiff_t a = std::ptrdiff_t(std::round((edge - collar) / kStep));
            const std::ptrdiff_t b = std::ptrdiff_t(std::round((edge + collar) / kStep));
            for (std::ptrdiff_t f = std::max<std::ptrdiff_t>(0, a); f < b && f < std::ptrdiff_t(frames); ++f)
                scored[std::size_t(f)] = 0;
        }
    }
    std::vector<std::vector<double>> overlap(refIds.size(), std::vector<double>(hypIds.size(), 0.0));
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f])
            continue;
        for (int r : ref[f])
            for (int h : hyp[f])
                overlap[std::size_t(r)][std::size_t(h)] += kStep;
    }
    std::vector<char> used(hypIds.size(), 0);
    std::vector<int> mapping(refIds.size(), -1);
    std::vector<int> best(refIds.size(), -1);
    // Starts below zero so that a mapping with a total of 0 is still recorded.
    double bestSum = -1.0;
    bestMapping(overlap, 0, used, mapping, best, 0.0, bestSum);

    DerFigures figures;
    figures.referenceSpeakers = int(refIds.size());
    figures.hypothesisSpeakers = int(hypIds.size());
    for (std::size_t f = 0; f < frames; ++f) {
        if (!scored[f])
            continue;
        // With two reference voices and one hypothesis voice, a frame adds one step of missed
        // speech, plus one step of confusion if that voice is mapped to neither.
        const double nRef = double(ref[f].size());
        const double nHyp = double(hyp[f].size());
        double correct = 0.0;
        for (int r : ref[f]) {
            const int h = best[std::size_t(r)];
            if (h >= 0 && std::find(hyp[f].begin(), hyp[f].end(), h) != hyp[f].end())
                correct += 1.0;
        }
        figures.scoredSpeech += nRef * kStep;
        figures.missed += std::max(0.0, nRef - nHyp) * kStep;
        figures.falseAlarm += std::max(0.0, nHyp - nRef) * kStep;
        figures.confusion += (std::min(nRef, nHyp) - correct) * kStep;
    }
    return figures;
}

double correctShare(const std::vector<float>& targets, const std::vector<float>& impostors, float threshold)
{
    const double total = double(targets.size() + impostors.size());
    if (total == 0.0)
        return 0.0;
    double right = 0.0;
    for (float s : targets)
        right += s >= threshold ? 1.0 : 0.0;
    for (float s : impostors)
        right += s < threshold ? 1.0 : 0.0;
    return right / total;
}

// With either list empty the result is 0 and *threshold is left untouched, so the caller must have
// set it beforehand.
double equalErrorRate(const std::vector<float>& targets, const std::vector<float>& impostors, float* threshold)
{
    if (targets.empty() || impostors.empty())
        return 0.0;
    double bestGap = 2.0;
    double eer = 1.0;
    for (int i = 0; i <= 2000; ++i) {
        const float t = -1.0f + float(i) * 0.001f;
        double miss = 0.0;
        double accept = 0.0;
        for (float s : targets)
            miss += s < t ? 1.0 : 0.0;
        for (float s : impostors)
            accept += s >= t ? 1.0 : 0.0;
        miss /= double(targets.size());
        accept /= double(impostors.size());
        // The strict comparison keeps the lowest threshold among equal gaps: with targets at 0.8
        // and impostors at 0.2, it is the first step above 0.2.
        if (std::abs(miss - accept) < bestGap) {
            bestGap = std::abs(miss - accept);
            eer = 0.5 * (miss + accept);
            if (threshold)
                *threshold = t;
        }
    }
    return eer;
}

} // namespace diarbench

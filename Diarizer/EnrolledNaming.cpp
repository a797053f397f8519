/*
 * Goes through the voices one at a time, finds the two speakers most similar to each, and gives
 * the voice's name to the first only if it is eligible and far enough ahead of the second.
 */
#include "EnrolledNaming.h"

#include <cstddef>

namespace diarizer
{

std::vector<int> namesByCohort(
    const std::vector<std::vector<float>>& similarity, const std::vector<int>& eligible, float margin)
{
    const std::size_t speakers = similarity.size();
    std::vector<int> names(speakers, -1);
    if (speakers == 0 || eligible.size() != speakers)
        return names;
    const std::size_t voices = similarity.front().size();
    for (std::size_t v = 0; v < voices; ++v) {
        std::size_t best = speakers;
        float bestSimilarity = 0;
        float runnerUp = 0;
        bool hasRunnerUp = false;
        for (std::size_t s = 0; s < speakers; ++s) {
            // A ragged table voids the whole answer, including names already given.
            if (similarity[s].size() != voices)
                return std::vector<int>(speakers, -1);
            const float value = similarity[s][v];
            // The first speaker is taken whatever its value, so negative similarities still rank
            // correctly.
            if (best == speakers || value > bestSimilarity) {
                if (best != speakers) {
                    runnerUp = bestSimilarity;
                    hasRunnerUp = true;
                }
                best = s;
                bestSimilarity = value;
            } else if (!hasRunnerUp || value > runnerUp) {
                runnerUp = value;
                hasRunnerUp = true;
            }
        }
        if (eligible[best] != int(v))
            continue;
        // With a margin of 0.10, similarities of 0.95 and 0.80 give the name, while 0.95 and 0.90
        // leave the voice unused.
        if (hasRunnerUp && !(bestSimilarity - runnerUp >= margin))
            continue;
        names[best] = int(v);
    }
    return names;
}

} // namespace diarizer

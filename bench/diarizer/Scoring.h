#pragma once

#include <string>
#include <vector>

#include "Meetings.h"

namespace diarbench
{

struct DerFigures
{
    double scoredSpeech = 0.0; ///< seconds of reference speech scored
    double missed = 0.0;
    double falseAlarm = 0.0;
    double confusion = 0.0;
    int referenceSpeakers = 0;
    int hypothesisSpeakers = 0;

    double der() const { return scoredSpeech > 0.0 ? (missed + falseAlarm + confusion) / scoredSpeech : 0.0; }
};

/// Diarization error rate with the optimal one-to-one speaker mapping; a collar around every reference
/// boundary is not scored.
DerFigures scoreDer(
    const std::vector<ReferenceTurn>& reference, const std::vector<ReferenceTurn>& hypothesis, double collar);

/// Equal error rate of same-label (target) versus different-label scores, and the share of pairs that a
/// threshold puts on the right side.
double equalErrorRate(const std::vector<float>& targets, const std::vector<float>& impostors, float* threshold);
double correctShare(const std::vector<float>& targets, const std::vector<float>& impostors, float threshold);

} // namespace diarbench

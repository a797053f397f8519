#pragma once

#include <vector>

// Naming the live speakers of one stream after enrolled voices, with the stream's own speakers as the cohort: on
// this embedding a fixed similarity cannot tell an enrolled voice from other people's voices like it, but within
// one meeting the enrolled person is the speaker that stands out.
//
// Thread rule: plain functions of their arguments.
namespace diarizer
{

/// How far (in cosine similarity) an enrolled voice's most similar speaker of a stream must stand above the
/// stream's next most similar speaker to be named after it. Chosen on the wideband real-voice set alone
/// (diarize-eval --voice-figures, at the default match threshold 0.90), the telephone-prompt voices kept out of the
/// choice: the largest margin at which the live speakers of neither mode (the windowed ones as its diarizer gives
/// them without enrolled voices) have fewer of the enrolled voice's turns named than with no margin at all (0.15
/// loses most of them in the windowed mode).
inline constexpr float kEnrolledNameMargin = 0.10f;

/// The voice each speaker of one stream is named after (an index into the voices), or -1. `similarity[s][v]` is
/// the cosine similarity of speaker s and voice v; `eligible[s]` is the one voice speaker s may be named after (its
/// best voice, when that reaches the match threshold), or -1. A voice names the speaker most similar to it, when
/// that speaker is eligible for it and stands at least `margin` above every other speaker of the stream (with no
/// other speaker there is nobody to stand above). So each voice names at most one speaker, and each speaker takes
/// at most one name. On equal similarity the earlier speaker is the voice's most similar.
std::vector<int> namesByCohort(
    const std::vector<std::vector<float>>& similarity, const std::vector<int>& eligible, float margin);

} // namespace diarizer

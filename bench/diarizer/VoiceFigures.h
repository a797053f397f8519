#pragma once

#include <string>
#include <vector>

#include "DiarizerTypes.h"
#include "detail/EmbeddingModel.h"

// Fitting the embedding model on labelled speakers, and the figures that judge an embedding on them: pairs of
// 3 s stretches, and enrolled voices named on segments of the live transcript's length.
namespace diarbench
{

/// One speaker's speech: every recording of the speaker (clips or long stretches), each 16 kHz mono.
struct LabelledSpeaker
{
    std::string name;
    std::vector<std::vector<float>> recordings;
};

/// The speakers of a clip folder (what make-real-voices and make-prompt-voices write into OUTDIR/clips), each
/// clip trimmed and brought to one speech level.
std::vector<LabelledSpeaker> clipFolderSpeakers(const std::string& clipFolder);

/// The same speech as it reaches a telephone line: band-limited to 4 kHz (a 3.8 kHz low-pass).
std::vector<float> narrowband(const std::vector<float>& samples);

/// The meetings' faint noise floor added to a copy of the samples (fixed seed).
std::vector<float> withNoiseFloor(const std::vector<float>& samples, unsigned seed);

struct FitOptions
{
    /// Mel bands whose centre lies above this are left out of the fit (their projection columns are zero).
    double bandsBelowHz = 1e9;
    /// Each speaker is also fitted from a narrowband copy of the speech, as the same speaker.
    bool narrowbandCopies = false;
    int maxDimensions = 40;
};

struct FitSummary
{
    std::size_t stretches = 0;
    int classes = 0;
    long long dimensions = 0;
    double trainingEer = 0.0; ///< of 3 s stretches, on the fitting data
    float eerCosine = 0.0f;
};

/// Within-speaker whitening then a between-speaker projection, fitted on 1.5 s and 3 s stretches of every
/// recording; the calibration puts the 3 s equal-error point of the cosine onto 0.65.
diarizer::detail::EmbeddingModel fitEmbedding(
    const std::vector<LabelledSpeaker>& speakers, const FitOptions& options, FitSummary& summary);

/// The models of the engine with this embedding model.
diarizer::DiarizerModels modelsWith(const diarizer::detail::EmbeddingModel& embedding);

struct PairFigures
{
    std::size_t same = 0;
    std::size_t different = 0;
    double eer = 0.0;
    float eerThreshold = 0.0f;
    double correctAtThreshold = 0.0; ///< share of all pairs on the right side of the threshold
    double sameAbove = 0.0;
    double differentBelow = 0.0;
    float sameLow = 0.0f, sameP5 = 0.0f, sameHigh = 0.0f; ///< minimum, 5th percentile, maximum
    float differentLow = 0.0f, differentP95 = 0.0f, differentHigh = 0.0f;
    std::size_t nonZero = 0; ///< stored values of an embedding that are not zero
};

/// Pairs of stretches of the given length (up to 12 per speaker), embedded as the live windowed diarizer does.
PairFigures pairFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers,
    double seconds, float threshold);

struct EnrolmentPoint
{
    float threshold = 0.0f;
    double falseNamed = 0.0; ///< share of unenrolled speakers' segments named after an enrolled voice
    double found = 0.0; ///< share of enrolled speakers' segments named after their own voice
    double wrongNamed = 0.0; ///< share of enrolled speakers' segments named after another enrolled voice
};

struct EnrolmentFigures
{
    std::vector<EnrolmentPoint> curve; ///< thresholds -0.50 .. 0.99
    std::size_t enrolledSegments = 0;
    std::size_t unenrolledSegments = 0;
    /// The lowest threshold at which at most 2% of unenrolled segments are named (1.0 when none is).
    float operatingPoint = 1.0f;
    EnrolmentPoint at(float threshold) const;
};

/// Every speaker enrolled (as VoiceID enrols: the normalised mean of three clips of about 10 s) from the start
/// of its speech; segments of 2 to 8 s from the rest. Rotating sets of three enrolled voices; each segment of
/// the others is an unenrolled probe.
EnrolmentFigures enrolmentFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers);

/// Segment embeddings (2 to 8 s, up to `perSpeaker` each) of other speakers' voices: a cohort to normalise scores.
std::vector<std::vector<float>> cohortEmbeddings(
    const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers, std::size_t perSpeaker);

/// As enrolmentFigures, with the scores normalised against the cohort (adaptive symmetric normalisation over the
/// `top` highest cohort scores of the voice and of the probe); thresholds -2.0 .. 12.9 in steps of 0.1.
EnrolmentFigures normalisedEnrolmentFigures(const diarizer::DiarizerModels& models,
    const std::vector<LabelledSpeaker>& speakers, const std::vector<std::vector<float>>& cohort, std::size_t top);

/// Per speaker of a clip folder: the clips' median pitch (10th, 50th and 90th percentile over clips) and how
/// the clips split into two pitch groups, to tell a folder of one voice from a folder of two.
void voiceReport(const std::vector<LabelledSpeaker>& speakers);

} // namespace diarbench

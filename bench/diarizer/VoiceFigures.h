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

/// The three enrolment clips of about 10 s that the speaker's clips from `next` on make, as VoiceID is given
/// them; `next` moves past the clips used.
std::vector<std::vector<float>> enrolmentClips(const std::vector<std::vector<float>>& clips, std::size_t& next);

struct NamingTurn
{
    std::size_t voice = 0; ///< index into the meeting's voices; 0 is the enrolled one
    double start = 0.0;
    double end = 0.0;
};

struct NamingMeeting
{
    std::vector<float> samples;
    std::vector<NamingTurn> turns;
};

/// About `seconds` of the voices taking turns (turns of 0.5 to 8 s, pauses of 0.2 to 1.2 s, levels up to 6 dB
/// apart, the meetings' noise floor), the first voice's clips taken from `firstFrom` on (after its enrolment).
NamingMeeting namingMeeting(
    const std::vector<const LabelledSpeaker*>& voices, std::size_t firstFrom, unsigned seed, double seconds);

/// The margins of the naming points of the windowed diarizer's speaker manager holding the enrolled voice, which
/// names a window's speaker after it within distance 1 - threshold (as the live windowed mode does):
/// kSpeakerManagerNaming - 1 for the speaker manager alone, kSpeakerManagerNaming + m (m >= 0) where besides the
/// merge engine's cohort names a speaker with margin m if the speaker manager named nobody.
inline constexpr float kSpeakerManagerNaming = -10.0f;

struct NamingPoint
{
    float threshold = 0.0f;
    float margin = -1.0f; ///< -1: the threshold alone names (every speaker that reaches it); see kSpeakerManagerNaming
    double found = 0.0; ///< share of the enrolled voice's turns shown under its name
    double falseNamed = 0.0; ///< share of the other voices' turns shown under the enrolled name
};

struct NamingFigures
{
    std::size_t meetings = 0;
    std::size_t enrolledTurns = 0;
    std::size_t otherTurns = 0;
    std::vector<NamingPoint> points;
};

/// The live naming of enrolled voices, as the merge engine names its speakers at the end of a meeting: meetings of
/// about 90 s, one per speaker of the set, of that speaker (enrolled from its first three clips of about 10 s) and
/// the next two or three speakers of the set (not enrolled), diarized as the live `mode` ("streaming" or
/// "windowed") does, each live speaker with the vector the merge engine holds for it. Each reference turn is
/// shown under the live speaker that covers most of it. Every threshold and margin of the lists is tried: the
/// threshold alone, and the stream's speakers as the cohort (namesByCohort); in the windowed mode, first, the speaker
/// manager's naming at 0.90 alone and with the cohort besides (kSpeakerManagerNaming).
NamingFigures liveNamingFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers,
    const std::string& mode, const std::vector<float>& thresholds, const std::vector<float>& margins);

/// Per speaker of a clip folder: the clips' median pitch (10th, 50th and 90th percentile over clips) and how
/// the clips split into two pitch groups, to tell a folder of one voice from a folder of two.
void voiceReport(const std::vector<LabelledSpeaker>& speakers);

} // namespace diarbench

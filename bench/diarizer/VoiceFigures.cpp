/*
 * Fits a speaker embedding from labelled recordings and measures how well it tells voices apart,
 * from isolated pairs up to simulated live meetings. Recordings become raw statistics for the fit,
 * whose model is put into a diarizer model set; the measuring functions then run the windowed
 * diarizer on noisy clips to get embeddings and compare them by cosine. Enrolment takes a
 * speaker's first clips and moves a clip index past them, so that tests use later speech. The
 * meeting simulation builds turns with known voices, replays them through the windowed or
 * streaming path, and counts which turns end up under the enrolled name. Random choices use fixed
 * seeds, so runs can be compared.
 */
#include "VoiceFigures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>

#include "Embedding.h"
#include "EnrolledNaming.h"
#include "RealMeetings.h"
#include "SampleRate.h"
#include "Scoring.h"
#include "StreamingDiarizer.h"
#include "WindowedDiarizer.h"
#include "detail/Features.h"
#include "detail/Pipeline.h"

namespace diarbench
{

using namespace diarizer::detail;

namespace
{

constexpr float kNoiseFloor = 0.0005f; // what the real-voice meetings add
constexpr double kMelLowHz = 60.0; // the feature extractor's mel range
constexpr double kMelHighHz = 7600.0;

// The mel formula and its inverse below must stay a matching pair, since bandCentreHz goes to mel,
// interpolates there and comes back.
double hzToMel(double hz)
{
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

double melToHz(double mel)
{
    return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0);
}

/// Centre of mel band b, as the feature extractor lays them out.
double bandCentreHz(std::size_t b)
{
    // Band centres are evenly spaced in mel with both range ends left out: band 0 lies one step
    // above the low limit and the last band one step below the high one.
    const double low = hzToMel(kMelLowHz);
    const double high = hzToMel(kMelHighHz);
    return melToHz(low + (high - low) * double(b + 1) / double(kMelBands + 1));
}

// Takes its values by copy because it sorts them. The rank is rounded to the nearest element,
// without interpolation: for 11 values and p = 0.5 the index is int(5.5) = 5, the middle one. An
// empty list gives 0, which cannot be told from a real score of 0.
float percentile(std::vector<float> values, double p)
{
    if (values.empty())
        return 0.0f;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// Clips from `from` up to but not including `to` are joined with 0.2 s of silence between them; a
// range past the end is cut short. The gap depends on there being output already, so the result
// never begins with silence added here.
std::vector<float> joined(const std::vector<std::vector<float>>& clips, std::size_t from, std::size_t to)
{
    std::vector<float> out;
    for (std::size_t i = from; i < to && i < clips.size(); ++i) {
        if (!out.empty())
            out.insert(out.end(), std::size_t(0.2 * kStreamSampleRate), 0.0f);
        out.insert(out.end(), clips[i].begin(), clips[i].end());
    }
    return out;
}

// Raw statistics of 1.5 s and 3 s stretches of a recording, as the old synthetic fit took them.
void stretchesOf(const std::vector<float>& speech, int label, std::vector<Eigen::VectorXf>& raws,
    std::vector<int>& labels, std::vector<std::pair<int, Eigen::VectorXf>>& long3)
{
    // The speech threshold comes from the level histogram of the whole recording, so its stretches
    // are all judged by the same level.
    const FeatureTrack track = extractFeatures(speech);
    LevelHistogram h;
    for (float l : track.levelDb)
        h.add(l);
    const float threshold = h.speechThreshold();
    const auto mask = speechMask(track, 0, track.size(), threshold);
    const std::vector<std::size_t> frames = embeddingFrames(track, mask, 0, threshold);
    // The recording is cut twice, without overlap inside each pass. A track of 700 frames yields
    // four stretches of 150 and two of 300, and what remains at the end of each pass is dropped.
    for (std::size_t length : { std::size_t(150), std::size_t(300) }) {
        for (std::size_t start = 0; start + length <= track.size(); start += length) {
            std::vector<std::size_t> chosen;
            for (std::size_t f : frames) {
                if (f >= start && f < start + length)
                    chosen.push_back(f);
            }
            // A stretch needs 50 usable frames for its statistics to count, whether it is 150 or
            // 300 frames long.
            if (chosen.size() < 50)
                continue;
            raws.push_back(rawStatistics(track, chosen));
            labels.push_back(label);
            // The 3 s stretches are also kept apart with their labels, because fitEmbedding
            // measures its error rate on those alone.
            if (length == 300)
                long3.push_back({ label, raws.back() });
        }
    }
}

// The embedding VoiceID stores for one clip: the live windowed diarizer's first speaker.
std::vector<float> clipEmbedding(diarizer::WindowedDiarizer& extractor, const std::vector<float>& clip, bool dominant)
{
    // The extractor is reused from clip to clip, so its speakers are cleared first; otherwise a
    // voice from an earlier clip could take part in this one's result.
    extractor.speakerManager().reset();
    auto result = extractor.diarize(clip, kStreamSampleRate, 0.0);
    // An empty vector is the signal for no embedding, and the callers test for it before they
    // store or compare the result.
    if (!result || !result->speakerDatabase || result->speakerDatabase->empty())
        return {};
    if (!dominant)
        return result->speakerDatabase->begin()->second;
    // Speech time is summed per speaker over the segments, so a voice with three turns of 1 s
    // beats one with a single turn of 2 s.
    std::map<std::string, double> spoken;
    for (const auto& s : result->segments)
        spoken[s.speakerId] += s.end - s.start;
    auto best = std::max_element(
        spoken.begin(), spoken.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    // The longest speaker may be absent from the database, or there may be no segments at all; the
    // first database entry then stands in.
    if (best == spoken.end() || !result->speakerDatabase->contains(best->first))
        return result->speakerDatabase->begin()->second;
    return result->speakerDatabase->at(best->first);
}

} // namespace

std::vector<LabelledSpeaker> clipFolderSpeakers(const std::string& clipFolder)
{
    std::vector<LabelledSpeaker> speakers;
    // The loop variable is a non-const reference so that the clips can be moved out rather than
    // copied; the loaded voices are discarded afterwards.
    for (RealVoice& voice : loadRealVoices(clipFolder))
        speakers.push_back({ voice.name, std::move(voice.clips) });
    return speakers;
}

std::vector<float> narrowband(const std::vector<float>& samples)
{
    // Windowed-sinc low-pass, 3.8 kHz, 161 taps (Blackman): the top of a telephone channel.
    constexpr int kTaps = 161;
    // The cutoff is in cycles per sample, the unit the sinc formula below expects.
    constexpr double kCutoff = 3800.0 / kStreamSampleRate;
    std::vector<float> taps(kTaps);
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
        // n is measured from the middle tap, which makes the filter symmetric. At n = 0 the sinc
        // formula would divide zero by zero, so its limit, twice the cutoff, is used.
        const double n = i - (kTaps - 1) / 2.0;
        const double sinc
            = n == 0.0 ? 2.0 * kCutoff : std::sin(2.0 * std::numbers::pi * kCutoff * n) / (std::numbers::pi * n);
        const double window = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1))
            + 0.08 * std::cos(4.0 * std::numbers::pi * i / (kTaps - 1));
        taps[std::size_t(i)] = float(sinc * window);
        sum += sinc * window;
    }
    // Dividing by the sum gives a gain of one at zero frequency, so the filter leaves the level of
    // the low band unchanged.
    for (float& t : taps)
        t = float(t / sum);
    std::vector<float> out(samples.size(), 0.0f);
    const std::ptrdiff_t half = (kTaps - 1) / 2;
    const std::ptrdiff_t n = std::ptrdiff_t(samples.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        // The 80 taps on either side are centred on sample i, so the output has the input's length
        // and no delay. Near the ends the sum is cut to samples that exist, which amounts to
        // silence outside the recording.
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - half);
        const std::ptrdiff_t to = std::min<std::ptrdiff_t>(n - 1, i + half);
        for (std::ptrdiff_t j = from; j <= to; ++j)
            acc += taps[std::size_t(j - i + half)] * samples[std::size_t(j)];
        out[std::size_t(i)] = acc;
    }
    return out;
}

// The seed fixes the noise, so the same samples and seed give the same output on every run of one
// build. Callers pass differing seeds to keep different clips from sharing one noise pattern.
std::vector<float> withNoiseFloor(const std::vector<float>& samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, kNoiseFloor);
    std::vector<float> out = samples;
    for (float& s : out)
        s += noise(random);
    return out;
}

// Linear discriminant analysis over the raw statistics: whiten the variation within speakers, then
// keep the directions in which the speaker means differ most. The result is one matrix from the
// full raw vector to the embedding, plus the mean and a calibration factor; the summary reports
// the error on the training stretches themselves, not on held-out speech.
EmbeddingModel fitEmbedding(
    const std::vector<LabelledSpeaker>& speakers, const FitOptions& options, FitSummary& summary)
{
    std::vector<Eigen::VectorXf> raws;
    std::vector<int> labels;
    std::vector<std::pair<int, Eigen::VectorXf>> long3;
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        for (const std::vector<float>& recording : speakers[v].recordings) {
            stretchesOf(recording, int(v), raws, labels, long3);
            // The filtered copy keeps the speaker's label, so the difference between full and
            // telephone bandwidth counts as variation within a speaker and is suppressed by the
            // whitening.
            if (options.narrowbandCopies)
                stretchesOf(narrowband(recording), int(v), raws, labels, long3);
        }
        std::fprintf(stderr, "fit: %zu/%zu voices\r", v + 1, speakers.size());
    }
    // The statistics the fit may use: every band below the limit (mean, spread, delta spread), and pitch.
    std::vector<Eigen::Index> used;
    // The three blocks share one band layout, so a band over the limit is left out of all three.
    // `used` maps each reduced index back to its place in the raw vector; select reads through it,
    // and the projection is written back through it.
    for (std::size_t block = 0; block < 3; ++block) {
        for (std::size_t b = 0; b < kMelBands; ++b) {
            if (bandCentreHz(b) <= options.bandsBelowHz)
                used.push_back(Eigen::Index(block * kMelBands + b));
        }
    }
    for (std::size_t p = 3 * kMelBands; p < kRawDimension; ++p)
        used.push_back(Eigen::Index(p));
    const Eigen::Index full = Eigen::Index(kRawDimension);
    const Eigen::Index d = Eigen::Index(used.size());
    auto select = [&](const Eigen::VectorXf& raw) {
        Eigen::VectorXd x(d);
        for (Eigen::Index i = 0; i < d; ++i)
            x[i] = raw[used[std::size_t(i)]];
        return x;
    };
    // The mean is taken over the full raw vector since the model stores it in that form; the fit
    // itself works on the selected part.
    Eigen::VectorXd fullMean = Eigen::VectorXd::Zero(full);
    for (const auto& r : raws)
        fullMean += r.cast<double>();
    fullMean /= double(raws.size());
    const Eigen::VectorXd mean = select(fullMean.cast<float>());
    const int classes = int(speakers.size());
    std::vector<Eigen::VectorXd> classMean(std::size_t(classes), Eigen::VectorXd::Zero(d));
    std::vector<double> classCount(std::size_t(classes), 0.0);
    // Class means are needed before the within-class scatter, which is why the stretches are gone
    // through a second time below.
    for (std::size_t i = 0; i < raws.size(); ++i) {
        classMean[std::size_t(labels[i])] += select(raws[i]);
        classCount[std::size_t(labels[i])] += 1.0;
    }
    for (int c = 0; c < classes; ++c)
        classMean[std::size_t(c)] /= std::max(1.0, classCount[std::size_t(c)]);
    Eigen::MatrixXd within = Eigen::MatrixXd::Zero(d, d);
    for (std::size_t i = 0; i < raws.size(); ++i) {
        const Eigen::VectorXd x = select(raws[i]) - classMean[std::size_t(labels[i])];
        within += x * x.transpose();
    }
    within /= double(raws.size());
    // A thousandth of the average variance is added to the diagonal. Without it, a scatter built
    // from fewer stretches than dimensions would be singular and the whitening would blow up its
    // empty directions.
    within.diagonal().array() += 1e-3 * within.trace() / double(d);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> ws(within);
    // This is the symmetric inverse square root of the within-class scatter. After it, variation
    // within speakers has about unit variance in each direction, so the between-class eigenvalues
    // can be compared with one another.
    const Eigen::MatrixXd whiten = ws.eigenvectors()
        * ws.eigenvalues().cwiseMax(1e-9).cwiseSqrt().cwiseInverse().asDiagonal() * ws.eigenvectors().transpose();
    Eigen::MatrixXd between = Eigen::MatrixXd::Zero(d, d);
    // Each speaker adds one term whatever the number of stretches, so a long recording does not
    // weigh more here, though it does in the overall mean and in the within-class scatter.
    for (int c = 0; c < classes; ++c) {
        const Eigen::VectorXd x = whiten * (classMean[std::size_t(c)] - mean);
        between += x * x.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> bs(between);
    // The speaker means, taken around their common weighted mean, span at most classes - 1
    // directions, so more would carry no speaker information. With 40 speakers and a limit of 64,
    // 39 are kept.
    const Eigen::Index keep = std::min<Eigen::Index>(classes - 1, options.maxDimensions);
    // Each kept direction is scaled to unit total variance, so that no single one rules the cosine.
    const Eigen::VectorXd spread
        = (bs.eigenvalues().tail(keep) / double(classes)).array().max(0.0).sqrt().cwiseMax(1e-6);
    // Total variance is the between-class part plus the 1 left by whitening. A direction with a
    // between-class variance of 3 is therefore scaled by 1 / sqrt(3 + 1) = 0.5.
    const Eigen::MatrixXd reduced = (spread.array().square() + 1.0).sqrt().inverse().matrix().asDiagonal()
        * bs.eigenvectors().rightCols(keep).transpose() * whiten;
    // Columns of statistics that were not selected stay zero, so the model takes raw vectors of
    // the usual length and those entries have no effect.
    Eigen::MatrixXd projection = Eigen::MatrixXd::Zero(keep, full);
    for (Eigen::Index i = 0; i < d; ++i)
        projection.col(used[std::size_t(i)]) = reduced.col(i);

    EmbeddingModel model;
    model.mean = fullMean.cast<float>();
    model.transform = projection.cast<float>();
    model.calibration = 1.0f;
    std::vector<float> targets;
    std::vector<float> impostors;
    // Each pair of 3 s stretches is compared once. With narrowband copies switched on, a target
    // pair can be a stretch and its own filtered version.
    for (std::size_t i = 0; i < long3.size(); ++i) {
        const Eigen::VectorXf a = model.project(long3[i].second).normalized();
        for (std::size_t j = i + 1; j < long3.size(); ++j) {
            const float s = a.dot(model.project(long3[j].second).normalized());
            (long3[i].first == long3[j].first ? targets : impostors).push_back(s);
        }
    }
    float threshold = 0.0f;
    summary.trainingEer = equalErrorRate(targets, impostors, &threshold);
    summary.eerCosine = threshold;
    summary.stretches = raws.size();
    summary.classes = classes;
    summary.dimensions = static_cast<long long>(keep);
    // The factor is the ratio of 0.35 to the cosine distance at the equal error threshold. A
    // threshold of 0.3 gives 0.35 / 0.7 = 0.5; from 0.65 up the ratio reaches 1 and is held there.
    model.calibration = std::clamp(0.35f / (1.0f - threshold), 0.05f, 1.0f);
    return model;
}

// Loads the default models and replaces the embedding alone. The model is copied into a new shared
// object, so later changes to the caller's one do not reach the diarizers using this set.
diarizer::DiarizerModels modelsWith(const EmbeddingModel& embedding)
{
    auto loaded = diarizer::loadDiarizerModels();
    diarizer::DiarizerModels models = loaded.value();
    models.embedding = std::make_shared<EmbeddingModel>(embedding);
    return models;
}

PairFigures pairFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers,
    double seconds, float threshold)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    std::vector<std::pair<std::size_t, std::vector<float>>> items;
    PairFigures figures;
    // Test pieces have one fixed length and follow each other without overlap, so two pieces of
    // one speaker never contain the same audio.
    const std::size_t length = std::size_t(seconds * kStreamSampleRate);
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        // The last part of the speech: enrolment takes the first clips.
        const auto& clips = speakers[v].recordings;
        const std::vector<float> speech = withNoiseFloor(joined(clips, clips.size() / 2, clips.size()), unsigned(v));
        std::size_t taken = 0;
        // At most 12 pieces count per speaker, which keeps a long recording from dominating the
        // pairs. Pieces without an embedding do not use up the quota, but the offset still moves
        // past them.
        for (std::size_t offset = 0; offset + length <= speech.size() && taken < 12; offset += length) {
            std::vector<float> e = clipEmbedding(extractor,
                std::vector<float>(
                    speech.begin() + std::ptrdiff_t(offset), speech.begin() + std::ptrdiff_t(offset + length)),
                true);
            if (e.empty())
                continue;
            // Keeps the highest number of non-zero components seen in one embedding, which shows
            // how many dimensions are really in use.
            figures.nonZero = std::max<std::size_t>(
                figures.nonZero, std::size_t(std::count_if(e.begin(), e.end(), [](float x) { return x != 0.0f; })));
            items.push_back({ v, std::move(e) });
            ++taken;
        }
    }
    std::vector<float> targets;
    std::vector<float> impostors;
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = i + 1; j < items.size(); ++j) {
            const float s = diarizer::cosineSimilarity(items[i].second, items[j].second);
            (items[i].first == items[j].first ? targets : impostors).push_back(s);
        }
    }
    figures.same = targets.size();
    figures.different = impostors.size();
    figures.eer = equalErrorRate(targets, impostors, &figures.eerThreshold);
    figures.correctAtThreshold = correctShare(targets, impostors, threshold);
    // With an empty list for the other side, correctShare reduces to the share of one kind of pair
    // on its proper side of the threshold.
    figures.sameAbove = correctShare(targets, {}, threshold);
    figures.differentBelow = correctShare({}, impostors, threshold);
    figures.sameLow = percentile(targets, 0.0);
    figures.sameP5 = percentile(targets, 0.05);
    figures.sameHigh = percentile(targets, 1.0);
    figures.differentLow = percentile(impostors, 0.0);
    figures.differentP95 = percentile(impostors, 0.95);
    figures.differentHigh = percentile(impostors, 1.0);
    return figures;
}

// Returns the first point at or above the threshold, which relies on the curve being in ascending
// order. The small tolerance absorbs float rounding, so asking for 0.6 finds the 0.60 point and
// not 0.61. Above the last point the last one is returned, and an empty curve gives a default
// point.
EnrolmentPoint EnrolmentFigures::at(float threshold) const
{
    for (const EnrolmentPoint& p : curve) {
        if (p.threshold >= threshold - 1e-4f)
            return p;
    }
    return curve.empty() ? EnrolmentPoint {} : curve.back();
}

namespace
{

// Declared ahead because the enrolment measurement below calls it before its definition; both
// unnamed namespaces in this source are the same one, so this is the same function.
std::vector<float> enrolledVector(diarizer::WindowedDiarizer& extractor, const std::vector<std::vector<float>>& clips,
    std::size_t& next, unsigned seed);

struct Scored
{
    float best = -1e9f;
    std::size_t who = 0;
};

// The mean and spread of the `top` highest cohort scores of a vector.
std::pair<float, float> cohortStatistics(
    const std::vector<float>& v, const std::vector<std::vector<float>>& cohort, std::size_t top)
{
    // Needs a cohort with at least one vector, since the sums are divided by the number of scores;
    // the normalised scoring calls it only when the cohort is not empty.
    std::vector<float> scores;
    scores.reserve(cohort.size());
    for (const auto& c : cohort)
        scores.push_back(diarizer::cosineSimilarity(v, c));
    std::sort(scores.begin(), scores.end(), std::greater<float>());
    // Sorting in descending order first makes the resize keep the highest scores. At least two are
    // asked for, because one score alone has no spread.
    scores.resize(std::min(scores.size(), std::max<std::size_t>(top, 2)));
    double mean = 0.0;
    for (float x : scores)
        mean += x;
    mean /= double(scores.size());
    double var = 0.0;
    for (float x : scores)
        var += (x - mean) * (x - mean);
    var /= double(scores.size());
    // The variance floor keeps the spread at 1e-4 or more, so the callers can divide by it even if
    // the cohort scores are identical.
    return { float(mean), float(std::sqrt(std::max(var, 1e-8))) };
}

} // namespace

EnrolmentFigures enrolmentFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers)
{
    // An empty cohort selects plain cosine scoring, and the count of top scores then has no
    // effect.
    return normalisedEnrolmentFigures(models, speakers, {}, 0);
}

// Extracts each speaker's enrolled vector and test segments once, then replays the naming decision
// over a range of thresholds, with a small group of speakers enrolled at a time and the others
// acting as strangers. The costly embeddings are thus shared by all thresholds and groups.
EnrolmentFigures normalisedEnrolmentFigures(const diarizer::DiarizerModels& models,
    const std::vector<LabelledSpeaker>& speakers, const std::vector<std::vector<float>>& cohort, std::size_t top)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    std::vector<std::vector<float>> voices; // the enrolled vector of each speaker
    std::vector<std::vector<std::vector<float>>> probes; // per speaker, its segments' embeddings
    // One generator serves all speakers in turn, so adding or dropping a speaker changes the
    // segment lengths drawn for those after it.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        const auto& clips = speakers[v].recordings;
        // Three enrolment clips of about 10 s from the first clips.
        std::size_t next = 0;
        // This must run before the test speech is joined, because it advances `next` past the
        // enrolment clips. Starting at the larger of `next` and the halfway clip then keeps
        // enrolment audio out of the test.
        voices.push_back(enrolledVector(extractor, clips, next, unsigned(100 * v)));
        // Segments of 2 to 8 s from the second half of the speech.
        const std::vector<float> rest
            = withNoiseFloor(joined(clips, std::max(next, clips.size() / 2), clips.size()), unsigned(7 + v));
        probes.emplace_back();
        std::size_t offset = 0;
        while (probes.back().size() < 30) {
            const std::size_t n = std::size_t(length(random) * kStreamSampleRate);
            // The first length that no longer fits ends the speaker, even if a shorter draw would
            // still have fitted.
            if (offset + n > rest.size())
                break;
            std::vector<float> e = clipEmbedding(extractor,
                std::vector<float>(rest.begin() + std::ptrdiff_t(offset), rest.begin() + std::ptrdiff_t(offset + n)),
                true);
            // Advanced before the embedding is checked, so a segment without one is passed over
            // and the loop still reaches its end.
            offset += n;
            if (!e.empty())
                probes.back().push_back(std::move(e));
        }
    }
    const bool normalised = !cohort.empty();
    std::vector<std::pair<float, float>> voiceStats, probeStatsFlat;
    std::vector<std::vector<std::pair<float, float>>> probeStats(probes.size());
    if (normalised) {
        // A speaker without an enrolled vector gets a filler entry to keep this list aligned with
        // `voices`; the scoring loop skips such speakers, so the filler is never used.
        for (const auto& v : voices)
            voiceStats.push_back(v.empty() ? std::pair<float, float> { 0.0f, 1.0f } : cohortStatistics(v, cohort, top));
        for (std::size_t v = 0; v < probes.size(); ++v)
            for (const auto& p : probes[v])
                probeStats[v].push_back(cohortStatistics(p, cohort, top));
    }
    // With a cohort, the cosine is expressed in spreads above the cohort mean, once from the
    // voice's side and once from the segment's, and the two are averaged. For s = 0.8, a voice at
    // mean 0.5 and a segment at mean 0.6, both with spread 0.1, the result is (3 + 2) / 2 = 2.5.
    auto score = [&](std::size_t v, std::size_t k, std::size_t e) {
        const float s = diarizer::cosineSimilarity(probes[v][k], voices[e]);
        if (!normalised)
            return s;
        const auto [mv, sv] = voiceStats[e];
        const auto [mp, sp] = probeStats[v][k];
        return 0.5f * ((s - mv) / sv + (s - mp) / sp);
    };
    EnrolmentFigures figures;
    const std::size_t count = speakers.size();
    // Up to three speakers are enrolled together, with at least one left out as a stranger when
    // there are two or more: 10 speakers give groups of 3, two give groups of 1.
    const std::size_t group = std::min<std::size_t>(3, count > 1 ? count - 1 : 1);
    // Normalised scores are not bounded by 1, so they get a wider and coarser range: -2.0 to 12.9
    // in steps of 0.1, against -0.50 to 0.99 in steps of 0.01 for cosines. Counting in integers
    // avoids accumulated rounding.
    for (int step = normalised ? -20 : -50; step <= (normalised ? 129 : 99); ++step) {
        const float threshold = normalised ? float(step) / 10.0f : float(step) / 100.0f;
        std::size_t enrolledTotal = 0, found = 0, wrong = 0, unenrolledTotal = 0, named = 0;
        // The enrolled group moves round the speaker list, so each speaker takes a turn inside it
        // and, given enough speakers, outside it. With five speakers, r = 4 enrols 4, 0 and 1.
        for (std::size_t r = 0; r < count; ++r) {
            std::vector<std::size_t> enrolled;
            for (std::size_t k = 0; k < group; ++k)
                enrolled.push_back((r + k) % count);
            for (std::size_t v = 0; v < count; ++v) {
                const bool isEnrolled = std::find(enrolled.begin(), enrolled.end(), v) != enrolled.end();
                for (std::size_t k = 0; k < probes[v].size(); ++k) {
                    float best = -1e9f;
                    // `count` is no valid speaker. If no voice in the group has a vector, the best
                    // score stays under every threshold and an enrolled speaker's segment counts
                    // as neither found nor wrong.
                    std::size_t who = count;
                    for (std::size_t e : enrolled) {
                        if (voices[e].empty())
                            continue;
                        const float s = score(v, k, e);
                        if (s > best) {
                            best = s;
                            who = e;
                        }
                    }
                    // A segment of an enrolled speaker can be named correctly, named as another
                    // member of the group, or left unnamed; for a stranger, any name is an error.
                    if (isEnrolled) {
                        ++enrolledTotal;
                        if (best >= threshold)
                            (who == v ? found : wrong) += 1;
                    } else {
                        ++unenrolledTotal;
                        if (best >= threshold)
                            ++named;
                    }
                }
            }
        }
        // The floor of 1 in each divisor turns an empty category into a rate of 0 instead of a
        // division by zero.
        EnrolmentPoint p;
        p.threshold = threshold;
        p.found = double(found) / double(std::max<std::size_t>(1, enrolledTotal));
        p.wrongNamed = double(wrong) / double(std::max<std::size_t>(1, enrolledTotal));
        p.falseNamed = double(named) / double(std::max<std::size_t>(1, unenrolledTotal));
        figures.curve.push_back(p);
        figures.enrolledSegments = enrolledTotal;
        figures.unenrolledSegments = unenrolledTotal;
    }
    // Raising the threshold can only lower the false naming rate, so the first point at 2 % or
    // less is also the one that finds the most enrolled speech. If no point qualifies, the
    // operating point keeps its default value.
    for (const EnrolmentPoint& p : figures.curve) {
        if (p.falseNamed <= 0.02) {
            figures.operatingPoint = p.threshold;
            break;
        }
    }
    return figures;
}

// Collects reference voices for the score normalisation, using all clips of each speaker and
// segments of the same 2 to 8 s range as the tests. The result is one flat list without labels, so
// these speakers should not be among those being measured.
std::vector<std::vector<float>> cohortEmbeddings(
    const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers, std::size_t perSpeaker)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    std::vector<std::vector<float>> cohort;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        const std::vector<float> speech
            = withNoiseFloor(joined(speakers[v].recordings, 0, speakers[v].recordings.size()), unsigned(900 + v));
        std::size_t offset = 0, taken = 0;
        // Ends at the quota or when the next drawn length runs past the speech, so speakers with
        // little audio contribute fewer vectors.
        while (taken < perSpeaker) {
            const std::size_t n = std::size_t(length(random) * kStreamSampleRate);
            if (offset + n > speech.size())
                break;
            std::vector<float> e = clipEmbedding(extractor,
                std::vector<float>(
                    speech.begin() + std::ptrdiff_t(offset), speech.begin() + std::ptrdiff_t(offset + n)),
                true);
            offset += n;
            if (!e.empty()) {
                cohort.push_back(std::move(e));
                ++taken;
            }
        }
    }
    return cohort;
}

namespace
{

// The vector VoiceID stores for a speaker: the normalised mean of three clips of about 10 s from `next` on;
// `next` moves past the clips used.
std::vector<float> enrolledVector(diarizer::WindowedDiarizer& extractor, const std::vector<std::vector<float>>& clips,
    std::size_t& next, unsigned seed)
{
    std::vector<float> sum(diarizer::kEmbeddingLength, 0.0f);
    int enrolled = 0;
    // The clip number is added to the seed, so the three clips of a speaker get different noise.
    // `next` is passed by reference and has moved on when the loop starts.
    for (std::size_t k = 0; const std::vector<float>& clip : enrolmentClips(clips, next)) {
        const std::vector<float> e = clipEmbedding(extractor, withNoiseFloor(clip, seed + unsigned(k++)), false);
        if (e.empty())
            continue;
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += e[i];
        ++enrolled;
    }
    // Normalising the sum gives the same direction as normalising the mean, so no division is
    // needed. An empty vector means that none of the clips gave an embedding.
    return enrolled > 0 ? diarizer::l2Normalized(sum) : std::vector<float>();
}

} // namespace

std::vector<std::vector<float>> enrolmentClips(const std::vector<std::vector<float>>& clips, std::size_t& next)
{
    std::vector<std::vector<float>> out;
    for (int k = 0; k < 3; ++k) {
        std::size_t to = next;
        double seconds = 0.0;
        while (to < clips.size() && seconds < 9.5) {
            seconds += double(clips[to].size()) / kStreamSampleRate + 0.2;
            ++to;
        }
        out.push_back(joined(clips, next, to));
        next = to;
    }
    return out;
}

// Builds a meeting with known turns from the voices' clips. Voice 0 is the enrolled one and draws
// only on clips from `firstFrom` on, so `firstFrom` must be a valid clip index. The draws share
// one generator, so adding or reordering one changes the whole meeting for a given seed.
NamingMeeting namingMeeting(
    const std::vector<const LabelledSpeaker*>& voices, std::size_t firstFrom, unsigned seed, double seconds)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    NamingMeeting meeting;
    std::vector<std::size_t> cursor(voices.size(), 0);
    std::vector<float> gains;
    for (std::size_t v = 0; v < voices.size(); ++v) {
        // Each voice keeps one gain for the meeting, between 0 and -6 dB, or a factor from 1 down
        // to about 0.5.
        gains.push_back(float(std::pow(10.0, -6.0 * unit(random) / 20.0)));
        cursor[v] = v == 0 ? firstFrom : std::size_t(unit(random) * double(voices[v]->recordings.size()));
    }
    auto nextClip = [&](std::size_t v) -> const std::vector<float>& {
        const auto& clips = voices[v]->recordings;
        // When the clips are used up, voice 0 goes back to `firstFrom` and not to 0, since the
        // clips before it were used for enrolment.
        const std::size_t from = v == 0 ? firstFrom : 0;
        if (cursor[v] >= clips.size())
            cursor[v] = from;
        return clips[cursor[v]++];
    };
    // Starts at a value that matches no voice, so the first turn is unrestricted. After that,
    // drawing the same voice again moves on to the next one, so with two or more voices
    // neighbouring turns change speaker.
    std::size_t previous = voices.size();
    double at = 0.5;
    while (at < seconds) {
        std::size_t v = std::size_t(unit(random) * double(voices.size())) % voices.size();
        if (v == previous)
            v = (v + 1) % voices.size();
        // Four turns in ten aim at 0.5 to 2.5 s, the others at 2.5 to 8 s. Clips are added whole,
        // so the turn is usually longer than the target: a 4 s clip already ends a turn meant to
        // last 1 s.
        const double wanted = unit(random) < 0.4 ? 0.5 + 2.0 * unit(random) : 2.5 + 5.5 * unit(random);
        std::vector<float> turn = nextClip(v);
        while (double(turn.size()) / kStreamSampleRate < wanted) {
            turn.insert(turn.end(), std::size_t((0.1 + 0.2 * unit(random)) * kStreamSampleRate), 0.0f);
            const std::vector<float>& more = nextClip(v);
            turn.insert(turn.end(), more.begin(), more.end());
        }
        // Each turn starts 0.2 to 1.2 s after the last one ended, so turns never overlap and the
        // resize below only extends the buffer.
        const double start = at + 0.2 + unit(random);
        const std::size_t offset = std::size_t(start * kStreamSampleRate);
        meeting.samples.resize(offset + turn.size(), 0.0f);
        for (std::size_t i = 0; i < turn.size(); ++i)
            meeting.samples[offset + i] += gains[v] * turn[i];
        const double end = start + double(turn.size()) / kStreamSampleRate;
        meeting.turns.push_back({ v, start, end });
        at = end;
        previous = v;
    }
    meeting.samples.resize(meeting.samples.size() + 8000, 0.0f);
    // The noise goes on after the mixing, so the pauses carry it as well as the speech, at a level
    // that does not depend on the voice gains.
    meeting.samples = withNoiseFloor(meeting.samples, seed + 1);
    return meeting;
}

namespace
{

// One live speaker as the merge engine holds it: its turns and the vector its comparisons use.
struct LiveSpeaker
{
    std::vector<std::pair<double, double>> turns;
    std::vector<float> vector;
    // Length of the longest turn that came with a vector; longer turns without one do not count
    // here, though `total` includes them.
    double longest = 0.0;
    double total = 0.0;
};

// One turn as the merge engine stores it: its label, its times and the vector it came with (empty: none).
struct LiveTurn
{
    std::string label;
    double start = 0.0;
    double end = 0.0;
    std::vector<float> vector;
};

// The live turns of one stream and the registry's view of their speakers. A revision moves turns to another label
// as the merge engine's relabel does, and the registry's profiles with them: each label is credited with the turns
// it holds (their speech, and the vector of its longest turn with one).
class LiveStream
{
public:
    // Turns are kept in order of delivery and are not merged, so revise can later move each one
    // separately.
    void deliver(const std::string& label, double start, double end, std::vector<float> vector)
    {
        m_turns.push_back({ label, start, end, std::move(vector) });
    }

    // Every turn lying mostly inside [start, end) is `label`'s.
    void revise(double start, double end, const std::string& label)
    {
        for (LiveTurn& turn : m_turns) {
            const double inside = std::min(turn.end, end) - std::max(turn.start, start);
            // More than half the turn must lie inside. A turn from 4 to 6 s and a revision from
            // 5.5 to 8 s share 0.5 s, so the label stays. Revisions are applied as they arrive,
            // and a later one overrides an earlier one.
            if (2 * inside > turn.end - turn.start)
                turn.label = label;
        }
    }

    // The speakers as the merge engine holds them at the end: each label's turns now, with its registry profile.
    std::map<std::string, LiveSpeaker> speakers() const
    {
        // Built afresh from the turns instead of being updated with each revision, so a label that
        // lost its turns disappears. Between equally long turns, the earlier one's vector is kept.
        std::map<std::string, LiveSpeaker> out;
        for (const LiveTurn& turn : m_turns) {
            LiveSpeaker& speaker = out[turn.label];
            speaker.turns.push_back({ turn.start, turn.end });
            speaker.total += turn.end - turn.start;
            if (!turn.vector.empty() && turn.end - turn.start > speaker.longest) {
                speaker.longest = turn.end - turn.start;
                speaker.vector = turn.vector;
            }
        }
        return out;
    }

private:
    std::vector<LiveTurn> m_turns;
};

// As the live windowed manager: 10 s windows every 5 s, the speaker manager at distance 0.35, each stretch handed
// over once, with the re-clustering every 30 s and once more at stop revising past turns; a segment carries its
// speaker's vector in that window.
// With `enrolled`, the speaker manager also holds the enrolled voice (identifier "enrolled") as the windowed mode
// does, naming a window's speaker after it within distance 0.10.
std::map<std::string, LiveSpeaker> windowedSpeakers(
    const diarizer::DiarizerModels& models, const std::vector<float>& samples, const std::vector<float>& enrolled = {})
{
    diarizer::WindowedDiarizer windowed;
    windowed.initialize(models);
    windowed.setReviseEverySeconds(diarizer::kLiveWindowedReviseSeconds);
    windowed.speakerManager().setSpeakerThreshold(0.35f);
    // Without an enrolled voice the speaker manager keeps its ordinary setup, which lets the
    // caller run the same meeting with and without the name.
    if (!enrolled.empty()) {
        diarizer::KnownSpeaker voice;
        voice.id = voice.name = "enrolled";
        voice.currentEmbedding = enrolled;
        voice.isPermanent = true;
        windowed.speakerManager().setPermanentSpeakerThreshold(0.10f);
        windowed.speakerManager().initializeKnownSpeakers({ voice }, diarizer::SpeakerManager::InitMode::Skip, true);
    }
    LiveStream stream;
    auto revise = [&](const std::vector<diarizer::SpeakerRevision>& revisions) {
        for (const diarizer::SpeakerRevision& revision : revisions)
            stream.revise(revision.start, revision.end, revision.speakerId);
    };
    const std::size_t window = 10 * kStreamSampleRate;
    const std::size_t step = 80000;
    // Only complete windows are processed. For 23 s of audio they start at 0, 5 and 10 s, so the
    // last 3 s go unheard; a recording shorter than one window gives no speakers.
    for (std::size_t offset = 0; offset + window <= samples.size(); offset += step) {
        const double t0 = double(offset) / kStreamSampleRate;
        auto result = windowed.diarize(std::span(samples).subspan(offset, window), kStreamSampleRate, t0);
        if (!result)
            continue;
        const bool last = offset + step + window > samples.size();
        // Each window hands over its middle 5 s, while the first one also keeps its beginning and
        // the last one its end. Windows at 0, 5 and 10 s cover 0 to 7.5, 7.5 to 12.5 and 12.5 to
        // 20 s, without gap or overlap. This holds only while the step is 5 s and the margins are
        // 2.5 s.
        const double from = offset == 0 ? t0 : t0 + 2.5;
        const double to = last ? t0 + 10.0 : t0 + 7.5;
        for (const auto& s : result->segments) {
            const double a = std::max<double>(s.start, from);
            const double b = std::min<double>(s.end, to);
            // A segment lying wholly in the margin comes out with its end before its start and is
            // left to the neighbouring window.
            if (!(b > a))
                continue;
            std::vector<float> vector;
            if (result->speakerDatabase && result->speakerDatabase->contains(s.speakerId))
                vector = result->speakerDatabase->at(s.speakerId);
            stream.deliver(s.speakerId, a, b, std::move(vector));
        }
        // Applied after this window's turns are delivered, so that the revisions can move those
        // too.
        revise(result->revisions);
    }
    revise(windowed.reviseAtEnd());
    return stream.speakers();
}

// As the live streaming manager: frames above 0.5, runs of 0.3 s or more per slot; once a slot has 3 s of speech,
// the dominant voice of 10 s around its turns so far is its vector, and its later turns carry it. The
// re-clustering's revisions move past turns to other slots.
std::map<std::string, LiveSpeaker> streamingSpeakers(
    const diarizer::DiarizerModels& models, const std::vector<float>& samples)
{
    diarizer::StreamingDiarizer streaming;
    streaming.initialize(models);
    // A separate windowed diarizer makes the slot vectors; clipEmbedding resets its speakers each
    // time, which leaves the streaming state alone.
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    const double frame = streaming.frameDurationSeconds();
    struct Slot
    {
        std::vector<std::pair<double, double>> turns;
        double total = 0.0;
        std::vector<float> vector;
    };
    std::array<Slot, diarizer::kStreamingSlots> slots;
    LiveStream stream;
    // Adds a finished run to slot k. The slot's own turns stay as first heard, since revisions are
    // applied to the LiveStream and not to them.
    auto heard = [&](int k, double a, double b) {
        Slot& slot = slots[std::size_t(k)];
        slot.turns.push_back({ a, b });
        slot.total += b - a;
        // The vector is made once; if the extraction gives nothing, the next turn tries again.
        // Turns delivered before that carry no vector.
        if (slot.vector.empty() && slot.total >= 3.0) {
            double first = a, lastEnd = b;
            for (const auto& [s, e] : slot.turns) {
                first = std::min(first, s);
                lastEnd = std::max(lastEnd, e);
            }
            // A short span is widened evenly to 10 s: turns from 4 to 8 s give 1 to 11 s. If that
            // would start before 0, the window is moved to 0 to 10 s instead. The sample limits
            // below cut it at the end of the recording.
            if (lastEnd - first < 10.0) {
                first = std::max(0.0, first - (10.0 - (lastEnd - first)) / 2.0);
                lastEnd = first + 10.0;
            }
            const std::size_t from = std::min(samples.size(), std::size_t(first * kStreamSampleRate));
            const std::size_t to = std::min(samples.size(), std::size_t(lastEnd * kStreamSampleRate));
            slot.vector = clipEmbedding(extractor,
                std::vector<float>(samples.begin() + std::ptrdiff_t(from), samples.begin() + std::ptrdiff_t(to)), true);
        }
        stream.deliver("Speaker" + std::to_string(k + 1), a, b, slot.vector);
    };
    for (std::size_t offset = 0; offset < samples.size(); offset += 1600) {
        const std::size_t count = std::min<std::size_t>(1600, samples.size() - offset);
        auto result = streaming.process(std::span(samples).subspan(offset, count));
        // A step that succeeds may still have no chunk ready, so both the result and its content
        // are checked.
        if (!result || !result.value())
            continue;
        const diarizer::ChunkResult& chunk = *result.value();
        for (int k = 0; k < diarizer::kStreamingSlots; ++k) {
            int runStart = -1;
            // The loop goes one frame past the chunk so that a run still open there is closed. A
            // run crossing into the next chunk becomes two turns, and each part must reach 0.3 s
            // by itself.
            for (int f = 0; f <= chunk.frameCount; ++f) {
                const bool active = f < chunk.frameCount && chunk.probability(f, k) > 0.5f;
                if (active && runStart < 0)
                    runStart = f;
                if (!active && runStart >= 0) {
                    const double a = double(chunk.startFrame + runStart) * frame;
                    const double b = double(chunk.startFrame + f) * frame;
                    if (b - a >= 0.3)
                        heard(k, a, b);
                    runStart = -1;
                }
            }
        }
        for (const diarizer::SlotRevision& revision : chunk.revisions) {
            // The label must be built just as in the delivery above, counting from 1, or the turns
            // would move to a speaker of their own.
            stream.revise(double(revision.startFrame) * frame,
                double(revision.startFrame + revision.frameCount) * frame,
                "Speaker" + std::to_string(revision.slot + 1));
        }
    }
    return stream.speakers();
}

} // namespace

// Runs one simulated meeting per enrolled speaker and counts, for each naming rule, how many of
// that speaker's turns show the name and how many turns of others do. Diarization is done once or
// twice per meeting, and the rules are then applied to its result, so extra thresholds and margins
// cost little. The counts are pooled over the meetings.
NamingFigures liveNamingFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers,
    const std::string& mode, const std::vector<float>& thresholds, const std::vector<float>& margins)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    NamingFigures figures;
    struct Tally
    {
        std::size_t found = 0;
        std::size_t named = 0;
    };
    std::vector<NamingPoint> points;
    const bool windowed = mode != "streaming";
    if (windowed) {
        // Points for naming by the speaker manager are marked by an offset in the margin. The
        // first is the manager alone and the later ones add the cohort rule with margin m, which
        // is recovered below by subtracting the offset. They must come first, because
        // managerPoints splits the list.
        points.push_back({ 0.90f, kSpeakerManagerNaming - 1.0f });
        for (float m : margins)
            points.push_back({ 0.90f, kSpeakerManagerNaming + m });
    }
    const std::size_t managerPoints = points.size();
    for (float t : thresholds) {
        // A margin of -1 stands for naming by the threshold alone, without the cohort rule.
        points.push_back({ t, -1.0f });
        for (float m : margins)
            points.push_back({ t, m });
    }
    std::vector<Tally> tallies(points.size());
    const std::size_t count = speakers.size();
    // Fewer than three speakers give no meetings at all, since each needs the enrolled voice and
    // two others.
    for (std::size_t r = 0; r < count && count >= 3; ++r) {
        std::size_t next = 0;
        const std::vector<float> voice = enrolledVector(extractor, speakers[r].recordings, next, unsigned(100 * r));
        // Without a vector there is nothing to compare, and without a clip left after enrolment
        // the meeting could not give voice 0 fresh speech.
        if (voice.empty() || next >= speakers[r].recordings.size())
            continue;
        std::vector<const LabelledSpeaker*> taking { &speakers[r] };
        // Meetings alternate between three and four voices, limited by the speakers available. The
        // others follow r round the list, and as k stays below `count`, r is never picked twice.
        const std::size_t others = std::min<std::size_t>(count - 1, r % 2 == 0 ? 2 : 3);
        for (std::size_t k = 1; k <= others; ++k)
            taking.push_back(&speakers[(r + k) % count]);
        const NamingMeeting meeting = namingMeeting(taking, next, unsigned(7000 + r), 90.0);
        const std::map<std::string, LiveSpeaker> live = mode == "streaming" ? streamingSpeakers(models, meeting.samples)
                                                                            : windowedSpeakers(models, meeting.samples);
        // The speakers the merge engine names or compares: a vector and 3 s of speech.
        std::vector<std::string> labels;
        // One row per live speaker in `labels` and one column per enrolled voice. With a single
        // enrolled voice, name index 0 means the name and -1 means none.
        std::vector<std::vector<float>> similarity;
        for (const auto& [label, speaker] : live) {
            if (speaker.vector.empty() || speaker.total < 3.0)
                continue;
            labels.push_back(label);
            similarity.push_back({ diarizer::cosineSimilarity(speaker.vector, voice) });
        }
        // Each reference turn under the live speaker that covers most of it.
        std::vector<int> shownAs;
        for (const NamingTurn& turn : meeting.turns) {
            const bool enrolled = turn.voice == 0;
            const std::pair<double, double> span { turn.start, turn.end };
            int best = -1;
            double bestOverlap = 0.0;
            for (std::size_t l = 0; l < labels.size(); ++l) {
                double overlap = 0.0;
                for (const auto& [a, b] : live.at(labels[l]).turns)
                    overlap += std::max(0.0, std::min(b, span.second) - std::max(a, span.first));
                if (overlap > bestOverlap) {
                    bestOverlap = overlap;
                    best = int(l);
                }
            }
            // -1 marks a turn that no usable speaker covers. It still enters the totals, so speech
            // that was missed or given to a speaker without a vector lowers the found rate.
            shownAs.push_back(best);
            (enrolled ? figures.enrolledTurns : figures.otherTurns) += 1;
        }
        if (windowed) {
            // The speaker manager holding the enrolled voice: what it labelled "enrolled" is shown under the name;
            // with the merge engine's cohort besides, a stream where it labelled nobody so has a speaker named by
            // namesByCohort among the others.
            const std::map<std::string, LiveSpeaker> named = windowedSpeakers(models, meeting.samples, voice);
            std::vector<std::string> generic;
            std::vector<std::vector<float>> genericSimilarity;
            for (const auto& [label, speaker] : named) {
                if (label != "enrolled" && !speaker.vector.empty() && speaker.total >= 3.0) {
                    generic.push_back(label);
                    genericSimilarity.push_back({ diarizer::cosineSimilarity(speaker.vector, voice) });
                }
            }
            std::vector<int> eligible;
            for (const auto& row : genericSimilarity)
                eligible.push_back(row[0] >= 0.90f ? 0 : -1);
            for (std::size_t p = 0; p < managerPoints; ++p) {
                std::string cohortName;
                // The cohort rule applies only from the second point on, and only if the manager
                // gave nobody the enrolled label in this meeting.
                if (p > 0 && !named.count("enrolled")) {
                    const std::vector<int> names = diarizer::namesByCohort(
                        genericSimilarity, eligible, points[p].margin - kSpeakerManagerNaming);
                    for (std::size_t g = 0; g < generic.size(); ++g) {
                        if (names[g] == 0)
                            cohortName = generic[g];
                    }
                }
                for (const NamingTurn& turn : meeting.turns) {
                    std::string best;
                    double bestOverlap = 0.0;
                    // All labels compete for the turn here, including those too short for the
                    // cohort comparison, so a turn covered mostly by such a speaker stays unnamed.
                    for (const auto& [label, speaker] : named) {
                        double overlap = 0.0;
                        for (const auto& [a, b] : speaker.turns)
                            overlap += std::max(0.0, std::min(b, turn.end) - std::max(a, turn.start));
                        if (overlap > bestOverlap) {
                            bestOverlap = overlap;
                            best = label;
                        }
                    }
                    // Voice 0 under the name is a hit, and another voice under it is a false
                    // naming.
                    if (!best.empty() && (best == "enrolled" || best == cohortName))
                        (turn.voice == 0 ? tallies[p].found : tallies[p].named) += 1;
                }
            }
        }
        for (std::size_t p = managerPoints; p < points.size(); ++p) {
            std::vector<int> eligible;
            for (const auto& row : similarity)
                eligible.push_back(row[0] >= points[p].threshold ? 0 : -1);
            // A negative margin uses the eligibility list directly as the names, so each speaker
            // that passes the threshold is shown under the name, even if there are several.
            const std::vector<int> names
                = points[p].margin < 0.0f ? eligible : diarizer::namesByCohort(similarity, eligible, points[p].margin);
            for (std::size_t t = 0; t < meeting.turns.size(); ++t) {
                const bool named = shownAs[t] >= 0 && names[std::size_t(shownAs[t])] == 0;
                if (named)
                    (meeting.turns[t].voice == 0 ? tallies[p].found : tallies[p].named) += 1;
            }
        }
        ++figures.meetings;
        std::fprintf(stderr, "naming %s: %zu/%zu meetings\r", mode.c_str(), r + 1, count);
    }
    // Every point is measured on the same turns, so the totals are shared and the rates can be
    // compared from point to point.
    for (std::size_t p = 0; p < points.size(); ++p) {
        points[p].found = double(tallies[p].found) / double(std::max<std::size_t>(1, figures.enrolledTurns));
        points[p].falseNamed = double(tallies[p].named) / double(std::max<std::size_t>(1, figures.otherTurns));
    }
    figures.points = std::move(points);
    return figures;
}

void voiceReport(const std::vector<LabelledSpeaker>& speakers)
{
    for (const LabelledSpeaker& speaker : speakers) {
        std::vector<float> medians;
        for (const auto& clip : speaker.recordings) {
            const FeatureTrack track = extractFeatures(clip);
            std::vector<float> f0;
            for (std::size_t f = 0; f < track.size(); ++f) {
                if (track.voiced[f])
                    f0.push_back(track.logF0[f]);
            }
            // A clip needs at least 20 voiced frames for its median pitch to count; a speaker with
            // no such clip is left out of the report.
            if (f0.size() >= 20)
                medians.push_back(percentile(f0, 0.5));
        }
        if (medians.empty())
            continue;
        // Two groups of the clips' log pitch (one-dimensional two-means from the extremes).
        float low = percentile(medians, 0.0);
        float high = percentile(medians, 1.0);
        std::size_t lowCount = 0;
        for (int round = 0; round < 20; ++round) {
            double lowSum = 0.0, highSum = 0.0;
            std::size_t l = 0, h = 0;
            for (float m : medians) {
                // A clip equally near to both centres goes to the low group. If all medians are
                // equal, the high group is empty and keeps its centre, and the report shows the
                // groups 1.00x apart.
                if (std::abs(m - low) <= std::abs(m - high)) {
                    lowSum += m;
                    ++l;
                } else {
                    highSum += m;
                    ++h;
                }
            }
            low = l ? float(lowSum / double(l)) : low;
            high = h ? float(highSum / double(h)) : high;
            lowCount = l;
        }
        // The pitches are logarithms, so exp turns them into Hz and the exponential of the
        // difference is a ratio: centres at 110 and 220 Hz print as 2.00x. Two groups far apart
        // can mean that the clips under one name hold more than one voice.
        std::printf("%-12s %4zu clips: median pitch %.0f / %.0f / %.0f Hz (10th / 50th / 90th percentile over "
                    "clips); two groups %.0f Hz (%zu clips) and %.0f Hz (%zu clips), %.2fx apart\n",
            speaker.name.c_str(), medians.size(), std::exp(percentile(medians, 0.1)),
            std::exp(percentile(medians, 0.5)), std::exp(percentile(medians, 0.9)), std::exp(low), lowCount,
            std::exp(high), medians.size() - lowCount, std::exp(high - low));
    }
}

} // namespace diarbench

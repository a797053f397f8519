#include "VoiceFigures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>

#include "Embedding.h"
#include "RealMeetings.h"
#include "SampleRate.h"
#include "Scoring.h"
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
    const double low = hzToMel(kMelLowHz);
    const double high = hzToMel(kMelHighHz);
    return melToHz(low + (high - low) * double(b + 1) / double(kMelBands + 1));
}

float percentile(std::vector<float> values, double p)
{
    if (values.empty())
        return 0.0f;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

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
    const FeatureTrack track = extractFeatures(speech);
    LevelHistogram h;
    for (float l : track.levelDb)
        h.add(l);
    const float threshold = h.speechThreshold();
    const auto mask = speechMask(track, 0, track.size(), threshold);
    const std::vector<std::size_t> frames = embeddingFrames(track, mask, 0, threshold);
    for (std::size_t length : { std::size_t(150), std::size_t(300) }) {
        for (std::size_t start = 0; start + length <= track.size(); start += length) {
            std::vector<std::size_t> chosen;
            for (std::size_t f : frames) {
                if (f >= start && f < start + length)
                    chosen.push_back(f);
            }
            if (chosen.size() < 50)
                continue;
            raws.push_back(rawStatistics(track, chosen));
            labels.push_back(label);
            if (length == 300)
                long3.push_back({ label, raws.back() });
        }
    }
}

// The embedding VoiceID stores for one clip: the live windowed diarizer's first speaker.
std::vector<float> clipEmbedding(diarizer::WindowedDiarizer& extractor, const std::vector<float>& clip, bool dominant)
{
    extractor.speakerManager().reset();
    auto result = extractor.diarize(clip, kStreamSampleRate, 0.0);
    if (!result || !result->speakerDatabase || result->speakerDatabase->empty())
        return {};
    if (!dominant)
        return result->speakerDatabase->begin()->second;
    std::map<std::string, double> spoken;
    for (const auto& s : result->segments)
        spoken[s.speakerId] += s.end - s.start;
    auto best = std::max_element(
        spoken.begin(), spoken.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (best == spoken.end() || !result->speakerDatabase->contains(best->first))
        return result->speakerDatabase->begin()->second;
    return result->speakerDatabase->at(best->first);
}

} // namespace

std::vector<LabelledSpeaker> clipFolderSpeakers(const std::string& clipFolder)
{
    std::vector<LabelledSpeaker> speakers;
    for (RealVoice& voice : loadRealVoices(clipFolder))
        speakers.push_back({ voice.name, std::move(voice.clips) });
    return speakers;
}

std::vector<float> narrowband(const std::vector<float>& samples)
{
    // Windowed-sinc low-pass, 3.8 kHz, 161 taps (Blackman): the top of a telephone channel.
    constexpr int kTaps = 161;
    constexpr double kCutoff = 3800.0 / kStreamSampleRate;
    std::vector<float> taps(kTaps);
    double sum = 0.0;
    for (int i = 0; i < kTaps; ++i) {
        const double n = i - (kTaps - 1) / 2.0;
        const double sinc
            = n == 0.0 ? 2.0 * kCutoff : std::sin(2.0 * std::numbers::pi * kCutoff * n) / (std::numbers::pi * n);
        const double window = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1))
            + 0.08 * std::cos(4.0 * std::numbers::pi * i / (kTaps - 1));
        taps[std::size_t(i)] = float(sinc * window);
        sum += sinc * window;
    }
    for (float& t : taps)
        t = float(t / sum);
    std::vector<float> out(samples.size(), 0.0f);
    const std::ptrdiff_t half = (kTaps - 1) / 2;
    const std::ptrdiff_t n = std::ptrdiff_t(samples.size());
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        const std::ptrdiff_t from = std::max<std::ptrdiff_t>(0, i - half);
        const std::ptrdiff_t to = std::min<std::ptrdiff_t>(n - 1, i + half);
        for (std::ptrdiff_t j = from; j <= to; ++j)
            acc += taps[std::size_t(j - i + half)] * samples[std::size_t(j)];
        out[std::size_t(i)] = acc;
    }
    return out;
}

std::vector<float> withNoiseFloor(const std::vector<float>& samples, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, kNoiseFloor);
    std::vector<float> out = samples;
    for (float& s : out)
        s += noise(random);
    return out;
}

EmbeddingModel fitEmbedding(
    const std::vector<LabelledSpeaker>& speakers, const FitOptions& options, FitSummary& summary)
{
    std::vector<Eigen::VectorXf> raws;
    std::vector<int> labels;
    std::vector<std::pair<int, Eigen::VectorXf>> long3;
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        for (const std::vector<float>& recording : speakers[v].recordings) {
            stretchesOf(recording, int(v), raws, labels, long3);
            if (options.narrowbandCopies)
                stretchesOf(narrowband(recording), int(v), raws, labels, long3);
        }
        std::fprintf(stderr, "fit: %zu/%zu voices\r", v + 1, speakers.size());
    }
    // The statistics the fit may use: every band below the limit (mean, spread, delta spread), and pitch.
    std::vector<Eigen::Index> used;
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
    Eigen::VectorXd fullMean = Eigen::VectorXd::Zero(full);
    for (const auto& r : raws)
        fullMean += r.cast<double>();
    fullMean /= double(raws.size());
    const Eigen::VectorXd mean = select(fullMean.cast<float>());
    const int classes = int(speakers.size());
    std::vector<Eigen::VectorXd> classMean(std::size_t(classes), Eigen::VectorXd::Zero(d));
    std::vector<double> classCount(std::size_t(classes), 0.0);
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
    within.diagonal().array() += 1e-3 * within.trace() / double(d);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> ws(within);
    const Eigen::MatrixXd whiten = ws.eigenvectors()
        * ws.eigenvalues().cwiseMax(1e-9).cwiseSqrt().cwiseInverse().asDiagonal() * ws.eigenvectors().transpose();
    Eigen::MatrixXd between = Eigen::MatrixXd::Zero(d, d);
    for (int c = 0; c < classes; ++c) {
        const Eigen::VectorXd x = whiten * (classMean[std::size_t(c)] - mean);
        between += x * x.transpose();
    }
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> bs(between);
    const Eigen::Index keep = std::min<Eigen::Index>(classes - 1, options.maxDimensions);
    // Each kept direction is scaled to unit total variance, so that no single one rules the cosine.
    const Eigen::VectorXd spread
        = (bs.eigenvalues().tail(keep) / double(classes)).array().max(0.0).sqrt().cwiseMax(1e-6);
    const Eigen::MatrixXd reduced = (spread.array().square() + 1.0).sqrt().inverse().matrix().asDiagonal()
        * bs.eigenvectors().rightCols(keep).transpose() * whiten;
    Eigen::MatrixXd projection = Eigen::MatrixXd::Zero(keep, full);
    for (Eigen::Index i = 0; i < d; ++i)
        projection.col(used[std::size_t(i)]) = reduced.col(i);

    EmbeddingModel model;
    model.mean = fullMean.cast<float>();
    model.transform = projection.cast<float>();
    model.calibration = 1.0f;
    std::vector<float> targets;
    std::vector<float> impostors;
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
    model.calibration = std::clamp(0.35f / (1.0f - threshold), 0.05f, 1.0f);
    return model;
}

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
    const std::size_t length = std::size_t(seconds * kStreamSampleRate);
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        // The last part of the speech: enrolment takes the first clips.
        const auto& clips = speakers[v].recordings;
        const std::vector<float> speech = withNoiseFloor(joined(clips, clips.size() / 2, clips.size()), unsigned(v));
        std::size_t taken = 0;
        for (std::size_t offset = 0; offset + length <= speech.size() && taken < 12; offset += length) {
            std::vector<float> e = clipEmbedding(extractor,
                std::vector<float>(
                    speech.begin() + std::ptrdiff_t(offset), speech.begin() + std::ptrdiff_t(offset + length)),
                true);
            if (e.empty())
                continue;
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

struct Scored
{
    float best = -1e9f;
    std::size_t who = 0;
};

// The mean and spread of the `top` highest cohort scores of a vector.
std::pair<float, float> cohortStatistics(
    const std::vector<float>& v, const std::vector<std::vector<float>>& cohort, std::size_t top)
{
    std::vector<float> scores;
    scores.reserve(cohort.size());
    for (const auto& c : cohort)
        scores.push_back(diarizer::cosineSimilarity(v, c));
    std::sort(scores.begin(), scores.end(), std::greater<float>());
    scores.resize(std::min(scores.size(), std::max<std::size_t>(top, 2)));
    double mean = 0.0;
    for (float x : scores)
        mean += x;
    mean /= double(scores.size());
    double var = 0.0;
    for (float x : scores)
        var += (x - mean) * (x - mean);
    var /= double(scores.size());
    return { float(mean), float(std::sqrt(std::max(var, 1e-8))) };
}

} // namespace

EnrolmentFigures enrolmentFigures(const diarizer::DiarizerModels& models, const std::vector<LabelledSpeaker>& speakers)
{
    return normalisedEnrolmentFigures(models, speakers, {}, 0);
}

EnrolmentFigures normalisedEnrolmentFigures(const diarizer::DiarizerModels& models,
    const std::vector<LabelledSpeaker>& speakers, const std::vector<std::vector<float>>& cohort, std::size_t top)
{
    diarizer::WindowedDiarizer extractor;
    extractor.initialize(models);
    std::vector<std::vector<float>> voices; // the enrolled vector of each speaker
    std::vector<std::vector<std::vector<float>>> probes; // per speaker, its segments' embeddings
    std::mt19937 random(5);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    for (std::size_t v = 0; v < speakers.size(); ++v) {
        const auto& clips = speakers[v].recordings;
        // Three enrolment clips of about 10 s from the first clips.
        std::size_t next = 0;
        std::vector<float> sum(diarizer::kEmbeddingLength, 0.0f);
        int enrolled = 0;
        for (int k = 0; k < 3; ++k) {
            std::size_t to = next;
            double seconds = 0.0;
            while (to < clips.size() && seconds < 9.5) {
                seconds += double(clips[to].size()) / kStreamSampleRate + 0.2;
                ++to;
            }
            const std::vector<float> e
                = clipEmbedding(extractor, withNoiseFloor(joined(clips, next, to), unsigned(100 * v + k)), false);
            next = to;
            if (e.empty())
                continue;
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += e[i];
            ++enrolled;
        }
        voices.push_back(enrolled > 0 ? diarizer::l2Normalized(sum) : std::vector<float>());
        // Segments of 2 to 8 s from the second half of the speech.
        const std::vector<float> rest
            = withNoiseFloor(joined(clips, std::max(next, clips.size() / 2), clips.size()), unsigned(7 + v));
        probes.emplace_back();
        std::size_t offset = 0;
        while (probes.back().size() < 30) {
            const std::size_t n = std::size_t(length(random) * kStreamSampleRate);
            if (offset + n > rest.size())
                break;
            std::vector<float> e = clipEmbedding(extractor,
                std::vector<float>(rest.begin() + std::ptrdiff_t(offset), rest.begin() + std::ptrdiff_t(offset + n)),
                true);
            offset += n;
            if (!e.empty())
                probes.back().push_back(std::move(e));
        }
    }
    const bool normalised = !cohort.empty();
    std::vector<std::pair<float, float>> voiceStats, probeStatsFlat;
    std::vector<std::vector<std::pair<float, float>>> probeStats(probes.size());
    if (normalised) {
        for (const auto& v : voices)
            voiceStats.push_back(v.empty() ? std::pair<float, float> { 0.0f, 1.0f } : cohortStatistics(v, cohort, top));
        for (std::size_t v = 0; v < probes.size(); ++v)
            for (const auto& p : probes[v])
                probeStats[v].push_back(cohortStatistics(p, cohort, top));
    }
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
    const std::size_t group = std::min<std::size_t>(3, count > 1 ? count - 1 : 1);
    for (int step = normalised ? -20 : -50; step <= (normalised ? 129 : 99); ++step) {
        const float threshold = normalised ? float(step) / 10.0f : float(step) / 100.0f;
        std::size_t enrolledTotal = 0, found = 0, wrong = 0, unenrolledTotal = 0, named = 0;
        for (std::size_t r = 0; r < count; ++r) {
            std::vector<std::size_t> enrolled;
            for (std::size_t k = 0; k < group; ++k)
                enrolled.push_back((r + k) % count);
            for (std::size_t v = 0; v < count; ++v) {
                const bool isEnrolled = std::find(enrolled.begin(), enrolled.end(), v) != enrolled.end();
                for (std::size_t k = 0; k < probes[v].size(); ++k) {
                    float best = -1e9f;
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
        EnrolmentPoint p;
        p.threshold = threshold;
        p.found = double(found) / double(std::max<std::size_t>(1, enrolledTotal));
        p.wrongNamed = double(wrong) / double(std::max<std::size_t>(1, enrolledTotal));
        p.falseNamed = double(named) / double(std::max<std::size_t>(1, unenrolledTotal));
        figures.curve.push_back(p);
        figures.enrolledSegments = enrolledTotal;
        figures.unenrolledSegments = unenrolledTotal;
    }
    for (const EnrolmentPoint& p : figures.curve) {
        if (p.falseNamed <= 0.02) {
            figures.operatingPoint = p.threshold;
            break;
        }
    }
    return figures;
}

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
        std::printf("%-12s %4zu clips: median pitch %.0f / %.0f / %.0f Hz (10th / 50th / 90th percentile over "
                    "clips); two groups %.0f Hz (%zu clips) and %.0f Hz (%zu clips), %.2fx apart\n",
            speaker.name.c_str(), medians.size(), std::exp(percentile(medians, 0.1)),
            std::exp(percentile(medians, 0.5)), std::exp(percentile(medians, 0.9)), std::exp(low), lowCount,
            std::exp(high), medians.size() - lowCount, std::exp(high - low));
    }
}

} // namespace diarbench

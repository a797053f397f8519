/*
 * Turns chosen frames of a track into a voice embedding, and reads and writes the model that
 * defines it. rawStatistics pools the frames, project centres and reduces the result, and
 * calibrated brings it to the fixed length. The text form has its keys in a fixed order, so
 * formatModels and parseModels must change together. parseModels collects into locals and assigns
 * its outputs only after the last test, so refused text leaves the caller's models as they were.
 */
#include "EmbeddingModel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include "Embedding.h"

namespace diarizer::detail
{

Eigen::VectorXf rawStatistics(const FeatureTrack& track, std::span<const std::size_t> frames)
{
    Eigen::VectorXd sum = Eigen::VectorXd::Zero(kMelBands);
    Eigen::VectorXd sumSq = Eigen::VectorXd::Zero(kMelBands);
    Eigen::VectorXd deltaSq = Eigen::VectorXd::Zero(kMelBands);
    double f0Sum = 0.0;
    double f0SumSq = 0.0;
    std::size_t voicedCount = 0;
    const std::size_t n = track.size();
    for (std::size_t f : frames) {
        const float* m = track.mel(f);
        // Neighbours come from the track, not from the chosen frames, so the delta at the edge of
        // a stretch looks beyond it. At either end of the track the frame stands in for its
        // missing neighbour.
        const float* prev = track.mel(f > 0 ? f - 1 : f);
        const float* next = track.mel(f + 1 < n ? f + 1 : f);
        for (std::size_t b = 0; b < kMelBands; ++b) {
            sum[Eigen::Index(b)] += m[b];
            sumSq[Eigen::Index(b)] += double(m[b]) * m[b];
            const double d = 0.5 * (double(next[b]) - prev[b]);
            deltaSq[Eigen::Index(b)] += d * d;
        }
        if (track.voiced[f]) {
            f0Sum += track.logF0[f];
            f0SumSq += double(track.logF0[f]) * track.logF0[f];
            ++voicedCount;
        }
    }
    Eigen::VectorXf raw = Eigen::VectorXf::Zero(Eigen::Index(kRawDimension));
    // With no frames the divisor is 1, so the band statistics come out as zeros instead of NaN.
    const double count = std::max<double>(1.0, double(frames.size()));
    for (std::size_t b = 0; b < kMelBands; ++b) {
        const double mean = sum[Eigen::Index(b)] / count;
        // The vector holds three blocks of kMelBands values (mean, spread, delta) and then the
        // three pitch values. A trained mean and projection depend on this order. Rounding can
        // push a variance slightly below zero, hence the clamp before the root.
        raw[Eigen::Index(b)] = float(mean);
        raw[Eigen::Index(kMelBands + b)]
            = float(std::sqrt(std::max(0.0, sumSq[Eigen::Index(b)] / count - mean * mean)));
        raw[Eigen::Index(2 * kMelBands + b)] = float(std::sqrt(deltaSq[Eigen::Index(b)] / count));
    }
    const Eigen::Index p = Eigen::Index(3 * kMelBands);
    if (voicedCount > 0) {
        const double mean = f0Sum / double(voicedCount);
        raw[p] = float(mean);
        raw[p + 1] = float(std::sqrt(std::max(0.0, f0SumSq / double(voicedCount) - mean * mean)));
    } else {
        raw[p] = 5.0f; // about 150 Hz: no pitch evidence
    }
    // The ratio is over all chosen frames, while the pitch mean and spread above use the voiced
    // ones alone.
    raw[p + 2] = float(double(voicedCount) / count);
    return raw;
}

Eigen::VectorXf EmbeddingModel::project(const Eigen::VectorXf& raw) const
{
    return transform * (raw - mean);
}

std::vector<float> EmbeddingModel::calibrated(const Eigen::VectorXf& projected) const
{
    std::vector<float> out(kEmbeddingLength, 0.0f);
    const float norm = projected.norm();
    // The projected part gets length sqrt(a) and the constant part sqrt(1-a), so the whole has
    // unit length. With a = 0.6, a cosine of 0.5 becomes 0.3 + 0.4 = 0.7. A projection of almost
    // zero length keeps only the constant part instead of dividing by its norm.
    const float scale = norm > 1e-12f ? std::sqrt(calibration) / norm : 0.0f;
    const std::size_t dims = std::min<std::size_t>(std::size_t(projected.size()), kEmbeddingLength - 1);
    for (std::size_t i = 0; i < dims; ++i)
        out[i] = projected[Eigen::Index(i)] * scale;
    // The constant last component maps a cosine c of the projected vectors onto a*c + (1-a).
    out[kEmbeddingLength - 1] = std::sqrt(1.0f - calibration);
    return l2Normalized(out);
}

namespace
{

// Consumes the key and then exactly count finite numbers. On failure the stream has moved on and
// out may be partly overwritten, so callers give up at once.
bool readValues(std::istringstream& in, const std::string& key, std::size_t count, std::vector<float>& out)
{
    std::string word;
    if (!(in >> word) || word != key)
        return false;
    out.resize(count);
    for (float& v : out) {
        if (!(in >> v) || !std::isfinite(v))
            return false;
    }
    return true;
}

} // namespace

std::string parseHeader(std::istream& in, int& embeddingVersion)
{
    std::string magic;
    int format = 0;
    if (!(in >> magic >> format) || magic != kModelMagic || format != 1)
        return "Not a diarizer model file";
    embeddingVersion = 1;
    const std::istream::pos_type afterHeader = in.tellg();
    std::string key;
    if (!(in >> key) || key != "embedding-version") {
        // No version line: the next key is read again by the caller.
        in.clear();
        // Looking ahead may have hit the end of the text and set the fail state, which would make
        // the seek fail; clear has to come first. The stream must be seekable.
        in.seekg(afterHeader);
        return {};
    }
    // The whole word must be the number: "2.5", "2x" or "+2" are no versions.
    std::string word;
    in >> word;
    int version = 0;
    const char* end = word.data() + word.size();
    // from_chars stops at the first character that is not part of the number, so stop must equal
    // end; a number too large for int is reported through error.
    const auto [stop, error] = std::from_chars(word.data(), end, version);
    if (word.empty() || error != std::errc() || stop != end || version < 1)
        return "Diarizer model has an invalid embedding version";
    embeddingVersion = version;
    return {};
}

std::string parseModels(const std::string& text, SegmentationModel& segmentation, EmbeddingModel& embedding)
{
    std::istringstream in(text);
    int embeddingVersion = 1;
    if (std::string problem = parseHeader(in, embeddingVersion); !problem.empty())
        return problem;
    std::string key;
    std::size_t rawDim = 0;
    std::size_t rows = 0;
    if (!(in >> key >> rawDim) || key != "raw-dimension" || rawDim != kRawDimension)
        return "Diarizer model has the wrong feature dimension";
    // Rows must stay below kEmbeddingLength because calibrated keeps the last place for its
    // constant. Checking both sizes here also bounds the allocations that follow.
    if (!(in >> key >> rows) || key != "projection-rows" || rows == 0 || rows >= kEmbeddingLength)
        return "Diarizer model has an invalid projection size";
    std::vector<float> values;
    // The range 0 < a <= 1 keeps both square roots in calibrated real.
    if (!readValues(in, "calibration", 1, values) || values[0] <= 0.0f || values[0] > 1.0f)
        return "Diarizer model has an invalid calibration";
    const float calibration = values[0];
    if (!readValues(in, "minimum-window-speech", 1, values) || values[0] <= 0.0f || values[0] > 10.0f)
        return "Diarizer model has an invalid segmentation setting";
    const float minimumSpeech = values[0];
    if (!readValues(in, "mean", rawDim, values))
        return "Diarizer model mean is malformed";
    Eigen::VectorXf mean = Eigen::Map<Eigen::VectorXf>(values.data(), Eigen::Index(rawDim));
    if (!readValues(in, "projection", rows * rawDim, values))
        return "Diarizer model projection is malformed";
    // The text lists the projection row by row, while MatrixXf stores columns; the row-major map
    // makes the assignment reorder the values.
    Eigen::MatrixXf transform = Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(
        values.data(), Eigen::Index(rows), Eigen::Index(rawDim));
    // The closing word shows that the text is whole: a last number cut short could still read as a
    // valid number.
    if (!(in >> key) || key != "end")
        return "Diarizer model file is truncated";
    if (transform.squaredNorm() <= 0.0f)
        return "Diarizer model projection is empty";
    segmentation.minimumWindowSpeechSeconds = minimumSpeech;
    embedding.version = embeddingVersion;
    embedding.mean = std::move(mean);
    embedding.transform = std::move(transform);
    embedding.calibration = calibration;
    return {};
}

std::string formatModels(const EmbeddingModel& embedding)
{
    std::ostringstream out;
    // Nine significant digits are enough for a float to read back as the same value.
    out.precision(9);
    // The minimum window speech is written as a fixed 0.5, the default in SegmentationModel, since
    // only the embedding model is passed in.
    out << kModelMagic << " 1\nembedding-version " << embedding.version << "\nraw-dimension " << embedding.mean.size()
        << "\nprojection-rows " << embedding.transform.rows() << "\ncalibration " << embedding.calibration
        << "\nminimum-window-speech 0.5\nmean";
    for (Eigen::Index i = 0; i < embedding.mean.size(); ++i)
        out << ' ' << embedding.mean[i];
    out << "\nprojection";
    for (Eigen::Index r = 0; r < embedding.transform.rows(); ++r) {
        out << '\n';
        for (Eigen::Index c = 0; c < embedding.transform.cols(); ++c)
            out << (c ? " " : "") << embedding.transform(r, c);
    }
    out << "\nend\n";
    return out.str();
}

} // namespace diarizer::detail

#include "StreamingDiarizer.h"

#include <algorithm>
#include <cmath>

#include "Embedding.h"
#include "detail/Pipeline.h"

namespace diarizer
{

namespace
{

constexpr std::int64_t kLookaheadFrames = 40; // 0.4 s of audio after a chunk before it is decided
constexpr std::int64_t kWindowFrames = 150; // the voice of a chunk is judged on 1.5 s
constexpr std::int64_t kContextFrames = 30; // pauses are filled with this much context before a chunk
constexpr std::size_t kMinEmbeddingFrames = 50;
constexpr float kSlotSimilarity = 0.55f; // calibrated scale, of voices centred on the stream's mean
constexpr float kPriorWindows = 20.0f; // weight of the built-in centre in the stream's mean, in windows
constexpr float kActiveProbability = 0.9f;
constexpr std::size_t kMaxTurnPause = 50; // 0.5 s of 10 ms frames, the whole-file same-speaker gap
// Cadence of re-clustering what the stream has heard: the speech after the last pass keeps the labels first given.
// Chosen on the wideband real-voice set alone (diarize-eval --suite), the telephone-prompt voices kept out of the
// choice: of 30, 10 and 5 s the shortest revises the most, at a cost still far below what the live modes may take.
constexpr double kReclusterSeconds = 5.0;
// Above this many chunks, neighbouring chunks of one slot are heard as one, so a pass late in a long meeting costs
// what one after some five minutes of speech does.
constexpr std::size_t kMaxHeard = 400;

} // namespace

StreamingDiarizer::StreamingDiarizer(StreamingModelConfig model, StreamingPostProcessing post)
    : m_modelConfig(model)
    , m_post(post)
{ }

float StreamingDiarizer::frameDurationSeconds() const
{
    return float(m_modelConfig.subsamplingFactor) * float(m_modelConfig.featureHopSamples)
        / float(m_modelConfig.sampleRate);
}

void StreamingDiarizer::initialize(StreamingDiarizerModels models)
{
    release();
    m_models = std::move(models);
}

void StreamingDiarizer::release()
{
    m_models = {};
    m_extractor.reset();
    m_track = {};
    m_levels = {};
    m_trackOffset = 0;
    m_nextChunkFrame = 0;
    m_nextOutputFrame = 0;
    m_slotSums.clear();
    m_slotCounts.clear();
    m_streamSum.resize(0);
    m_streamCount = 0;
    m_pending.resize(0);
    m_lastSlot = -1;
    m_heard.clear();
    m_heardFrames.clear();
    m_nextRecluster = 0;
}

Result<std::optional<ChunkResult>> StreamingDiarizer::process(std::span<const float> samples)
{
    if (!isReady())
        return makeUnexpected(DiarizerError { DiarizerError::Kind::ModelsNotLoaded, "Diarizer models are not loaded" });
    for (float s : samples) {
        if (!std::isfinite(s))
            return makeUnexpected(
                DiarizerError { DiarizerError::Kind::InvalidAudio, "Audio holds samples that are not numbers" });
    }
    const std::size_t before = m_track.size();
    m_extractor.push(samples, m_track);
    for (std::size_t i = before; i < m_track.size(); ++i)
        m_levels.add(m_track.levelDb[i]);

    const std::int64_t perOutput = std::max<std::int64_t>(1,
        std::int64_t(m_modelConfig.subsamplingFactor) * m_modelConfig.featureHopSamples
            / std::int64_t(detail::kFrameHop));
    const std::int64_t chunkFeatureFrames = perOutput * std::max(1, m_modelConfig.chunkFrames);
    std::optional<ChunkResult> answer;
    while (m_trackOffset + std::int64_t(m_track.size()) >= m_nextChunkFrame + chunkFeatureFrames + kLookaheadFrames) {
        if (!answer) {
            answer = ChunkResult {};
            answer->startFrame = m_nextOutputFrame;
        }
        processChunk(*answer);
    }
    // Keep only the history that later chunks look back on.
    const std::int64_t keepFrom = m_nextChunkFrame - kWindowFrames - kContextFrames;
    if (keepFrom > m_trackOffset) {
        m_track.dropFront(std::size_t(keepFrom - m_trackOffset));
        m_trackOffset = keepFrom;
    }
    return answer;
}

void StreamingDiarizer::processChunk(ChunkResult& result)
{
    const std::int64_t perOutput = std::max<std::int64_t>(1,
        std::int64_t(m_modelConfig.subsamplingFactor) * m_modelConfig.featureHopSamples
            / std::int64_t(detail::kFrameHop));
    const int outputFrames = std::max(1, m_modelConfig.chunkFrames);
    const std::int64_t chunkStart = m_nextChunkFrame;
    const std::int64_t chunkEnd = chunkStart + perOutput * outputFrames;
    const std::int64_t regionStart
        = std::max(m_trackOffset, std::min(chunkStart - kContextFrames, chunkEnd + kLookaheadFrames - kWindowFrames));
    const std::int64_t regionEnd = chunkEnd + kLookaheadFrames;
    const float threshold = m_levels.speechThreshold();
    const std::size_t relStart = std::size_t(regionStart - m_trackOffset);
    const std::vector<std::uint8_t> mask
        = detail::speechMask(m_track, relStart, std::size_t(regionEnd - m_trackOffset), threshold);
    const int previousSlot = m_lastSlot;
    const int slot = hearChunk(mask, regionStart, regionEnd, chunkStart, chunkEnd, threshold, outputFrames);
    activityOfChunk(result, mask, regionStart, chunkStart, perOutput, outputFrames, slot, slot == previousSlot);
    result.frameCount += outputFrames;
    m_nextOutputFrame += outputFrames;
    m_nextChunkFrame = chunkEnd;
    if (m_nextOutputFrame >= m_nextRecluster) {
        recluster(result);
        m_nextRecluster = m_nextOutputFrame + std::int64_t(kReclusterSeconds / double(frameDurationSeconds()));
    }
}

// The chunk's voice: its window vector matched to a slot (the last slot where it has too few strong frames for one),
// and its speech kept for re-clustering. -1 when the chunk holds no speech.
int StreamingDiarizer::hearChunk(const std::vector<std::uint8_t>& mask, std::int64_t regionStart,
    std::int64_t regionEnd, std::int64_t chunkStart, std::int64_t chunkEnd, float threshold, int outputFrames)
{
    auto isSpeech = [&](std::int64_t frame) { return frame >= regionStart && mask[std::size_t(frame - regionStart)]; };
    bool anySpeech = false;
    for (std::int64_t f = chunkStart; f < chunkEnd && !anySpeech; ++f)
        anySpeech = isSpeech(f);
    int slot = -1;
    if (anySpeech) {
        std::vector<std::size_t> frames;
        for (std::int64_t f = std::max(regionStart, regionEnd - kWindowFrames); f < regionEnd; ++f) {
            if (isSpeech(f) && m_track.levelDb[std::size_t(f - m_trackOffset)] > threshold + 6.0f)
                frames.push_back(std::size_t(f - m_trackOffset));
        }
        detail::HeardItem heard;
        if (frames.size() >= kMinEmbeddingFrames) {
            heard.vector = m_models.embedding->project(detail::rawStatistics(m_track, frames));
            slot = chooseSlot(heard.vector);
        } else {
            slot = m_lastSlot >= 0 ? m_lastSlot : 0;
        }
        m_lastSlot = slot;
        for (std::int64_t f = chunkStart; f < chunkEnd; ++f) {
            if (!isSpeech(f))
                continue;
            const std::size_t i = std::size_t(f - m_trackOffset);
            heard.stats.add(m_track.cep(i));
            if (m_track.voiced[i])
                heard.logF0.push_back(m_track.logF0[i]);
            heard.seconds += detail::kFrameSeconds;
        }
        heard.label = slot;
        m_heard.push_back(std::move(heard));
        m_heardFrames.emplace_back(m_nextOutputFrame, outputFrames);
    }
    return slot;
}

// The chunk's output frames: each frame active in the chunk's slot where at least half its feature frames are
// (`continues`: the chunk's slot is the one before it).
void StreamingDiarizer::activityOfChunk(ChunkResult& result, const std::vector<std::uint8_t>& mask,
    std::int64_t regionStart, std::int64_t chunkStart, std::int64_t perOutput, int outputFrames, int slot,
    bool continues)
{
    // A speaker's short pauses stay inside the turn, as in the whole-file result: a pause of the chunk's voice
    // shorter than kMaxTurnPause, with speech before it (in the context or this chunk) and after it (in this
    // chunk or the lookahead), counts as that voice.
    std::vector<std::uint8_t> active(mask);
    if (slot >= 0 && continues) {
        std::size_t lastSpeech = active.size();
        for (std::size_t i = 0; i < active.size(); ++i) {
            if (!active[i])
                continue;
            if (lastSpeech != active.size() && i - lastSpeech > 1 && i - lastSpeech - 1 < kMaxTurnPause)
                std::fill(active.begin() + std::ptrdiff_t(lastSpeech + 1), active.begin() + std::ptrdiff_t(i), 1);
            lastSpeech = i;
        }
    }
    auto isActive
        = [&](std::int64_t frame) { return frame >= regionStart && active[std::size_t(frame - regionStart)]; };
    for (int o = 0; o < outputFrames; ++o) {
        int speechFrames = 0;
        for (std::int64_t f = chunkStart + o * perOutput; f < chunkStart + (o + 1) * perOutput; ++f)
            speechFrames += isActive(f) ? 1 : 0;
        for (int k = 0; k < kStreamingSlots; ++k) {
            const bool active = slot == k && 2 * speechFrames >= perOutput;
            result.probabilities.push_back(active ? kActiveProbability : 0.0f);
        }
    }
}

// Everything heard so far is clustered again with the whole-file rules, and the chunks whose slot that changes
// are reported as revisions; the slots' voices that later chunks are matched against become those of the new
// clusters (a voice that is new still opens a slot at once).
void StreamingDiarizer::recluster(ChunkResult& result)
{
    detail::joinNeighbours(m_heard, m_heardFrames, kMaxHeard,
        [](const std::pair<std::int64_t, int>& first, const std::pair<std::int64_t, int>& second) {
            const std::int64_t end = second.first + second.second;
            return std::pair(first.first, int(end - first.first));
        });
    detail::ReclusterSettings settings;
    settings.maxLabels = std::clamp(m_post.numSpeakers, 1, kStreamingSlots);
    settings.linkageThreshold = detail::kLiveReclusterLinkage;
    settings.bicWeight = detail::kLiveReclusterBic;
    const std::vector<int> labels = detail::reclusterHeard(m_heard, settings);
    adoptClusteredSlots(labels);
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        if (labels[i] == m_heard[i].label)
            continue;
        m_heard[i].label = labels[i];
        const auto [start, count] = m_heardFrames[i];
        if (!result.revisions.empty() && result.revisions.back().slot == labels[i]
            && result.revisions.back().startFrame + result.revisions.back().frameCount == start)
            result.revisions.back().frameCount += count;
        else
            result.revisions.push_back({ start, count, labels[i] });
    }
}

// Each slot's voice becomes the windows the re-clustering gave it, so the chunks after it are matched as it labelled
// the ones before; a slot the clustering left empty keeps its voice.
void StreamingDiarizer::adoptClusteredSlots(const std::vector<int>& labels)
{
    std::vector<Eigen::VectorXf> sums(m_slotSums.size());
    std::vector<int> counts(m_slotSums.size(), 0);
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        const std::size_t k = std::size_t(labels[i]);
        if (labels[i] < 0 || k >= sums.size() || m_heard[i].vector.size() == 0)
            continue;
        if (counts[k] == 0)
            sums[k] = m_heard[i].vector;
        else
            sums[k] += m_heard[i].vector;
        counts[k] += m_heard[i].windows;
    }
    for (std::size_t k = 0; k < sums.size(); ++k) {
        if (counts[k] > 0) {
            m_slotSums[k] = std::move(sums[k]);
            m_slotCounts[k] = counts[k];
        }
    }
}

// Voices are compared after centring on the stream's own mean voice: the built-in centre comes from other
// voices and channels, and against it every voice of one room looks alike. Until the stream has spoken for a
// while its mean is shrunk towards the built-in centre. The centred cosine is put on the calibrated scale of
// the system's embeddings, so the slot threshold keeps its meaning.
float StreamingDiarizer::similarity(const Eigen::VectorXf& a, const Eigen::VectorXf& b) const
{
    const Eigen::VectorXf mean = m_streamSum / (float(m_streamCount) + kPriorWindows);
    const Eigen::VectorXf x = a - mean;
    const Eigen::VectorXf y = b - mean;
    const float norms = x.norm() * y.norm();
    const float cosine = norms > 1e-12f ? x.dot(y) / norms : 0.0f;
    const float calibration = m_models.embedding->calibration;
    return calibration * cosine + (1.0f - calibration);
}

int StreamingDiarizer::chooseSlot(const Eigen::VectorXf& embedding)
{
    const int slotLimit = std::clamp(m_post.numSpeakers, 1, kStreamingSlots);
    if (m_streamSum.size() == 0)
        m_streamSum = Eigen::VectorXf::Zero(embedding.size());
    m_streamSum += embedding;
    ++m_streamCount;
    if (m_slotSums.empty()) {
        m_slotSums.push_back(embedding);
        m_slotCounts.push_back(1);
        return 0;
    }
    int best = 0;
    float bestSimilarity = -2.0f;
    for (std::size_t k = 0; k < m_slotSums.size(); ++k) {
        const float value = similarity(embedding, m_slotSums[k] / float(m_slotCounts[k]));
        if (value > bestSimilarity) {
            bestSimilarity = value;
            best = int(k);
        }
    }
    auto addTo = [&](int k) {
        m_slotSums[std::size_t(k)] += embedding;
        ++m_slotCounts[std::size_t(k)];
    };
    if (bestSimilarity >= kSlotSimilarity) {
        addTo(best);
        m_pending.resize(0);
        return best;
    }
    if (m_pending.size() > 0 && similarity(m_pending, embedding) >= kSlotSimilarity
        && int(m_slotSums.size()) < slotLimit) {
        m_slotSums.push_back(m_pending);
        m_slotCounts.push_back(1);
        addTo(int(m_slotSums.size()) - 1);
        m_pending.resize(0);
        return int(m_slotSums.size()) - 1;
    }
    m_pending = embedding;
    return m_lastSlot >= 0 ? m_lastSlot : best;
}

} // namespace diarizer

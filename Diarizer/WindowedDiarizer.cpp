#include "WindowedDiarizer.h"

#include <algorithm>
#include <cmath>

#include "Embedding.h"
#include "detail/Audio.h"
#include "detail/Pipeline.h"

namespace diarizer
{

namespace
{

constexpr std::size_t kMinimumFrames = detail::kFrameLength;
constexpr std::size_t kMinPitchFrames = 50;
constexpr double kPitchApartRatio = 1.25;
constexpr double kKnownApartRatio = 1.3; // a voice heard before: its pitch is known less sharply
// Re-clustering looks at the speech in 0.5 s pieces, a piece never holding two names, each piece's voice judged on
// the 1.5 s of strong frames around it (what the streaming mode judges a chunk on).
constexpr std::size_t kHeardPieceFrames = 50;
constexpr std::size_t kHeardVoiceFrames = 150;
constexpr std::size_t kMinHeardFrames = 50; // strong frames a piece's voice needs
// Above this many pieces, neighbouring pieces of one speaker are heard as one (a pass late in a long meeting costs
// what one after some ten minutes of speech does).
constexpr std::size_t kMaxHeardPieces = 400;
// The re-clustering may split what the speaker manager named as one voice: up to this many speakers (or as many as
// were named), a cluster that no named speaker holds opening a new one.
constexpr int kMinReclusterLabels = 4;

} // namespace

WindowedDiarizer::WindowedDiarizer(WindowedDiarizerConfig config)
    : m_config(config)
    , m_speakers(1.0f - config.clusteringThreshold, config.minEmbeddingUpdateDuration)
{ }

void WindowedDiarizer::initialize(DiarizerModels models)
{
    m_models = std::move(models);
}

void WindowedDiarizer::release()
{
    m_models = {};
    m_speakers = SpeakerManager(1.0f - m_config.clusteringThreshold, m_config.minEmbeddingUpdateDuration);
    m_speakerPitch.clear();
    m_heard.clear();
    m_heardTimes.clear();
    m_labelNames.clear();
    m_heardUntil = 0.0;
    m_nextRecluster = 0.0;
}

Result<DiarizationResult> WindowedDiarizer::diarize(std::span<const float> samples, int sampleRate, double startTime)
{
    if (!isReady())
        return makeUnexpected(DiarizerError { DiarizerError::Kind::ModelsNotLoaded, "Diarizer models are not loaded" });
    if (auto problem = detail::checkSamples(samples, sampleRate))
        return makeUnexpected(*problem);
    DiarizationResult result;
    result.speakerDatabase = SpeakerDatabase {};
    const std::size_t chunk = std::size_t(std::max(1.0f, m_config.chunkDuration) * float(kStreamSampleRate));
    const float overlap = std::clamp(m_config.chunkOverlap, 0.0f, std::max(0.0f, m_config.chunkDuration - 1.0f));
    const std::size_t step = chunk - std::size_t(overlap * float(kStreamSampleRate));
    for (std::size_t offset = 0; offset < samples.size(); offset += step) {
        const std::size_t count = std::min(chunk, samples.size() - offset);
        // A short tail joins the chunk before it rather than being diarized alone.
        const bool last = offset + count >= samples.size() || samples.size() - offset - count < step / 2;
        const std::size_t take = last ? samples.size() - offset : count;
        diarizeChunk(samples.subspan(offset, take), startTime + double(offset) / kStreamSampleRate, result);
        if (last)
            break;
    }
    const double end = startTime + double(samples.size()) / kStreamSampleRate;
    if (m_config.reviseEverySeconds > 0.0 && end >= m_nextRecluster) {
        recluster(result);
        m_nextRecluster = end + m_config.reviseEverySeconds;
    }
    return result;
}

void WindowedDiarizer::diarizeChunk(std::span<const float> samples, double startTime, DiarizationResult& result)
{
    if (samples.size() < kMinimumFrames)
        return;
    const detail::FeatureTrack track = detail::extractFeatures(samples);
    detail::PipelineSettings settings;
    settings.stretchNormalisation = false;
    // Ten seconds hold few frames per speaker; a lighter BIC penalty keeps two voices of one window apart.
    settings.bicWeight = 2.0;
    settings.maxSpeakers = m_config.numClusters > 0 ? m_config.numClusters : 0;
    settings.sameSpeakerGapSeconds = m_config.minSilenceGap;
    // Without the stretch's own centring the window vectors of two real voices lie close together: the
    // clustering stops early and leaves the merging to the BIC test, whose pitch gate keeps two voices of
    // clearly different pitch apart.
    settings.linkageThreshold = 0.4f;
    settings.pitchGateRatio = 1.25;
    detail::PipelineOutput output = detail::runPipeline(track, *m_models.segmentation, *m_models.embedding, settings);
    std::erase_if(
        output.turns, [&](const detail::Turn& t) { return t.last - t.first < std::size_t(m_config.minActiveFrames); });
    if (output.turns.empty())
        return;
    const std::vector<std::vector<float>> local = detail::speakerEmbeddings(track, output, *m_models.embedding);

    const std::vector<std::string> names = nameSpeakers(track, output, local, startTime);
    SpeakerDatabase chunkDatabase = chunkVoices(track, output, local, names);
    if (m_config.reviseEverySeconds > 0.0)
        hear(track, output, names, startTime);
    for (const detail::Turn& t : output.turns) {
        const std::string& name = names[std::size_t(t.speaker)];
        if (name.empty())
            continue;
        SpeakerSegment segment;
        segment.speakerId = name;
        segment.start = float(startTime + double(t.first) * detail::kFrameSeconds);
        segment.end = float(startTime + double(t.last) * detail::kFrameSeconds);
        segment.embedding = chunkDatabase[name];
        result.segments.push_back(std::move(segment));
    }
    for (auto& [name, embedding] : chunkDatabase) {
        auto [it, inserted] = result.speakerDatabase->try_emplace(name, embedding);
        if (!inserted) {
            // Several chunks of one call: average the chunk voices.
            std::vector<float> sum(embedding.size());
            for (std::size_t i = 0; i < sum.size() && i < it->second.size(); ++i)
                sum[i] = it->second[i] + embedding[i];
            it->second = l2Normalized(sum);
        }
    }
}

// Each local speaker named through the speaker manager, longest first so that the clearest voice is met first.
std::vector<std::string> WindowedDiarizer::nameSpeakers(const detail::FeatureTrack& track,
    const detail::PipelineOutput& output, const std::vector<std::vector<float>>& local, double startTime)
{
    const std::size_t speakers = local.size();
    std::vector<double> seconds(speakers, 0.0);
    for (const detail::Turn& t : output.turns)
        seconds[std::size_t(t.speaker)] += double(t.last - t.first) * detail::kFrameSeconds;
    std::vector<std::size_t> order(speakers);
    for (std::size_t i = 0; i < speakers; ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return seconds[a] > seconds[b]; });
    // Voices of one chunk whose pitch sets them clearly apart keep apart when named: on real channels two voices
    // can lie closer in the embedding than the threshold, and a second voice folded into the first one's name
    // would also drag that speaker's embedding towards it. Local speakers of one pitch may be one voice that the
    // chunk's clustering split, so they may share a name.
    std::vector<float> pitch(speakers, 0.0f);
    std::vector<bool> pitched(speakers, false);
    for (std::size_t s = 0; s < speakers; ++s) {
        std::size_t voiced = 0;
        pitch[s] = detail::medianPitch(track, output.speakerFrames[s], voiced);
        pitched[s] = voiced >= kMinPitchFrames;
    }
    // The pitch of the speakers met in earlier calls sets them apart in the same way (enrolled voices are
    // matched by their embedding alone); speakers the manager no longer knows (after its reset) are forgotten.
    const auto known = m_speakers.knownSpeakers();
    std::erase_if(m_speakerPitch, [&](const auto& entry) { return !known.contains(entry.first); });
    std::vector<std::string> names(speakers);
    for (std::size_t s : order) {
        if (seconds[s] <= 0.0)
            continue;
        std::vector<std::string> apart;
        for (std::size_t other = 0; other < speakers; ++other) {
            if (!names[other].empty() && pitched[s] && pitched[other]
                && std::abs(pitch[s] - pitch[other]) > std::log(kPitchApartRatio))
                apart.push_back(names[other]);
        }
        if (pitched[s]) {
            for (const auto& [id, stats] : m_speakerPitch) {
                if (std::abs(pitch[s] - stats.first / stats.second) > std::log(kKnownApartRatio))
                    apart.push_back(id);
            }
        }
        const std::string near = m_speakers.nearest(local[s]);
        if (seconds[s] < m_config.minSpeechDuration && !near.empty())
            names[s] = near;
        else
            names[s] = m_speakers.assign(local[s], seconds[s], startTime, apart);
        const auto now = m_speakers.knownSpeakers();
        const auto named = now.find(names[s]);
        if (pitched[s] && named != now.end() && !named->second.isPermanent) {
            auto& stats = m_speakerPitch[names[s]];
            stats.first += pitch[s];
            stats.second += 1;
        }
    }

    return names;
}

// The voice of this call's audio for each name (local speakers of one name pooled).
SpeakerDatabase WindowedDiarizer::chunkVoices(const detail::FeatureTrack& track, const detail::PipelineOutput& output,
    const std::vector<std::vector<float>>& local, const std::vector<std::string>& names) const
{
    const std::size_t speakers = local.size();
    std::map<std::string, std::vector<std::size_t>> framesByName;
    for (std::size_t s = 0; s < speakers; ++s) {
        if (names[s].empty())
            continue;
        auto& frames = framesByName[names[s]];
        frames.insert(frames.end(), output.speakerFrames[s].begin(), output.speakerFrames[s].end());
    }
    SpeakerDatabase chunkDatabase;
    for (auto& [name, frames] : framesByName) {
        if (!frames.empty())
            chunkDatabase[name] = m_models.embedding->embed(detail::rawStatistics(track, frames));
        else
            chunkDatabase[name] = local[std::size_t(std::find(names.begin(), names.end(), name) - names.begin())];
    }
    return chunkDatabase;
}

std::vector<SpeakerRevision> WindowedDiarizer::reviseAtEnd()
{
    DiarizationResult result;
    if (m_config.reviseEverySeconds > 0.0 && !m_heard.empty())
        recluster(result);
    return result.revisions;
}

// The call's named speech that no earlier call gave, in pieces with the label of their name.
void WindowedDiarizer::hear(const detail::FeatureTrack& track, const detail::PipelineOutput& output,
    const std::vector<std::string>& names, double startTime)
{
    std::vector<int> frameLabel(track.size(), -1);
    std::vector<bool> strong(track.size(), false);
    for (const detail::Turn& t : output.turns) {
        const std::string& name = names[std::size_t(t.speaker)];
        if (name.empty())
            continue;
        const int label = labelOf(name);
        std::fill(frameLabel.begin() + std::ptrdiff_t(t.first),
            frameLabel.begin() + std::ptrdiff_t(std::min(t.last, track.size())), label);
        for (std::size_t f : output.speakerFrames[std::size_t(t.speaker)]) {
            if (f >= t.first && f < t.last)
                strong[f] = true;
        }
    }
    for (std::size_t first = 0, last = 0; first < track.size(); first = last) {
        last = std::min(track.size(), first + kHeardPieceFrames);
        last = std::size_t(
            std::find_if(frameLabel.begin() + std::ptrdiff_t(first) + 1, frameLabel.begin() + std::ptrdiff_t(last),
                [&](int label) { return label != frameLabel[first]; })
            - frameLabel.begin());
        const double from = startTime + double(first) * detail::kFrameSeconds;
        if (frameLabel[first] < 0 || from < m_heardUntil)
            continue;
        detail::HeardItem heard;
        heard.label = frameLabel[first];
        for (std::size_t f = first; f < last; ++f) {
            heard.stats.add(track.cep(f));
            if (track.voiced[f])
                heard.logF0.push_back(track.logF0[f]);
        }
        heard.seconds = double(last - first) * detail::kFrameSeconds;
        // The voice around the piece, as much after it as before, within this call's audio.
        const std::size_t around = kHeardVoiceFrames > last - first ? kHeardVoiceFrames - (last - first) : 0;
        const std::size_t voiceEnd = std::min(track.size(), last + around / 2);
        std::vector<std::size_t> frames;
        for (std::size_t f = voiceEnd > kHeardVoiceFrames ? voiceEnd - kHeardVoiceFrames : 0; f < voiceEnd; ++f) {
            if (strong[f])
                frames.push_back(f);
        }
        if (frames.size() >= kMinHeardFrames)
            heard.vector = m_models.embedding->project(detail::rawStatistics(track, frames));
        m_heard.push_back(std::move(heard));
        m_heardTimes.emplace_back(from, startTime + double(last) * detail::kFrameSeconds);
    }
    m_heardUntil = std::max(m_heardUntil, startTime + double(track.size()) * detail::kFrameSeconds);
}

int WindowedDiarizer::labelOf(const std::string& name)
{
    const auto known = std::find(m_labelNames.begin(), m_labelNames.end(), name);
    if (known != m_labelNames.end())
        return int(known - m_labelNames.begin());
    m_labelNames.push_back(name);
    return int(m_labelNames.size()) - 1;
}

// Everything heard so far clustered again with the whole-file rules; the pieces whose name that changes come back
// as revisions. A cluster that holds none of the names so far is a voice the speaker manager took for another one:
// it opens a new speaker. Re-clustering never takes an enrolled voice's name away from a piece the speaker manager gave
// it to, and it gives one only to a piece the speaker manager would have given it to.
void WindowedDiarizer::recluster(DiarizationResult& result)
{
    detail::joinNeighbours(m_heard, m_heardTimes, kMaxHeardPieces,
        [](const std::pair<double, double>& first, const std::pair<double, double>& second) {
            return std::pair(first.first, second.second);
        });
    detail::ReclusterSettings settings;
    settings.maxLabels = std::max(int(m_labelNames.size()), kMinReclusterLabels);
    settings.linkageThreshold = detail::kLiveReclusterLinkage;
    settings.bicWeight = detail::kLiveReclusterBic;
    std::vector<int> labels = detail::reclusterHeard(m_heard, settings);
    openNewSpeakers(labels);
    const auto known = m_speakers.knownSpeakers();
    auto enrolledVoice = [&](int label) -> const KnownSpeaker* {
        const auto speaker = known.find(m_labelNames[std::size_t(label)]);
        return speaker != known.end() && speaker->second.isPermanent ? &speaker->second : nullptr;
    };
    std::vector<bool> changed(m_labelNames.size(), false);
    for (std::size_t i = 0; i < m_heard.size(); ++i) {
        detail::HeardItem& heard = m_heard[i];
        if (labels[i] == heard.label || labels[i] < 0 || enrolledVoice(heard.label))
            continue;
        // An enrolled name is given only as the speaker manager gives it: to a piece whose own voice lies within
        // the enrolled voice's threshold.
        if (const KnownSpeaker* voice = enrolledVoice(labels[i])) {
            if (heard.vector.size() == 0
                || 1.0f - cosineSimilarity(m_models.embedding->calibrated(heard.vector), voice->currentEmbedding)
                    > m_speakers.permanentSpeakerThreshold())
                continue;
        }
        changed[std::size_t(heard.label)] = true;
        changed[std::size_t(labels[i])] = true;
        heard.label = labels[i];
        const std::string& name = m_labelNames[std::size_t(labels[i])];
        const auto [from, to] = m_heardTimes[i];
        if (!result.revisions.empty() && result.revisions.back().speakerId == name
            && result.revisions.back().end == from)
            result.revisions.back().end = to;
        else
            result.revisions.push_back({ from, to, name });
    }
    adoptRevisedVoices(changed);
}

// The labels beyond the names so far open new speakers, each with the voice of its pieces; a cluster without one
// piece that has a voice stays where its pieces were.
void WindowedDiarizer::openNewSpeakers(std::vector<int>& labels)
{
    const int named = int(m_labelNames.size());
    const auto known = m_speakers.knownSpeakers();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Pieces of an enrolled name stay with it (see recluster), so they open nothing.
        const auto speaker = known.find(m_labelNames[std::size_t(m_heard[i].label)]);
        if (labels[i] >= named && speaker != known.end() && speaker->second.isPermanent)
            labels[i] = m_heard[i].label;
    }
    std::map<int, Eigen::VectorXf> voices;
    std::map<int, std::pair<double, double>> heard; // seconds and first time of each new label
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < named)
            continue;
        auto& [seconds, first] = heard.try_emplace(labels[i], 0.0, m_heardTimes[i].first).first->second;
        seconds += m_heard[i].seconds;
        if (m_heard[i].vector.size() == 0)
            continue;
        auto [voice, fresh] = voices.try_emplace(labels[i], m_heard[i].vector);
        if (!fresh)
            voice->second += m_heard[i].vector;
    }
    std::map<int, int> opened;
    for (const auto& [label, voice] : voices) {
        const auto [seconds, first] = heard.at(label);
        opened[label] = labelOf(m_speakers.open(m_models.embedding->calibrated(voice), seconds, first));
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] < named)
            continue;
        const auto it = opened.find(labels[i]);
        labels[i] = it != opened.end() ? it->second : m_heard[i].label;
    }
}

// The speaker manager's voice and pitch of each speaker whose pieces a revision changed become those of its
// pieces now, so the next windows are named as the revision named the past ones (enrolled voices stay as enrolled).
void WindowedDiarizer::adoptRevisedVoices(const std::vector<bool>& changed)
{
    const auto known = m_speakers.knownSpeakers();
    std::vector<KnownSpeaker> revised;
    for (std::size_t label = 0; label < changed.size(); ++label) {
        const auto speaker = known.find(m_labelNames[label]);
        if (!changed[label] || speaker == known.end() || speaker->second.isPermanent)
            continue;
        Eigen::VectorXf sum;
        std::vector<float> logF0;
        for (const detail::HeardItem& heard : m_heard) {
            if (heard.label != int(label) || heard.vector.size() == 0)
                continue;
            if (sum.size() == 0)
                sum = Eigen::VectorXf::Zero(heard.vector.size());
            sum += heard.vector;
            logF0.insert(logF0.end(), heard.logF0.begin(), heard.logF0.end());
        }
        if (sum.size() == 0)
            continue;
        KnownSpeaker voice = speaker->second;
        voice.currentEmbedding = m_models.embedding->calibrated(sum);
        revised.push_back(std::move(voice));
        if (logF0.size() >= kMinPitchFrames) {
            std::nth_element(logF0.begin(), logF0.begin() + std::ptrdiff_t(logF0.size() / 2), logF0.end());
            m_speakerPitch[m_labelNames[label]] = { double(logF0[logF0.size() / 2]), 1 };
        }
    }
    m_speakers.initializeKnownSpeakers(std::move(revised), SpeakerManager::InitMode::Overwrite, true);
}

} // namespace diarizer

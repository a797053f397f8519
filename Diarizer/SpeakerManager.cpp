/*
 * Keeps the table of known voices and decides which of them a new embedding belongs to. Assigning
 * looks for the nearest speaker within its threshold, may shift that speaker's embedding towards
 * the new voice, and otherwise opens a numbered speaker. Permanent entries take part in the
 * matching, but assigning never changes their embedding.
 */
#include "SpeakerManager.h"

#include <algorithm>

#include "Embedding.h"

namespace diarizer
{

SpeakerManager::SpeakerManager(float speakerThreshold, double minUpdateSeconds)
    : m_threshold(speakerThreshold)
    , m_minUpdateSeconds(minUpdateSeconds)
{ }

void SpeakerManager::initializeKnownSpeakers(std::vector<KnownSpeaker> speakers, InitMode mode, bool preservePermanent)
{
    if (mode == InitMode::Reset) {
        // Only entries that are both permanent and to be preserved survive, so the loop below can
        // still meet a known identifier after a reset.
        std::erase_if(m_speakers, [&](const auto& entry) { return !(preservePermanent && entry.second.isPermanent); });
    }
    for (KnownSpeaker& speaker : speakers) {
        if (speaker.currentEmbedding.empty())
            continue;
        auto it = m_speakers.find(speaker.id);
        if (it != m_speakers.end()) {
            if (mode == InitMode::Skip || (preservePermanent && it->second.isPermanent))
                continue;
            it->second = std::move(speaker);
        } else {
            // The key is copied first, so it does not depend on an object that is being moved
            // from.
            const std::string id = speaker.id;
            m_speakers.emplace(id, std::move(speaker));
        }
    }
}

void SpeakerManager::reset()
{
    std::erase_if(m_speakers, [](const auto& entry) { return !entry.second.isPermanent; });
    m_nextNumber = 1;
}

std::string SpeakerManager::nextIdentifier()
{
    // Numbers already in the table are passed over: if an enrolled voice holds "1", the first new
    // speaker becomes "2".
    for (;;) {
        std::string id = std::to_string(m_nextNumber++);
        if (!m_speakers.contains(id))
            return id;
    }
}

std::string SpeakerManager::nearest(const std::vector<float>& embedding) const
{
    return nearestExcept(embedding, {}, false);
}

std::string SpeakerManager::nearestExcept(
    const std::vector<float>& embedding, const std::vector<std::string>& excluded, bool withinThreshold) const
{
    std::string best;
    // Lower than any cosine, so the first candidate is always accepted.
    float bestSimilarity = -2.0f;
    for (const auto& [id, speaker] : m_speakers) {
        if (std::find(excluded.begin(), excluded.end(), id) != excluded.end())
            continue;
        const float similarity = cosineSimilarity(embedding, speaker.currentEmbedding);
        const float threshold = speaker.isPermanent ? permanentSpeakerThreshold() : m_threshold;
        // Each speaker is held to its own limit before ranking, so one that fails cannot hide one
        // that passes. With limits of 0.1 for permanent speakers and 0.3 for others, a permanent
        // speaker at distance 0.2 drops out and another at 0.25 wins.
        if (withinThreshold && 1.0f - similarity > threshold)
            continue;
        if (similarity > bestSimilarity) {
            bestSimilarity = similarity;
            best = id;
        }
    }
    return best;
}

// Only a voice well inside the threshold moves a speaker's embedding: a borderline match folded in would drag
// the speaker towards the next voice and let two people drift into one.
bool SpeakerManager::confident(const std::vector<float>& embedding, const KnownSpeaker& speaker) const
{
    // At a threshold of 0.3 the distance may be at most 0.15, which is a similarity of at least
    // 0.85.
    return 1.0f - cosineSimilarity(embedding, speaker.currentEmbedding) <= 0.5f * m_threshold;
}

std::string SpeakerManager::assign(const std::vector<float>& embedding, double seconds, double time)
{
    return assign(embedding, seconds, time, {});
}

std::string SpeakerManager::assign(
    const std::vector<float>& embedding, double seconds, double time, const std::vector<std::string>& excluded)
{
    const std::string best = nearestExcept(embedding, excluded, true);
    if (!best.empty()) {
        KnownSpeaker& speaker = m_speakers.at(best);
        if (!speaker.isPermanent && seconds >= m_minUpdateSeconds && confident(embedding, speaker)) {
            const double total = speaker.speechDuration + seconds;
            std::vector<float> merged(embedding.size());
            // Mean weighted by speech time: a speaker with 6 s so far and a new stretch of 2 s mix
            // at 0.75 to 0.25.
            for (std::size_t i = 0; i < merged.size(); ++i)
                merged[i] = float((speaker.currentEmbedding[i] * speaker.speechDuration + embedding[i] * seconds)
                    / (total > 0.0 ? total : 1.0));
            // The mean of two different unit vectors is shorter than 1, so the length is restored.
            speaker.currentEmbedding = l2Normalized(merged);
            speaker.updatedAt = time;
        }
        // Time counts even when the embedding stayed put, which gives the stored voice more weight
        // in a later merge.
        speaker.speechDuration += seconds;
        return best;
    }
    return open(embedding, seconds, time);
}

std::string SpeakerManager::open(const std::vector<float>& embedding, double seconds, double time)
{
    KnownSpeaker speaker;
    speaker.id = nextIdentifier();
    speaker.name = speaker.id;
    speaker.currentEmbedding = embedding;
    speaker.speechDuration = seconds;
    speaker.createdAt = time;
    speaker.updatedAt = time;
    // Copied because the speaker is moved into the map before the identifier is returned.
    const std::string id = speaker.id;
    m_speakers.emplace(id, std::move(speaker));
    return id;
}

} // namespace diarizer

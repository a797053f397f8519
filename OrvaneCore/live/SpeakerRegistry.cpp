/*
 * Keeps one voice profile per speaker label and finds the known speaker a new embedding most
 * resembles. update() folds each segment into a profile, match() compares a query with the
 * profiles of one stream, and moveProfile() joins two labels. Renames live in a second map which
 * the profile methods do not consult: update() stores under the label it is given, so a caller
 * that wants renames honoured resolves the label with resolveRename() first.
 */
#include "live/SpeakerRegistry.h"

#include <cmath>
#include <set>

namespace
{

// A vector no longer than this is left as it is: dividing by a norm near zero would give huge
// values or NaN.
constexpr float kMinDenominator = 1e-6f;

void scaleToUnitLength(QList<float>& vector)
{
    float squared = 0;
    for (float v : vector)
        squared += v * v;
    const float norm = std::sqrt(squared);
    if (norm > kMinDenominator) {
        for (float& v : vector)
            v /= norm;
    }
}

} // namespace

const RegistrySpeakerProfile* SpeakerRegistry::profile(const QString& name) const
{
    const auto it = m_profiles.find(name);
    return it == m_profiles.end() ? nullptr : &it->second;
}

void SpeakerRegistry::update(const QString& speaker, StreamType stream, const QList<float>& embedding, double duration)
{
    const auto it = m_profiles.find(speaker);
    if (it == m_profiles.end()) {
        // The first embedding serves as both centroid and best embedding. Without one the best
        // duration stays 0, so a later segment of any positive length that brings an embedding can
        // take the place.
        m_profiles.emplace(speaker,
            RegistrySpeakerProfile {
                speaker, stream, embedding, embedding, embedding.isEmpty() ? 0 : duration, duration, 1 });
        return;
    }
    RegistrySpeakerProfile& profile = it->second;
    const double oldTotal = profile.totalSpeechDuration;
    const double newTotal = oldTotal + duration;
    // Counted before the weights are worked out, because the equal weighting below divides by a
    // count that includes this segment.
    profile.segmentCount += 1;
    if (!embedding.isEmpty()) {
        // A centroid of another length cannot be averaged with this embedding: start it again from this one.
        if (profile.centroid.isEmpty() || profile.centroid.size() != embedding.size()) {
            profile.centroid = embedding;
        } else {
            // Zero-length turns (the streaming mode sends one per slot) leave no duration to weight by: then every
            // segment counts the same.
            double oldWeight;
            double newWeight;
            // With 6 s already known and a new segment of 2 s, the weights are 0.75 and 0.25. With
            // no duration at all, a third segment gets 1/3 and the old centroid 2/3.
            if (newTotal > 0) {
                oldWeight = oldTotal / newTotal;
                newWeight = duration / newTotal;
            } else {
                newWeight = 1.0 / profile.segmentCount;
                oldWeight = 1.0 - newWeight;
            }
            for (qsizetype i = 0; i < embedding.size(); ++i)
                profile.centroid[i] = static_cast<float>(profile.centroid[i] * oldWeight + embedding[i] * newWeight);
            // The weighted mean of two unit vectors that point different ways is shorter than 1,
            // so the length is restored after every blend.
            scaleToUnitLength(profile.centroid);
        }
        // Strictly longer: on a tie the earlier embedding stays, and a zero-length turn never
        // replaces one.
        if (profile.bestSegmentDuration < duration) {
            profile.bestEmbedding = embedding;
            profile.bestSegmentDuration = duration;
        }
    }
    profile.totalSpeechDuration = newTotal;
}

std::optional<RegistryMatch> SpeakerRegistry::match(
    const QList<float>& embedding, StreamType stream, float threshold) const
{
    if (embedding.isEmpty())
        return std::nullopt;
    float best = -1;
    const QString* bestName = nullptr;
    for (const auto& [name, profile] : m_profiles) {
        if (profile.stream != stream || profile.matchingVector().isEmpty())
            continue;
        const float similarity = cosineSimilarity(embedding, profile.matchingVector());
        // Only a strictly greater similarity replaces the best, which gives a tie to the label
        // that sorts first. The start value of -1 is the lowest a cosine can be.
        if (similarity > best) {
            best = similarity;
            bestName = &name;
        }
    }
    if (!bestName || best < threshold)
        return std::nullopt;
    return RegistryMatch { *bestName, best };
}

bool SpeakerRegistry::moveProfile(const QString& from, const QString& to)
{
    const auto it = m_profiles.find(from);
    if (it == m_profiles.end())
        return false;
    // Tested after the lookup, so moving a label to itself still reports whether it has a profile.
    if (from == to)
        return true;
    // Taken out before the erase, which destroys the map's element and makes the iterator invalid.
    RegistrySpeakerProfile old = std::move(it->second);
    m_profiles.erase(it);
    const auto target = m_profiles.find(to);
    if (target == m_profiles.end()) {
        // The name inside the profile must follow its key.
        old.name = to;
        m_profiles.emplace(to, std::move(old));
        return true;
    }
    RegistrySpeakerProfile& kept = target->second;
    kept.segmentCount += old.segmentCount;
    kept.totalSpeechDuration += old.totalSpeechDuration;
    // The embedding and its duration move as a pair, so later segments are compared with the right
    // length.
    if (kept.bestSegmentDuration < old.bestSegmentDuration && !old.bestEmbedding.isEmpty()) {
        kept.bestEmbedding = std::move(old.bestEmbedding);
        kept.bestSegmentDuration = old.bestSegmentDuration;
    }
    return true;
}

void SpeakerRegistry::setRename(const QString& from, const QString& to)
{
    if (from == to)
        return;
    // After A to B, a call for B to A first drops A's entry; then both A and B resolve to A
    // instead of circling.
    m_renames.erase(to);
    m_renames[from] = to;
}

QString SpeakerRegistry::resolveRename(const QString& label) const
{
    QString current = label;
    std::set<QString> seen { current };
    // With A to B and B to C stored, A resolves to C. A label without a rename comes back
    // unchanged.
    for (auto it = m_renames.find(current); it != m_renames.end(); it = m_renames.find(current)) {
        // setRename keeps the chains acyclic; the guard only makes a cycle, should one appear, end the walk.
        if (!seen.insert(it->second).second)
            break;
        current = it->second;
    }
    return current;
}

void SpeakerRegistry::clear()
{
    m_profiles.clear();
    m_renames.clear();
}

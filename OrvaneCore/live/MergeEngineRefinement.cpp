// The refinement pass of MergeEngine: the second look at the live attribution, every 15 s and once in the flush.

#include <algorithm>

#include "base/Logging.h"
#include "live/MergeEngine.h"
#include "voiceid/VoiceMatcher.h"

void MergeEngine::refinementPass()
{
    if (m_diarizationSegments.isEmpty())
        return;
    // Only the first correction that changes anything is applied; the others wait for a later pass.
    const bool changed
        = mergeSimilarSpeakers() || matchEnrolledVoices() || reattributeSegments() || resolveUnattributed();
    if (!changed)
        return;
    qCInfo(lcMergeEngine, "[REFINEMENT] Pass complete, changes applied");
    publishMergedSegments();
}

bool MergeEngine::mergeSimilarSpeakers()
{
    QStringList names;
    for (const auto& entry : m_registry.profiles())
        names.append(entry.first);
    bool merged = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            const RegistrySpeakerProfile* first = m_registry.profile(names[i]);
            const RegistrySpeakerProfile* second = m_registry.profile(names[j]);
            if (!first || !second || first->stream != second->stream)
                continue;
            if (first->matchingVector().isEmpty() || second->matchingVector().isEmpty())
                continue;
            const float similarity = cosineSimilarity(first->matchingVector(), second->matchingVector());
            if (similarity < kSpeakerMergeThreshold)
                continue;
            const bool keepFirst = first->totalSpeechDuration >= second->totalSpeechDuration;
            const QString kept = keepFirst ? names[i] : names[j];
            const QString absorbed = keepFirst ? names[j] : names[i];
            qCInfo(lcMergeEngine, "[REFINEMENT] Merging '%s' into '%s' (similarity %.3f)", qUtf8Printable(absorbed),
                qUtf8Printable(kept), similarity);
            for (TaggedSegment& segment : m_diarizationSegments) {
                if (segment.speaker == absorbed)
                    segment.speaker = kept;
            }
            m_registry.moveProfile(absorbed, kept);
            m_registry.setRename(absorbed, kept);
            merged = true;
        }
    }
    return merged;
}

bool MergeEngine::matchEnrolledVoices()
{
    if (!m_voices.hasEnrolledVoices())
        return false;
    const SpeakerRegistry::Profiles snapshot = m_registry.profiles();
    bool renamed = false;
    for (const auto& [name, profile] : snapshot) {
        if (m_identifiedSpeakers.contains(name))
            continue;
        const QList<float>& vector = profile.matchingVector();
        if (vector.isEmpty())
            continue; // examined once it has a vector
        m_identifiedSpeakers.insert(name);
        const VoiceMatch match = m_voices.bestMatch(vector);
        if (!match.userID || *match.userID == name)
            continue;
        qCInfo(lcMergeEngine, "[REFINEMENT] '%s' matches enrolled voice '%s' (similarity %.3f)", qUtf8Printable(name),
            qUtf8Printable(*match.userID), match.similarity);
        renameSpeaker(name, *match.userID);
        renamed = true;
    }
    return renamed;
}

bool MergeEngine::reattributeSegments()
{
    const float threshold = m_embeddingMatchThreshold;
    bool moved = false;
    for (TaggedSegment& segment : m_diarizationSegments) {
        if (segment.embedding.isEmpty() || !segment.isFinal || segment.text.isEmpty())
            continue;
        const RegistrySpeakerProfile* own = m_registry.profile(segment.speaker);
        if (!own)
            continue;
        const float current = cosineSimilarity(segment.embedding, own->matchingVector());
        float best = -1.0f;
        const QString* bestName = nullptr;
        for (const auto& [name, profile] : m_registry.profiles()) {
            if (profile.stream != segment.stream || name == segment.speaker || profile.matchingVector().isEmpty())
                continue;
            const float similarity = cosineSimilarity(segment.embedding, profile.matchingVector());
            if (similarity > best) {
                best = similarity;
                bestName = &name;
            }
        }
        if (!bestName || best < threshold || !(best > current + kReattributionMargin))
            continue;
        qCInfo(lcMergeEngine, "[REFINEMENT] Re-attribute [%.1fs-%.1fs] '%s' → '%s' (sim %.3f → %.3f)", segment.start,
            segment.end, qUtf8Printable(segment.speaker), qUtf8Printable(*bestName), current, best);
        segment.speaker = *bestName;
        moved = true;
    }
    return moved;
}

bool MergeEngine::resolveUnattributed()
{
    QList<qsizetype> resolved;
    const QList<UnattributedEntry> waiting = m_unattributedASR;
    for (qsizetype position = 0; position < waiting.size(); ++position) {
        const ASRSegment& a = waiting[position].asr;
        if (const auto overlap = bestOverlappingSegment(a)) {
            attributeByOverlap(a, *overlap);
            resolved.append(position);
            continue;
        }
        const TaggedSegment* before = nullptr;
        const TaggedSegment* after = nullptr;
        for (const TaggedSegment& candidate : std::as_const(m_diarizationSegments)) {
            if (candidate.stream != a.stream || !candidate.isFinal || candidate.text.isEmpty())
                continue;
            if (candidate.end <= a.start + kNeighbourTolerance && (!before || candidate.end > before->end))
                before = &candidate;
            if (candidate.start >= a.end - kNeighbourTolerance && (!after || candidate.start < after->start))
                after = &candidate;
        }
        if (!before || !after || before->speaker != after->speaker)
            continue;
        const QString speaker = before->speaker;
        qCInfo(lcMergeEngine, "[REFINEMENT] Short segment [%.1fs-%.1fs] → '%s' (same speaker before & after): \"%s\"",
            a.start, a.end, qUtf8Printable(speaker), qUtf8Printable(a.text));
        appendSegment(a, speaker, {});
        resolved.append(position);
    }
    // Highest position first, so the positions still to remove stay valid.
    for (auto it = resolved.crbegin(); it != resolved.crend(); ++it)
        m_unattributedASR.removeAt(*it);
    return !resolved.isEmpty();
}

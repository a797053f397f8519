// The refinement pass of MergeEngine: the second look at the live attribution, every 15 s and once in the flush.

#include <algorithm>
#include <map>
#include <vector>

#include <QSet>

#include "base/Logging.h"
#include "live/MergeEngine.h"
#include "voiceid/VoiceMatcher.h"

void MergeEngine::refinementPass()
{
    // The corrections rewrite or search the stored turns, so with none stored the pass ends here,
    // before the naming as well, and nothing is published.
    if (m_diarizationSegments.isEmpty())
        return;
    // Only the first correction that changes anything is applied; the others wait for a later pass. The names
    // follow whatever it changed.
    const bool changed = mergeSimilarSpeakers() || reattributeSegments() || resolveUnattributed();
    // Kept out of the short-circuit chain above, so it runs even when a correction has just
    // changed something. A merge erases the absorbed label's name and may change the kept voice,
    // so the names have to be settled before publishing.
    const bool renamed = nameEnrolledSpeakers();
    if (!changed && !renamed)
        return;
    qCInfo(lcMergeEngine, "[REFINEMENT] Pass complete, changes applied");
    publishMergedSegments();
}

// Takes the enrolled identifiers as an argument, so mergeSimilarSpeakers gathers them once for all
// its pairs. The label's own identity is tested before m_voiceNames, so a label that is an
// identifier is never answered with another voice's name.
QString MergeEngine::enrolledNameOf(const QString& label, const QSet<QString>& enrolled) const
{
    if (enrolled.contains(label))
        return label;
    const auto named = m_voiceNames.find(label);
    return named == m_voiceNames.end() ? QString() : named->second;
}

bool MergeEngine::mergeSimilarSpeakers()
{
    // The labels are copied out first because moveProfile changes the registry while the loops
    // below are still running.
    QStringList names;
    for (const auto& entry : m_registry.profiles())
        names.append(entry.first);
    QSet<QString> enrolled;
    if (m_voices.hasEnrolledVoices()) {
        for (const EnrolledVoice& voice : m_voices.allVoices())
            enrolled.insert(voice.userID);
    }
    bool merged = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        for (qsizetype j = i + 1; j < names.size(); ++j) {
            // Profiles are looked up afresh for each pair, since an earlier merge in this pass may
            // have removed one. With labels A, B and C, once B has gone into A, the pair B and C
            // finds no profile for B and is skipped.
            const RegistrySpeakerProfile* first = m_registry.profile(names[i]);
            const RegistrySpeakerProfile* second = m_registry.profile(names[j]);
            if (!first || !second || first->stream != second->stream)
                continue;
            if (first->matchingVector().isEmpty() || second->matchingVector().isEmpty())
                continue;
            const float similarity = cosineSimilarity(first->matchingVector(), second->matchingVector());
            // The threshold itself counts as a match: 0.85 goes on to the name rules, 0.84 does
            // not.
            if (similarity < kSpeakerMergeThreshold)
                continue;
            // An enrolled name is the user's own word for the voice: it outranks any anonymous label, whatever
            // their speech, and two people enrolled apart are never made one. An anonymous speaker joins a named
            // one only when its own voice matches that name too, so the name never gathers a crowd.
            const QString firstName = enrolledNameOf(names[i], enrolled);
            const QString secondName = enrolledNameOf(names[j], enrolled);
            if (!firstName.isEmpty() && !secondName.isEmpty() && firstName != secondName)
                continue;
            // The inequality is true when exactly one of the two has an enrolled name. The
            // anonymous one must then have that same name as its best match; no match at all also
            // keeps them apart.
            if (firstName.isEmpty() != secondName.isEmpty()) {
                const RegistrySpeakerProfile* anonymous = firstName.isEmpty() ? first : second;
                const QString& name = firstName.isEmpty() ? secondName : firstName;
                const VoiceMatch match = m_voices.bestMatch(anonymous->matchingVector());
                if (!match.userID || *match.userID != name)
                    continue;
            }
            // With exactly one named, the named label stays even if it has 5 s of speech against
            // 40 s. Otherwise the longer total speech stays, and on equal totals the first label
            // does.
            const bool keepFirst = firstName.isEmpty() != secondName.isEmpty()
                ? !firstName.isEmpty()
                : first->totalSpeechDuration >= second->totalSpeechDuration;
            const QString kept = keepFirst ? names[i] : names[j];
            const QString absorbed = keepFirst ? names[j] : names[i];
            qCInfo(lcMergeEngine, "[REFINEMENT] Merging '%s' into '%s' (similarity %.3f)", qUtf8Printable(absorbed),
                qUtf8Printable(kept), similarity);
            for (TaggedSegment& segment : m_diarizationSegments) {
                if (segment.speaker == absorbed)
                    segment.speaker = kept;
            }
            // Both `first` and `second` point into the registry that changes here, so neither may
            // be read from this line on.
            m_registry.moveProfile(absorbed, kept);
            // The diarizer still knows the absorbed label. relabel() passes later revisions
            // through the registry's renames, so without this entry they could bring that label
            // back.
            m_registry.setRename(absorbed, kept);
            m_voiceNames.erase(absorbed);
            merged = true;
        }
    }
    return merged;
}

// Builds the whole label-to-name map anew and swaps it in only if it differs from m_voiceNames.
// With no enrolled voices the new map is empty, which takes back names given earlier.
bool MergeEngine::nameEnrolledSpeakers()
{
    std::map<QString, QString> names;
    const QList<EnrolledVoice> voices = m_voices.hasEnrolledVoices() ? m_voices.allVoices() : QList<EnrolledVoice>();
    std::map<QString, float> similarities; // of each named label to its voice, for the log
    // The streams are worked out apart, so one voice may name a speaker in each of them.
    for (const StreamType stream : { StreamType::Mic, StreamType::Meeting }) {
        if (voices.isEmpty())
            break;
        // The stream's speakers heard long enough to be named, in label order: each other's cohort.
        QStringList labels;
        // Row s of `similarity`, entry s of `eligible` and `labels[s]` must describe the same
        // speaker, so all three grow together after the same skips. The columns follow the order
        // of `voices`.
        std::vector<std::vector<float>> similarity;
        std::vector<int> eligible;
        QSet<QString> taken; // enrolled names that are labels of this stream already
        for (const auto& [label, profile] : m_registry.profiles()) {
            if (profile.stream != stream)
                continue;
            // Noted before the speech check below, so a label that is an enrolled identifier
            // reserves its voice even with less than 3 s of speech.
            taken.insert(label);
            const QList<float>& vector = profile.matchingVector();
            if (vector.isEmpty() || profile.totalSpeechDuration < kMinDurationForVoiceID)
                continue;
            labels.append(label);
            std::vector<float>& row = similarity.emplace_back();
            for (const EnrolledVoice& voice : voices)
                row.push_back(cosineSimilarity(vector, voice.vector));
            // The matcher's threshold decides whether the speaker's best voice is near enough to name it at all.
            const VoiceMatch match = m_voices.bestMatch(vector);
            // Stays -1 when the matcher finds no voice or one that is not in `voices`. The
            // speaker's similarity row is kept either way, so it still counts in the comparison
            // with the others.
            int index = -1;
            for (qsizetype v = 0; match.userID && v < voices.size(); ++v) {
                if (voices[v].userID == *match.userID) {
                    index = int(v);
                    break;
                }
            }
            eligible.push_back(index);
        }
        const std::vector<int> chosen = diarizer::namesByCohort(similarity, eligible, kEnrolledNameMargin);
        for (qsizetype s = 0; s < labels.size(); ++s) {
            const int v = chosen[std::size_t(s)];
            if (v < 0 || taken.contains(voices[v].userID))
                continue;
            names.emplace(labels[s], voices[v].userID);
            similarities.emplace(labels[s], similarity[std::size_t(s)][std::size_t(v)]);
        }
    }
    // Only labels and names are compared; a similarity that moved without changing a name causes
    // no publishing.
    if (names == m_voiceNames)
        return false;
    for (const auto& [label, name] : m_voiceNames) {
        const auto now = names.find(label);
        if (now == names.end() || now->second != name)
            qCInfo(lcMergeEngine, "VoiceID: '%s' no longer shown as '%s'", qUtf8Printable(label), qUtf8Printable(name));
    }
    for (const auto& [label, name] : names) {
        const auto before = m_voiceNames.find(label);
        if (before == m_voiceNames.end() || before->second != name)
            qCInfo(lcMergeEngine, "VoiceID: '%s' → '%s' (similarity %.3f, the stream's most like it)",
                qUtf8Printable(label), qUtf8Printable(name), double(similarities.at(label)));
    }
    m_voiceNames = std::move(names);
    return true;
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
        // The row's own voice is measured against its present speaker first. With 0.60 there,
        // another speaker must score above 0.65 and also reach the match threshold, so near ties
        // do not flip rows back and forth.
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
        // The registry profiles are not touched in this loop, so the result does not depend on the
        // order in which rows are visited.
        segment.speaker = *bestName;
        moved = true;
    }
    return moved;
}

bool MergeEngine::resolveUnattributed()
{
    QList<qsizetype> resolved;
    // `a` below refers into this copy, so it and the noted positions hold whatever the attribution
    // calls do before the removal at the end.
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
            // The neighbours may reach 0.5 s into the segment. For text from 10.0 s to 10.6 s,
            // `before` is the latest row ending by 10.5 s, and `after` the earliest one starting
            // from 10.1 s.
            if (candidate.end <= a.start + kNeighbourTolerance && (!before || candidate.end > before->end))
                before = &candidate;
            if (candidate.start >= a.end - kNeighbourTolerance && (!after || candidate.start < after->start))
                after = &candidate;
        }
        // A segment with text on one side only, or between two different speakers, stays waiting
        // for a later pass.
        if (!before || !after || before->speaker != after->speaker)
            continue;
        // Copied out because `before` points into m_diarizationSegments and is not to be read once
        // appendSegment has been called.
        const QString speaker = before->speaker;
        qCInfo(lcMergeEngine, "[REFINEMENT] Short segment [%.1fs-%.1fs] → '%s' (same speaker before & after): \"%s\"",
            a.start, a.end, qUtf8Printable(speaker), qUtf8Printable(a.text));
        // The speaker is inferred from position, not from a voice, so no embedding is given;
        // reattributeSegments passes over rows without one.
        appendSegment(a, speaker, {});
        resolved.append(position);
    }
    // Highest position first, so the positions still to remove stay valid.
    for (auto it = resolved.crbegin(); it != resolved.crend(); ++it)
        m_unattributedASR.removeAt(*it);
    return !resolved.isEmpty();
}

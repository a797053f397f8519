#include "refinement/RefinedSpeakerMapping.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/Logging.h"
#include "voiceid/VoiceID.h"

namespace
{

struct OfflineSpeaker
{
    QString id;
    std::vector<const diarizer::SpeakerSegment*> segments; // in the diarizer's order
    double total = 0; // speaking time: each turn's length in floats, summed in doubles
};

// The speakers of one result, longest speaking time first; equal times in ascending identifier order.
std::vector<OfflineSpeaker> speakersBySpeakingTime(const DiarizationResult& result)
{
    std::map<QString, OfflineSpeaker> byId;
    for (const diarizer::SpeakerSegment& segment : result.segments) {
        const QString id = QString::fromStdString(segment.speakerId);
        OfflineSpeaker& speaker = byId[id];
        speaker.id = id;
        speaker.segments.push_back(&segment);
        speaker.total += double(segment.end - segment.start);
    }
    std::vector<OfflineSpeaker> speakers;
    for (auto& [id, speaker] : byId)
        speakers.push_back(std::move(speaker));
    std::stable_sort(speakers.begin(), speakers.end(),
        [](const OfflineSpeaker& a, const OfflineSpeaker& b) { return a.total > b.total; });
    return speakers;
}

// Pass 1: the enrolled voice most like the speaker's embedding, among the names not taken in this stream.
void matchByVoice(const DiarizationResult& result, const std::vector<OfflineSpeaker>& speakers,
    const QList<VoiceEmbedding>& voices, float threshold, QMap<QString, QString>& mapping)
{
    if (voices.isEmpty())
        return;
    std::set<QString> usedNames;
    for (const OfflineSpeaker& speaker : speakers) {
        const auto embedding = result.speakerDatabase.constFind(speaker.id);
        if (embedding == result.speakerDatabase.cend() || embedding->isEmpty())
            continue;
        const VoiceEmbedding* best = nullptr;
        float bestSimilarity = 0;
        for (const VoiceEmbedding& voice : voices) {
            if (usedNames.count(voice.userID))
                continue;
            const float similarity = VoiceID::cosineSimilarity(*embedding, voice.vector);
            // Strictly greater: among equal similarities the voice met first, the newest enrolment, stays.
            if (similarity >= threshold && (!best || similarity > bestSimilarity)) {
                best = &voice;
                bestSimilarity = similarity;
            }
        }
        if (!best)
            continue;
        mapping.insert(RefinedSpeakerMapping::offlineLabel(result.stream, speaker.id), best->userID);
        usedNames.insert(best->userID);
        qCInfo(lcRefiner, "[REFINE] Mapping offline %s → '%s' (embedding similarity %.3f)", qUtf8Printable(speaker.id),
            qUtf8Printable(best->userID), double(bestSimilarity));
    }
}

// Pass 2: the live speaker the offline speaker overlaps most, over the stream's final live segments with text.
void matchByTime(const DiarizationResult& result, const std::vector<OfflineSpeaker>& speakers,
    const QList<TaggedSegment>& liveSegments, QMap<QString, QString>& mapping)
{
    std::vector<const TaggedSegment*> candidates;
    for (const TaggedSegment& live : liveSegments) {
        if (live.stream == result.stream && live.isFinal && !live.text.isEmpty())
            candidates.push_back(&live);
    }
    for (const OfflineSpeaker& speaker : speakers) {
        const QString label = RefinedSpeakerMapping::offlineLabel(result.stream, speaker.id);
        if (mapping.contains(label))
            continue;
        QMap<QString, double> overlapByLabel; // ordered by label: equal overlaps go to the label sorting first
        for (const diarizer::SpeakerSegment* segment : speaker.segments) {
            for (const TaggedSegment* live : candidates) {
                const double overlap
                    = std::min(live->end, double(segment->end)) - std::max(live->start, double(segment->start));
                if (overlap > 0)
                    overlapByLabel[live->speaker] += overlap;
            }
        }
        QString chosen = label;
        double best = 0;
        double sum = 0;
        for (auto it = overlapByLabel.cbegin(); it != overlapByLabel.cend(); ++it) {
            sum += it.value();
            if (it.value() > best) {
                best = it.value();
                chosen = it.key();
            }
        }
        mapping.insert(label, chosen);
        qCInfo(lcRefiner, "[REFINE] Mapping offline %s → '%s' (%.1fs temporal overlap)", qUtf8Printable(speaker.id),
            qUtf8Printable(chosen), sum);
    }
}

} // namespace

QString RefinedSpeakerMapping::offlineLabel(StreamType stream, const QString& speakerId)
{
    return rawValue(stream) + QLatin1Char('-') + speakerId;
}

QMap<QString, QString> RefinedSpeakerMapping::mapOfflineSpeakers(const QList<TaggedSegment>& liveSegments,
    const QList<DiarizationResult>& results, const QList<VoiceEmbedding>& enrolledVoices, float threshold)
{
    QMap<QString, QString> mapping;
    for (const DiarizationResult& result : results) {
        const std::vector<OfflineSpeaker> speakers = speakersBySpeakingTime(result);
        matchByVoice(result, speakers, enrolledVoices, threshold, mapping);
        matchByTime(result, speakers, liveSegments, mapping);
    }
    return mapping;
}

QMap<QString, QString> RefinedSpeakerMapping::mapOfflineSpeakers(
    const QList<TaggedSegment>& liveSegments, const QList<DiarizationResult>& results)
{
    return mapOfflineSpeakers(
        liveSegments, results, VoiceID::shared().allEnrolledVoices(), VoiceID::similarityThreshold());
}

#include "refinement/RefinedSpeakerMapping.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <QSet>

#include "EnrolledNaming.h"
#include "base/Logging.h"
#include "transcript/NewSpeakerLabel.h"
#include "voiceid/VoiceID.h"

namespace
{

// The live transcript's label for text the merge engine found no speaker for.
const QString kUnresolvedSpeaker = QStringLiteral("Speaker-?");

struct OfflineSpeaker
{
    QString id;
    std::vector<const diarizer::SpeakerSegment*> segments; // in the diarizer's order
    double total = 0; // speaking time: each turn's length in floats, summed in doubles
};

// The speakers of one result, longest speaking time first; equal times in ascending identifier order. This order
// settles every tie below, so one input always gives one mapping.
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

// What one stream's speakers have been given so far, index for index with the speakers; empty: not yet named.
struct StreamNaming
{
    std::vector<QString> names;
    std::set<QString> used; // every name given in this stream: none goes to two speakers
};

// Pass 1: each enrolled voice names at most one speaker of the stream, with the stream's speakers that have an
// embedding as the cohort (diarizer::namesByCohort): the speaker most like the voice, when that voice is its own best
// one (equal similarities: the newer enrolment, the voices' order) at or above the threshold, and it stands
// kEnrolledNameMargin above the stream's next most similar speaker. A fixed threshold alone gives the name to other
// people whose voices this embedding scores alike; within one meeting the enrolled person is the one that stands
// out. On equal similarity the speaker earlier in speaking-time order is the voice's most similar.
void matchByVoice(const DiarizationResult& result, const std::vector<OfflineSpeaker>& speakers,
    const QList<VoiceEmbedding>& voices, float threshold, StreamNaming& naming)
{
    std::vector<size_t> cohort; // speaker indices, one for each row below
    std::vector<std::vector<float>> similarity;
    std::vector<int> eligible;
    for (size_t i = 0; i < speakers.size() && !voices.isEmpty(); ++i) {
        const auto embedding = result.speakerDatabase.constFind(speakers[i].id);
        if (embedding == result.speakerDatabase.cend() || embedding->isEmpty())
            continue;
        cohort.push_back(i);
        std::vector<float>& row = similarity.emplace_back();
        int best = -1;
        for (qsizetype v = 0; v < voices.size(); ++v) {
            row.push_back(VoiceID::cosineSimilarity(*embedding, voices[v].vector));
            if (row.back() >= threshold && (best < 0 || row.back() > row[size_t(best)]))
                best = int(v);
        }
        eligible.push_back(best);
    }
    const std::vector<int> chosen = diarizer::namesByCohort(similarity, eligible, diarizer::kEnrolledNameMargin);
    for (size_t k = 0; k < cohort.size(); ++k) {
        const int v = chosen[k];
        if (v < 0)
            continue;
        const QString& name = voices[v].userID;
        if (naming.used.count(name)) // one user enrolled twice still names one speaker
            continue;
        const size_t i = cohort[k];
        naming.names[i] = name;
        naming.used.insert(name);
        qCInfo(lcRefiner, "[REFINE] Mapping offline %s → '%s' (embedding similarity %.3f)",
            qUtf8Printable(speakers[i].id), qUtf8Printable(name), double(similarity[k][size_t(v)]));
    }
}

// Pass 2: each speaker not named by voice claims the live speaker of the stream it overlaps most (equal overlaps:
// the label sorting first). A live name goes to the claimant that overlaps it most, the one earlier in
// speaking-time order on equal overlap; it is not given when pass 1 gave that name in this stream already.
// Speakers left without a name get new ones, in speaking-time order, that no speaker of the meeting has.
void matchByTime(const DiarizationResult& result, const std::vector<OfflineSpeaker>& speakers,
    const QList<TaggedSegment>& liveSegments, StreamNaming& naming, QSet<QString>& meetingNames)
{
    // Text the live pass found no speaker for ("Speaker-?") names nobody: a voice the refinement found there gets a
    // name of its own.
    std::vector<const TaggedSegment*> candidates;
    for (const TaggedSegment& live : liveSegments) {
        if (live.stream == result.stream && live.isFinal && !live.text.isEmpty() && live.speaker != kUnresolvedSpeaker)
            candidates.push_back(&live);
    }
    struct Claim
    {
        QString label; // empty: the speaker overlaps no live speaker
        double overlap = 0; // with the claimed label
        double sum = 0; // with every live speaker, for the log
    };
    std::vector<bool> pending(speakers.size());
    for (size_t i = 0; i < speakers.size(); ++i)
        pending[i] = naming.names[i].isEmpty();
    std::vector<Claim> claims(speakers.size());
    std::map<QString, size_t> winnerByLabel;
    for (size_t i = 0; i < speakers.size(); ++i) {
        if (!pending[i])
            continue;
        QMap<QString, double> overlapByLabel; // ordered by label: equal overlaps go to the label sorting first
        for (const diarizer::SpeakerSegment* segment : speakers[i].segments) {
            for (const TaggedSegment* live : candidates) {
                const double overlap
                    = std::min(live->end, double(segment->end)) - std::max(live->start, double(segment->start));
                if (overlap > 0)
                    overlapByLabel[live->speaker] += overlap;
            }
        }
        Claim& claim = claims[i];
        for (auto it = overlapByLabel.cbegin(); it != overlapByLabel.cend(); ++it) {
            claim.sum += it.value();
            if (it.value() > claim.overlap) {
                claim.overlap = it.value();
                claim.label = it.key();
            }
        }
        if (claim.label.isEmpty() || naming.used.count(claim.label))
            continue;
        // Speakers are visited in speaking-time order, so only a strictly larger overlap takes the name over.
        const auto [held, inserted] = winnerByLabel.try_emplace(claim.label, i);
        if (!inserted && claim.overlap > claims[held->second].overlap)
            held->second = i;
    }
    for (const auto& [label, winner] : winnerByLabel) {
        naming.names[winner] = label;
        naming.used.insert(label);
    }
    for (size_t i = 0; i < speakers.size(); ++i) {
        if (!pending[i])
            continue;
        if (naming.names[i].isEmpty()) {
            naming.names[i] = NewSpeakerLabel::forStream(result.stream, meetingNames);
            naming.used.insert(naming.names[i]);
        }
        meetingNames.insert(naming.names[i]);
        qCInfo(lcRefiner, "[REFINE] Mapping offline %s → '%s' (%.1fs temporal overlap)", qUtf8Printable(speakers[i].id),
            qUtf8Printable(naming.names[i]), claims[i].sum);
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
    // A new name is new to the live transcript, to the enrolled voices and to every name given here.
    QSet<QString> meetingNames;
    for (const TaggedSegment& live : liveSegments)
        meetingNames.insert(live.speaker);
    for (const VoiceEmbedding& voice : enrolledVoices)
        meetingNames.insert(voice.userID);

    QMap<QString, QString> mapping;
    for (const DiarizationResult& result : results) {
        const std::vector<OfflineSpeaker> speakers = speakersBySpeakingTime(result);
        StreamNaming naming { std::vector<QString>(speakers.size()), {} };
        matchByVoice(result, speakers, enrolledVoices, threshold, naming);
        matchByTime(result, speakers, liveSegments, naming, meetingNames);
        for (size_t i = 0; i < speakers.size(); ++i)
            mapping.insert(offlineLabel(result.stream, speakers[i].id), naming.names[i]);
    }
    return mapping;
}

QMap<QString, QString> RefinedSpeakerMapping::mapOfflineSpeakers(
    const QList<TaggedSegment>& liveSegments, const QList<DiarizationResult>& results)
{
    const VoiceID& voices = VoiceID::shared();
    return mapOfflineSpeakers(liveSegments, results, voices.allEnrolledVoices(), voices.similarityThreshold());
}

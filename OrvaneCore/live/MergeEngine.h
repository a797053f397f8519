#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include "EnrolledNaming.h"
#include "base/SettingsKeys.h"
#include "base/SharedInstance.h"
#include "diarization/DiarizationMode.h"
#include "diarization/DiarizationRegistration.h"
#include "live/SpeakerRegistry.h"
#include "transcript/ASRSegment.h"
#include "transcript/MergeEngineInput.h"
#include "transcript/TaggedSegment.h"

class Clock;
class DiarizationEmbeddingSource;
class VoiceMatcher;

// Puts the live transcript of a recording together: diarization turns and recognised text of both streams come
// in, final text is attributed to speakers in a merge pass 0.25 s after the last input, a refinement pass every
// 15 s corrects speakers, and the speaker-tagged list is published in mergedSegments. One engine serves one
// recording after another: reset() before each, flushUnattributed() after each.
//
// Enrolled names: a live speaker is shown under an enrolled voice's name while it is the stream's speaker most
// like that voice by kEnrolledNameMargin over the stream's other speakers (diarizer::namesByCohort), its own best
// voice reaching the match threshold. The labels the engine keeps stay those of the diarizers; the names are
// worked out again whenever a speaker's voice changes and are put on the rows as they are published, so a name
// moves to the right speaker once the meeting shows who that is, and one voice names one speaker of a stream. A
// label that is an enrolled user identifier already (the windowed diarizer names a window's speaker after an
// enrolled voice itself) keeps it, and that voice then names no other speaker of the stream.
//
// Thread rule: a GUI-thread object. Every member, the inputs included, is called on the GUI thread; producers
// on other threads hop to it first. Embedding extractions run on the diarization managers' threads and come
// back to the GUI thread through their futures.
class MergeEngine : public QObject,
                    public MergeEngineInput,
                    public DiarizationRegistration,
                    public SharedInstance<MergeEngine>
{
    Q_OBJECT
    Q_PROPERTY(QList<TaggedSegment> mergedSegments READ mergedSegments NOTIFY mergedSegmentsChanged)

public:
    static constexpr std::chrono::milliseconds kMergeInterval { 250 };
    static constexpr double kMinOverlapThreshold = 0.5;
    static constexpr double kMinDurationForExtraction = 2.0;
    static constexpr double kPermanentTimeoutDelay = 30.0;
    static constexpr float kSpeakerMergeThreshold = 0.85f;
    static constexpr std::chrono::milliseconds kRefinementInterval { 15000 };
    static constexpr double kMinDurationForVoiceID = 3.0;
    static constexpr float kEnrolledNameMargin = diarizer::kEnrolledNameMargin;
    static constexpr int kMaxExtractionRetries = 5;
    static constexpr float kDefaultEmbeddingMatchThreshold = float(SettingsKeys::kEmbeddingMatchThreshold.fallback);
    static constexpr float kReattributionMargin = 0.05f;
    static constexpr double kNeighbourTolerance = 0.5;
    static constexpr double kCollapseGap = 1.5;

    /// The label of text that found no speaker.
    static QString unresolvedSpeaker() { return QStringLiteral("Speaker-?"); }

    /// What one recording's merge holds to from its start to its end; given at each reset().
    struct Choices
    {
        DiarizationMode mode = DiarizationMode::Windowed;
        /// The cosine similarity from which a segment without a speaker goes to the speaker whose voice it has;
        /// zero or negative stands for kDefaultEmbeddingMatchThreshold.
        float embeddingMatchThreshold = kDefaultEmbeddingMatchThreshold;
    };

    /// Holds the default choices until the first reset().
    MergeEngine(Clock& clock, VoiceMatcher& voices, QObject* parent = nullptr);
    ~MergeEngine() override;

    /// The live transcript as last published: final rows ordered by start, then volatile rows ordered by end.
    const QList<TaggedSegment>& mergedSegments() const { return m_mergedSegments; }

    /// Stores one speaker turn (streaming mode) and re-arms the merge timer.
    void add(const TaggedSegment& turn) override;
    /// Stores the turns of one window (windowed mode); an empty batch changes nothing.
    void addBatch(const QList<TaggedSegment>& turns) override;
    /// Stores a volatile result as its stream's live partial, or buffers a final one for the next merge pass.
    void addASR(const ASRSegment& segment) override;
    /// Gives the revisions' speakers (through the registry's renames) to the stored turns and text of their stream
    /// that lie mostly inside a revision's span, and re-arms the merge timer so the change is published.
    void relabel(const QList<TaggedSegment>& revisions) override;
    /// Remembers the stream's diarization manager for embedding extraction until reset() or its destruction.
    void registerDiarizationManager(DiarizationEmbeddingSource& manager, StreamType stream) override;

    /// Empties every per-recording state, takes the choices for the coming recording, stops both timers and
    /// publishes an empty list. Called before each recording starts.
    void reset(const Choices& choices);
    /// Starts (or restarts) the refinement pass every 15 s.
    void startRefinementTimer();
    /// Stops the pending merge pass and the refinement timer; new input re-arms the merge timer.
    void stopTimers();
    /// Gives every final segment still without a speaker a label (by overlap, by a stored embedding, by the
    /// refinement pass, else "Speaker-?") and publishes the final transcript before returning. No extraction
    /// starts after it until the next reset().
    void flushUnattributed();

    /// Runs one live merge pass now. The merge timer calls it; tests and the benchmark call it directly.
    void mergePass();
    /// Runs one refinement pass now. The refinement timer and the flush call it; tests call it directly.
    void refinementPass();

    /// Sorts by start and joins consecutive rows of one speaker and stream less than 1.5 s apart ("Speaker-?"
    /// rows never join).
    static QList<TaggedSegment> collapseAdjacentSegments(QList<TaggedSegment> segments);

    /// The live speakers of the recording, for inspection.
    const SpeakerRegistry& registry() const { return m_registry; }
    /// The name a live label is shown under: the enrolled voice that names it now, else the label itself.
    QString shownSpeaker(const QString& label) const
    {
        const auto named = m_voiceNames.find(label);
        return named == m_voiceNames.end() ? label : named->second;
    }
    /// The diarization mode this recording uses, given at the last reset().
    DiarizationMode diarizationMode() const { return m_mode; }
    /// The embedding match threshold this recording uses, the default in place of a non-positive one given.
    float embeddingMatchThreshold() const { return m_embeddingMatchThreshold; }

signals:
    void mergedSegmentsChanged(const QList<TaggedSegment>& segments);

private:
    struct UnattributedEntry
    {
        ASRSegment asr;
        QDateTime addedAt;
    };

    // Extraction state is per stream: two streams' segments that start at the same instant are different work.
    struct ExtractionKey
    {
        StreamType stream;
        double start;
        auto operator<=>(const ExtractionKey&) const = default;
    };
    static ExtractionKey keyOf(const ASRSegment& segment) { return { segment.stream, segment.start }; }

    struct OverlapMatch
    {
        qsizetype position;
        TaggedSegment segment;
    };

    // The threshold given, or the default in place of a zero or negative one.
    static float effectiveThreshold(float given);
    void storeTurn(const TaggedSegment& turn);
    void startMergeTimer();
    void updateRegistry(const QString& speaker, StreamType stream, const QList<float>& embedding, double duration);
    /// Builds the registry profile of `label` again from the stored turns under it (none: no profile).
    void rebuildProfile(const QString& label);
    std::optional<RegistryMatch> matchRegistry(const QList<float>& embedding, StreamType stream) const;

    std::optional<OverlapMatch> bestOverlappingSegment(const ASRSegment& segment) const;
    void attributeByOverlap(const ASRSegment& segment, const OverlapMatch& match);
    /// Removes the segment's extracted embedding, if there is one, and gives it with the registry speaker of the
    /// segment's stream that it matches.
    std::optional<std::pair<RegistryMatch, QList<float>>> takeEmbeddingMatch(const ASRSegment& segment);
    void requestEmbedding(const ASRSegment& segment);
    void applyExtraction(const ASRSegment& segment, quint64 generation, const QList<float>& embedding);
    void appendSegment(const ASRSegment& segment, const QString& speaker, const QList<float>& embedding);
    std::optional<TaggedSegment> latestEndingSegment(StreamType stream) const;
    void publishMergedSegments();

    bool mergeSimilarSpeakers();
    /// Works out again which live speaker each enrolled voice names; answers whether any shown name changed.
    bool nameEnrolledSpeakers();
    /// The enrolled name a label stands for: the label itself when it is an enrolled user identifier, else the
    /// voice naming it now; empty for an anonymous speaker.
    QString enrolledNameOf(const QString& label, const QSet<QString>& enrolled) const;
    bool reattributeSegments();
    bool resolveUnattributed();

    Clock& m_clock;
    VoiceMatcher& m_voices;
    // Given with the threshold at each reset(): both hold for the whole recording.
    DiarizationMode m_mode = DiarizationMode::Windowed;
    float m_embeddingMatchThreshold = kDefaultEmbeddingMatchThreshold;

    QList<TaggedSegment> m_mergedSegments;
    QList<TaggedSegment> m_diarizationSegments;
    QList<ASRSegment> m_finalASRBuffer;
    QList<UnattributedEntry> m_unattributedASR;
    std::map<StreamType, ASRSegment> m_livePartials;
    QTimer m_mergeTimer;
    SpeakerRegistry m_registry;
    std::map<StreamType, QPointer<DiarizationEmbeddingSource>> m_diarizationManagers;
    std::set<ExtractionKey> m_pendingExtractions;
    std::map<ExtractionKey, int> m_extractionAttempts;
    bool m_extractionsStopped = false;
    std::map<ExtractionKey, QList<float>> m_completedEmbeddings;
    QTimer m_refinementTimer;
    // Label to the enrolled name it is shown under, for the labels an enrolled voice names now; in label order, so
    // the log tells every change in one order.
    std::map<QString, QString> m_voiceNames;
    // Counts resets, so an extraction that finishes after one cannot feed the next recording.
    quint64 m_generation = 0;
};

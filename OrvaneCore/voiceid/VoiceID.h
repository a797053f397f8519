#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <QFuture>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include "DiarizerTypes.h"
#include "Expected.h"
#include "base/FileOps.h"
#include "base/SharedInstance.h"
#include "voiceid/VoiceEmbedding.h"
#include "voiceid/VoiceIDError.h"
#include "voiceid/VoiceMatcher.h"

class Clock;
class PipelineResources;

namespace diarizer
{
class WindowedDiarizer;
}

// The store of enrolled voices and the matcher that names speakers by voice. The voices live in a table keyed by
// user name, persisted whole in "enrolledVoices.json" in the voice folder; embeddings of clips come from a windowed
// diarizer that prepare() makes ready.
//
// Every voice records the version of the embedding that made it. Only current voices, those of the running
// embedding's version, take part in matching, listing for matching and enhancement: a vector of another version
// compares meaninglessly with today's. The others (stale voices) stay in the table and the file untouched, are
// listed by allStoredVoices() for the user to see, and give way to a new enrolment under the same name; there is
// no audio to make them again from.
//
// Names are kept as given. Two names are one person when they agree ignoring case, with "_" standing for a space
// (the form older versions stored names in): enrolling one replaces the voices stored under the others.
//
// A change is written to the file before it is made in memory: an operation that reports StorageFailed changed
// nothing. A file that cannot be read at start leaves the table empty and is moved aside, never overwritten, by the
// first save; so does one that is not a regular file (a pipe, a link to a device) or is larger than kMaxFileBytes,
// which is refused without being read or waited on. A save replaces a link at the file's path rather than writing
// through it, so it never changes a file outside the voice folder.
//
// Thread rule: every member may be called from any thread, except prepare(), which reads the model preloader's
// models and belongs to the GUI thread. The table is guarded by a reader-writer lock, so matching on the live
// diarization threads never waits for a file write; changes are serialised by a second lock held across the write;
// the diarizer is used by one extraction at a time. enroll() and enhance() run on the store's own thread pool;
// voicesDidChange() is emitted on the thread that made the change. Destroying the store waits for its jobs.
class VoiceID : public QObject, public VoiceMatcher, public SharedInstance<VoiceID>
{
    Q_OBJECT

public:
    static constexpr float kDefaultSimilarityThreshold = kDefaultVoiceSimilarityThreshold;
    /// The largest "enrolledVoices.json" read: a voice takes about 4 KB (256 numbers as JSON text), so this holds
    /// thousands of people; a larger file is none of ours, and reading it would hold the start for nothing.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;

    /// The voice folder: "ZarvoBot/VoiceID" in the user's data folder.
    static QString defaultFolder();

    /// Loads the table from "enrolledVoices.json" in `folder` (created when missing; a failure is ignored here and
    /// shows at the first save). `resources` may be null: prepare() then loads the models itself.
    /// `embeddingVersion` is the version of the embedding the voices are matched against: the engine's own.
    VoiceID(Clock& clock, const PipelineResources* resources, const QString& folder = defaultFolder(),
        int embeddingVersion = diarizer::builtinEmbeddingVersion(), QObject* parent = nullptr);
    ~VoiceID() override;

    QString storagePath() const { return m_storagePath; }
    /// Why the stored voices could not be read when the store was made, in words to show; none when they were read
    /// or there were none.
    std::optional<QString> loadProblem() const { return m_loadProblem; }

    /// The version of the embedding the voices are matched against.
    int embeddingVersion() const { return m_embeddingVersion; }
    /// True when `voice` was made by the embedding the voices are matched against.
    bool isCurrent(const VoiceEmbedding& voice) const;
    /// Two names of one person: equal ignoring case, with "_" and " " alike.
    static bool sameName(const QString& a, const QString& b);

    /// True when at least one current voice is stored.
    bool hasEnrolledVoices() const override;
    /// The best enrolled voice for `embedding` by cosine similarity: an empty probe, or one holding a value that is
    /// not a number, gives no user and 0; no voices give no user and -1; a vector of another length than the probe
    /// counts as 0. Equal similarities go to the more recently enrolled voice. The user is the voice's table key, given
    /// only when the similarity is at least similarityThreshold(). Only current voices are compared.
    VoiceMatch bestMatch(const QList<float>& embedding) const override;
    QList<EnrolledVoice> allVoices() const override;

    /// Every current voice, newest enrolment first (equal dates by user name).
    QList<VoiceEmbedding> allEnrolledVoices() const;
    /// Every stored voice, stale ones included, in the same order: what the file holds.
    QList<VoiceEmbedding> allStoredVoices() const;

    /// Where the stored "voiceID_similarityThreshold" comes from: called afresh for each match, from any thread,
    /// so that a threshold the user changes applies to the next match. Set once, before the store is shared;
    /// without it the threshold is the default.
    void setStoredThreshold(std::function<double()> read);
    /// The stored threshold narrowed to a float; 0 stands for kDefaultSimilarityThreshold.
    float similarityThreshold() const override;
    /// 1 minus similarityThreshold(), in floats.
    float speakerDistanceThreshold() const;

    /// Makes the embedding diarizer ready, with the preloader's models when it holds them. Finishes at once when
    /// ready. GUI thread; the work runs off it and the result arrives on the GUI thread.
    QFuture<Expected<void, VoiceIDError>> prepare();
    bool isPrepared() const;

    /// Enrols `userID` from `clips` (16 kHz mono samples each): the normalised mean of the clips' embeddings
    /// replaces any voice stored under that name or one that sameName() takes for it, stale or current. The voice
    /// records the version of the embedding that made it. Nothing is stored on failure.
    QFuture<Expected<VoiceEmbedding, VoiceIDError>> enroll(
        QString userID, QList<QList<float>> clips, std::optional<qint64> colorIndex);
    /// Folds one more clip into the stored voice of `userID`: (n·v + e) / (n + 1), normalised, with a new id and
    /// date and the old colour. NoAudioClips when no current voice is stored under that name: a stale vector cannot be
    /// combined with a new embedding.
    QFuture<Expected<VoiceEmbedding, VoiceIDError>> enhance(QString userID, QList<float> clip);
    /// Sets or (with none) clears the colour of a stored voice; an unknown name changes and writes nothing.
    Expected<void, VoiceIDError> setColor(const QString& userID, std::optional<qint64> colorIndex);
    /// Removes the voice of `userID`, if any, and writes the table; does not emit voicesDidChange().
    Expected<void, VoiceIDError> remove(const QString& userID);

    /// The embedding of one clip, for enrolment: what the clip's only (or first) speaker sounds like. Only this
    /// clip's speakers are considered, never one the diarizer met in an earlier clip.
    Expected<QList<float>, VoiceIDError> extractEmbedding(const QList<float>& clip);

    /// Mean of the embeddings over the length of the first, normalised; empty for none.
    static QList<float> meanOfEmbeddings(const QList<QList<float>>& embeddings);
    static QList<float> l2Normalized(const QList<float>& vector);
    /// The program's cosine similarity (base/CosineSimilarity.h).
    static float cosineSimilarity(const QList<float>& a, const QList<float>& b);

signals:
    /// After enroll(), enhance() and setColor() of a stored voice.
    void voicesDidChange();

private:
    using Table = QMap<QString, VoiceEmbedding>;

    void load();
    /// Applies `change` to a copy of the table, writes the copy and then takes it; `change` returns an error to
    /// abandon, or false when there is nothing to write.
    template <typename Change> Expected<bool, VoiceIDError> commit(Change change);
    Expected<void, VoiceIDError> write(const Table& table);
    /// The embedding version of the prepared diarizer's models; 0 before prepare().
    int diarizerEmbeddingVersion() const;

    Clock& m_clock;
    const PipelineResources* m_resources;
    const int m_embeddingVersion;
    const QString m_folder;
    const QString m_storagePath;
    std::function<double()> m_storedThreshold; // set before the store is shared, then only called

    mutable std::shared_mutex m_tableMutex;
    Table m_voices;

    std::mutex m_saveMutex; // held across a change and its write
    bool m_fileUnreadable = false; // guarded by m_saveMutex
    std::optional<QString> m_loadProblem; // set by the constructor only

    mutable std::mutex m_diarizerMutex;
    std::unique_ptr<diarizer::WindowedDiarizer> m_diarizer;
    int m_diarizerEmbeddingVersion = 0; // of the models m_diarizer was made with; guarded by m_diarizerMutex

    /// Its own pool: the destructor waits for exactly this object's jobs, which use its models and voices.
    QThreadPool m_pool;
};

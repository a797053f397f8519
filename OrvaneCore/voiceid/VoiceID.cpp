/*
 * Keeps the enrolled voices, matches embeddings against them, and turns recorded clips into new
 * voices. The table lives in memory and in one JSON file: the constructor loads it, and each later
 * change goes through commit(), which edits a copy, writes it and only then makes it the current
 * table. Loading models, enrolling and enhancing run on a thread pool of the object, and clips can
 * be turned into embeddings only after prepare() has succeeded. One mutex puts the changes in
 * order, one guards the table and one guards the diarizer with its version. Voices made by another
 * embedding version stay stored but take no part in matching.
 */
#include "voiceid/VoiceID.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include <QDir>
#include <QStandardPaths>
#include <QtConcurrent>

#include "Diarizer.h"
#include "SampleRate.h"
#include "base/Clock.h"
#include "base/CosineSimilarity.h"
#include "base/Logging.h"
#include "pipeline/LiveDiarizerSettings.h"
#include "pipeline/PipelineResources.h"

namespace
{

const QString kFileName = QStringLiteral("enrolledVoices.json");

// True for an empty list as well, so a caller that needs values checks for emptiness itself, as
// bestMatch() does.
bool allFinite(const QList<float>& vector)
{
    return std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); });
}

VoiceIDError engineError(const diarizer::DiarizerError& error)
{
    return { VoiceIDError::Kind::Engine, QString::fromStdString(error.description()) };
}

VoiceIDError error(VoiceIDError::Kind kind)
{
    return { kind, {} };
}

} // namespace

QString VoiceID::defaultFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("ZarvoBot/VoiceID"));
}

VoiceID::VoiceID(
    Clock& clock, const PipelineResources* resources, const QString& folder, int embeddingVersion, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_resources(resources)
    , m_embeddingVersion(embeddingVersion)
    , m_folder(folder)
    , m_storagePath(QDir(folder).filePath(kFileName))
{
    m_pool.setObjectName(QStringLiteral("app.orvane.Orvane.voice-id"));
    (void)FileOps::ensureFolder(m_folder);
    // Runs without a lock: during construction no other thread knows this object.
    load();
    qCInfo(lcVoiceID, "VoiceID initialised with %ld enrolled voice(s)", long(m_voices.size()));
    // A voice without a stored version counts as version 1, so with version 2 in use it is
    // reported here.
    const auto stale = std::count_if(
        m_voices.cbegin(), m_voices.cend(), [this](const VoiceEmbedding& voice) { return !isCurrent(voice); });
    if (stale > 0) {
        qCWarning(lcVoiceID,
            "%ld enrolled voice(s) were made by another voice embedding than version %d: they are kept but not "
            "matched until enrolled again",
            long(stale), m_embeddingVersion);
    }
}

VoiceID::~VoiceID()
{
    // The pool's tasks hold a bare `this`; they have to end before the members they use are
    // destroyed.
    m_pool.waitForDone();
}

void VoiceID::load()
{
    // No file means that nothing has been saved yet: the table stays empty and no problem is
    // reported.
    if (!FileOps::entryExists(m_storagePath))
        return;
    // Read on the start-up path before the window: a pipe or a device must be refused, not waited on or read.
    QString reason;
    auto bytes = FileOps::readRegularFile(m_storagePath, kMaxFileBytes);
    if (bytes) {
        // Decoding is all or nothing, so one bad voice puts the whole file on the unreadable path
        // below.
        auto table = VoiceEmbedding::decodeFile(*bytes);
        if (table) {
            m_voices = std::move(table).value();
            return;
        }
        reason = table.error().message;
    } else if (bytes.error().kind == FileError::Kind::NotRegular) {
        reason = QStringLiteral("%1 is not a regular file").arg(kFileName);
    } else if (bytes.error().kind == FileError::Kind::TooLarge) {
        reason = QStringLiteral("%1 is larger than %2 MB").arg(kFileName).arg(kMaxFileBytes / (1024 * 1024));
    } else {
        reason = bytes.error().message;
    }
    // Nothing of an unreadable file is used, and it is kept: the first save moves it aside.
    m_fileUnreadable = true;
    m_loadProblem = QStringLiteral("Enrolled voices in %1 cannot be read (%2); starting without them. The file will be "
                                   "moved aside before the next save.")
                        .arg(m_storagePath, reason);
    qCWarning(lcVoiceID).noquote() << *m_loadProblem;
}

// Only the same version counts; a newer one is as foreign as an older one, since vectors of
// different embeddings cannot be compared.
bool VoiceID::isCurrent(const VoiceEmbedding& voice) const
{
    return voice.madeByEmbeddingVersion() == m_embeddingVersion;
}

// Spaces and underscores are the same and case is ignored: "Ann Lee" and "ann_lee" both become
// "ann_lee". The copies are needed because replace() changes the string in place. Only enroll()
// compares names this way; the other changes look up the exact key.
bool VoiceID::sameName(const QString& a, const QString& b)
{
    return QString(a).replace(u' ', u'_').toCaseFolded() == QString(b).replace(u' ', u'_').toCaseFolded();
}

bool VoiceID::hasEnrolledVoices() const
{
    std::shared_lock lock(m_tableMutex);
    return std::any_of(
        m_voices.cbegin(), m_voices.cend(), [this](const VoiceEmbedding& voice) { return isCurrent(voice); });
}

VoiceMatch VoiceID::bestMatch(const QList<float>& embedding) const
{
    // A probe that is not all numbers is like no probe: it must never name anyone.
    if (embedding.isEmpty() || !allFinite(embedding))
        return { std::nullopt, 0.0f };
    // Read before the lock is taken, as it may call the function given to setStoredThreshold(),
    // which then does not run while the table is locked.
    const float threshold = similarityThreshold();
    std::shared_lock lock(m_tableMutex);
    // Both pointers lead into the table and hold only while the lock does; the returned match gets
    // a copy of the key.
    const QString* bestKey = nullptr;
    const VoiceEmbedding* bestVoice = nullptr;
    float best = -1.0f;
    for (auto it = m_voices.cbegin(); it != m_voices.cend(); ++it) {
        if (!isCurrent(*it))
            continue;
        const float similarity = cosineSimilarity(embedding, it->vector);
        // The first current voice is taken whatever its score, and after that a higher score wins.
        // On an equal score the voice enrolled later wins, so the result does not depend on the
        // order of the keys.
        if (!bestVoice || similarity > best || (similarity == best && it->enrolledAt > bestVoice->enrolledAt)) {
            best = similarity;
            bestKey = &it.key();
            bestVoice = &*it;
        }
    }
    // Reaching the threshold exactly is enough. With a threshold of 0.7, scores of 0.62 and 0.71
    // name the second voice; with 0.62 alone no one is named, but the score is still returned.
    // Without any current voice the score is -1.
    if (bestKey && best >= threshold)
        return { *bestKey, best };
    return { std::nullopt, best };
}

QList<VoiceEmbedding> VoiceID::allEnrolledVoices() const
{
    QList<VoiceEmbedding> voices = allStoredVoices();
    // Only filters, so the order of allStoredVoices(), latest enrolment first, is kept.
    voices.removeIf([this](const VoiceEmbedding& voice) { return !isCurrent(voice); });
    return voices;
}

QList<VoiceEmbedding> VoiceID::allStoredVoices() const
{
    QList<VoiceEmbedding> voices;
    {
        // The lock covers only the copying; sorting works on the copy and holds up no writer.
        std::shared_lock lock(m_tableMutex);
        voices = m_voices.values();
    }
    // Being stable, the sort leaves voices with the same time in the order of their keys, which is
    // how QMap lists its values.
    std::stable_sort(voices.begin(), voices.end(),
        [](const VoiceEmbedding& a, const VoiceEmbedding& b) { return a.enrolledAt > b.enrolledAt; });
    return voices;
}

QList<EnrolledVoice> VoiceID::allVoices() const
{
    QList<EnrolledVoice> voices;
    for (const VoiceEmbedding& voice : allEnrolledVoices())
        voices.append({ voice.userID, voice.vector });
    return voices;
}

void VoiceID::setStoredThreshold(std::function<double()> read)
{
    m_storedThreshold = std::move(read);
}

float VoiceID::similarityThreshold() const
{
    // The setting is read afresh on each call, so a change counts from the next match on. A stored
    // 0 is taken as not set and gives the default, so 0 itself cannot be used as a threshold.
    const float stored = m_storedThreshold ? float(m_storedThreshold()) : kDefaultSimilarityThreshold;
    return stored == 0.0f ? kDefaultSimilarityThreshold : stored;
}

float VoiceID::speakerDistanceThreshold() const
{
    // Turns similarity into distance: a similarity threshold of 0.7 is a distance of 0.3.
    return 1.0f - similarityThreshold();
}

QFuture<Expected<void, VoiceIDError>> VoiceID::prepare()
{
    using Result = Expected<void, VoiceIDError>;
    if (isPrepared())
        return QtFuture::makeReadyFuture<Result>(Result());
    std::optional<diarizer::DiarizerModels> models;
    // Shared models are asked for on the caller's thread and moved into the task; only without
    // them does the task load its own.
    if (m_resources)
        models = m_resources->diarizerModels();
    return QtConcurrent::run(&m_pool, [this, models = std::move(models)]() mutable -> Result {
        if (!models) {
            auto loaded = diarizer::loadDiarizerModels();
            if (!loaded)
                return makeUnexpected(engineError(loaded.error()));
            models = std::move(loaded).value();
        }
        const int version = models->embeddingVersion();
        // A mismatch does not fail the preparation. New voices record the version that really made
        // them, so they are stored but isCurrent() turns them down.
        if (version != m_embeddingVersion) {
            qCWarning(lcVoiceID,
                "The voice models compute embedding version %d, the enrolled voices are matched against version %d: "
                "voices enrolled now will not be matched",
                version, m_embeddingVersion);
        }
        // The live windowed diarizer's settings, so enrolled embeddings stay comparable with the live ones.
        auto made = std::make_unique<diarizer::WindowedDiarizer>(liveWindowedDiarizerConfig());
        // The diarizer is set up before the lock is taken and only put in place under it, so
        // callers do not wait for the setup. Its version changes under the same lock, so the two
        // stay a pair.
        made->initialize(std::move(*models));
        {
            std::lock_guard lock(m_diarizerMutex);
            m_diarizer = std::move(made);
            m_diarizerEmbeddingVersion = version;
        }
        qCInfo(lcVoiceID, "VoiceID diarizer prepared for embedding extraction");
        return {};
    });
}

bool VoiceID::isPrepared() const
{
    std::lock_guard lock(m_diarizerMutex);
    return m_diarizer != nullptr;
}

int VoiceID::diarizerEmbeddingVersion() const
{
    std::lock_guard lock(m_diarizerMutex);
    return m_diarizerEmbeddingVersion;
}

Expected<QList<float>, VoiceIDError> VoiceID::extractEmbedding(const QList<float>& clip)
{
    if (clip.isEmpty())
        return makeUnexpected(error(VoiceIDError::Kind::InvalidAudio));
    // Held for the whole run: the reset, the diarizing and the reading of the speakers must belong
    // to the same clip. isPrepared() and diarizerEmbeddingVersion() take the same mutex, so they
    // wait while a clip is being worked on.
    std::lock_guard lock(m_diarizerMutex);
    if (!m_diarizer)
        return makeUnexpected(error(VoiceIDError::Kind::ModelsNotLoaded));
    // The speaker manager outlives a call: forget the speakers of earlier clips, so a clip in which no voice is
    // found can never come back with someone else's voice.
    m_diarizer->speakerManager().reset();
    auto result = m_diarizer->diarize(std::span<const float>(clip.constData(), clip.size()), kStreamSampleRate, 0.0);
    if (!result)
        return makeUnexpected(engineError(result.error()));

    std::vector<float> embedding;
    // When the result brings its own speakers, the first entry is taken. Otherwise the speaker
    // manager is searched for one whose id occurs in the segments of this clip.
    if (result->speakerDatabase && !result->speakerDatabase->empty()) {
        embedding = result->speakerDatabase->begin()->second;
    } else {
        std::set<std::string> heard;
        for (const diarizer::SpeakerSegment& segment : result->segments)
            heard.insert(segment.speakerId);
        for (const auto& [id, speaker] : m_diarizer->speakerManager().knownSpeakers()) {
            if (heard.contains(id)) {
                embedding = speaker.currentEmbedding;
                break;
            }
        }
    }
    // Also the end for a clip in which no speaker was found, since the vector is then still empty.
    if (embedding.size() != diarizer::kEmbeddingLength)
        return makeUnexpected(error(VoiceIDError::Kind::EmbeddingFailed));
    QList<float> normalized = l2Normalized(QList<float>(embedding.begin(), embedding.end()));
    // Checked after scaling, because l2Normalized() hands a vector holding NaN back unchanged.
    if (!allFinite(normalized))
        return makeUnexpected(error(VoiceIDError::Kind::EmbeddingFailed));
    return normalized;
}

QFuture<Expected<VoiceEmbedding, VoiceIDError>> VoiceID::enroll(
    QString userID, QList<QList<float>> clips, std::optional<qint64> colorIndex)
{
    return QtConcurrent::run(&m_pool,
        [this, userID = std::move(userID), clips = std::move(clips),
            colorIndex]() -> Expected<VoiceEmbedding, VoiceIDError> {
            if (clips.isEmpty())
                return makeUnexpected(error(VoiceIDError::Kind::NoAudioClips));
            QList<QList<float>> embeddings;
            // The first clip that fails ends the enrolment before the table is touched, so a voice
            // is never made from part of the clips.
            for (const QList<float>& clip : clips) {
                auto embedding = extractEmbedding(clip);
                if (!embedding)
                    return makeUnexpected(embedding.error());
                embeddings.append(std::move(embedding).value());
            }
            // Every clip has the same weight, however long it is. The version stored is that of
            // the loaded models, not the one used for matching.
            const VoiceEmbedding voice = VoiceEmbedding::create(userID, meanOfEmbeddings(embeddings), clips.size(),
                colorIndex, m_clock.now(), diarizerEmbeddingVersion());
            auto saved = commit([&](Table& table) -> Expected<bool, VoiceIDError> {
                // One voice per person: the new one takes the place of every spelling stored before.
                table.removeIf([&](const Table::iterator& it) { return sameName(it.key(), userID); });
                table.insert(userID, voice);
                return true;
            });
            if (!saved)
                return makeUnexpected(saved.error());
            qCInfo(lcVoiceID, "Enrolled '%s' from %ld clip(s)", qUtf8Printable(userID), long(clips.size()));
            // Sent from a pool thread, so receivers living on another thread get it queued under
            // Qt's automatic connection. commit() has released its locks by now, so a slot may
            // read the table.
            emit voicesDidChange();
            return voice;
        });
}

QFuture<Expected<VoiceEmbedding, VoiceIDError>> VoiceID::enhance(QString userID, QList<float> clip)
{
    return QtConcurrent::run(&m_pool,
        [this, userID = std::move(userID), clip = std::move(clip)]() -> Expected<VoiceEmbedding, VoiceIDError> {
            // Finds the voice by its exact key and only if it is of the current version; both
            // other cases look like a missing voice. It takes the table as an argument because it
            // is used on the live table first and on the copy in commit() later.
            const auto storedCurrent = [this, &userID](const Table& table) {
                const auto found = table.constFind(userID);
                return found != table.constEnd() && isCurrent(*found) ? found : table.constEnd();
            };
            {
                // An early check that spares the work on the clip when there is no voice to
                // enhance. The lock is released before the extraction, so the check is repeated
                // inside commit().
                std::shared_lock lock(m_tableMutex);
                if (storedCurrent(m_voices) == m_voices.constEnd())
                    return makeUnexpected(error(VoiceIDError::Kind::NoAudioClips));
            }
            auto embedding = extractEmbedding(clip);
            if (!embedding)
                return makeUnexpected(embedding.error());
            const int version = diarizerEmbeddingVersion();
            VoiceEmbedding enhanced;
            // Combined with the voice as stored when the change is made, in case it changed meanwhile.
            auto saved = commit([&](Table& table) -> Expected<bool, VoiceIDError> {
                const auto found = storedCurrent(table);
                if (found == table.constEnd())
                    return makeUnexpected(error(VoiceIDError::Kind::NoAudioClips));
                // This reference and `found` lead into the table copy, so the insert comes only
                // after their last use.
                const QList<float>& stored = found->vector;
                // Only a file edited by hand holds a vector of another length, and only models of another version
                // make an embedding of another kind; neither can be combined.
                if (stored.size() != embedding->size() || found->madeByEmbeddingVersion() != version)
                    return makeUnexpected(error(VoiceIDError::Kind::EmbeddingFailed));
                // A running mean in which the stored vector weighs as much as its clips: with 3
                // clips, a stored 0.2 and a new 0.6 give (3 * 0.2 + 0.6) / 4 = 0.3. With a count
                // of 0 the new clip alone decides.
                const float n = float(found->clipCount);
                QList<float> combined(stored.size());
                for (qsizetype i = 0; i < stored.size(); ++i)
                    combined[i] = (n * stored[i] + 1.0f * (*embedding)[i]) / (n + 1.0f);
                combined = l2Normalized(combined);
                if (!allFinite(combined))
                    return makeUnexpected(error(VoiceIDError::Kind::EmbeddingFailed));
                // The colour is carried over and the time is set anew, so an enhanced voice moves
                // to the front of the lists sorted by enrolment time.
                enhanced = VoiceEmbedding::create(
                    userID, std::move(combined), found->clipCount + 1, found->colorIndex, m_clock.now(), version);
                table.insert(userID, enhanced);
                return true;
            });
            if (!saved)
                return makeUnexpected(saved.error());
            qCInfo(lcVoiceID, "Enhanced '%s' \u2014 now %ld clip(s)", qUtf8Printable(userID), long(enhanced.clipCount));
            emit voicesDidChange();
            return enhanced;
        });
}

Expected<void, VoiceIDError> VoiceID::setColor(const QString& userID, std::optional<qint64> colorIndex)
{
    auto saved = commit([&](Table& table) -> Expected<bool, VoiceIDError> {
        const auto found = table.find(userID);
        // An unknown name is no error: false makes commit() leave the file and the table alone,
        // and no signal is sent.
        if (found == table.end())
            return false;
        found->colorIndex = colorIndex;
        return true;
    });
    if (!saved)
        return makeUnexpected(saved.error());
    if (*saved)
        emit voicesDidChange();
    return {};
}

Expected<void, VoiceIDError> VoiceID::remove(const QString& userID)
{
    auto saved = commit([&](Table& table) -> Expected<bool, VoiceIDError> {
        // Removes the exact key only. A name that is not there also counts as a change, so the
        // file is written and the call succeeds.
        table.remove(userID);
        return true;
    });
    if (!saved)
        return makeUnexpected(saved.error());
    qCInfo(lcVoiceID, "Removed enrolled voice '%s'", qUtf8Printable(userID));
    return {};
}

// `change` edits the table it is given and returns true to have it saved, false to leave
// everything as it was, or an error, which is passed on with nothing written.
template <typename Change> Expected<bool, VoiceIDError> VoiceID::commit(Change change)
{
    // Held from the copy to the swap: two changes at the same time would otherwise start from the
    // same table, and the later one would undo the earlier.
    std::lock_guard saving(m_saveMutex);
    Table table;
    {
        std::shared_lock lock(m_tableMutex);
        table = m_voices;
    }
    auto changed = change(table);
    if (!changed || !*changed)
        return changed;
    // The file comes first: when writing fails, the table in memory stays as it was. Readers can
    // go on during the write, as the table lock is taken only for the swap.
    if (auto written = write(table); !written)
        return makeUnexpected(written.error());
    std::unique_lock lock(m_tableMutex);
    m_voices = std::move(table);
    return true;
}

Expected<void, VoiceIDError> VoiceID::write(const Table& table)
{
    const auto fail = [](const QString& reason) {
        qCCritical(lcVoiceID).noquote() << QStringLiteral("Failed to persist enrolled voices: %1").arg(reason);
        return makeUnexpected(VoiceIDError { VoiceIDError::Kind::StorageFailed, reason });
    };
    // Encoding comes before anything on disk is touched, so a vector that JSON cannot hold leaves
    // the old file in place.
    const auto bytes = VoiceEmbedding::encodeFile(table);
    if (!bytes)
        return fail(bytes.error().message);
    if (auto folder = FileOps::ensureFolder(m_folder); !folder)
        return fail(folder.error().message);
    // The file may have gone since load(); then there is nothing to move.
    if (m_fileUnreadable && FileOps::entryExists(m_storagePath)) {
        const QString aside = QDir(m_folder).filePath(
            FileOps::freeName(m_folder, QStringLiteral("enrolledVoices.unreadable"), QStringLiteral(".json")));
        // If the unreadable file cannot be moved, the save fails rather than replace it.
        if (auto moved = FileOps::renameNoReplace(m_storagePath, aside); !moved)
            return fail(moved.error().message);
        qCWarning(lcVoiceID).noquote() << QStringLiteral("Moved the unreadable enrolled voices aside to %1").arg(aside);
    }
    // Cleared only after the move has succeeded, so a failed move is tried again at the next save,
    // while a file written from here on is not moved aside.
    m_fileUnreadable = false;
    if (auto written = FileOps::writeAtomically(m_storagePath, *bytes, FileOps::AtLink::Replace); !written)
        return fail(written.error().message);
    return {};
}

QList<float> VoiceID::meanOfEmbeddings(const QList<QList<float>>& embeddings)
{
    if (embeddings.isEmpty())
        return {};
    const qsizetype length = embeddings.first().size();
    QList<float> sum(length, 0.0f);
    for (const QList<float>& embedding : embeddings) {
        // The first embedding sets the length. A shorter one adds nothing at the missing places,
        // yet still counts in the division.
        for (qsizetype i = 0; i < length && i < embedding.size(); ++i)
            sum[i] += embedding[i];
    }
    const float count = float(embeddings.size());
    for (float& value : sum)
        value /= count;
    // The mean of unit vectors is usually shorter than 1: (1, 0) and (0, 1) give (0.5, 0.5), which
    // is scaled to about (0.707, 0.707).
    return l2Normalized(sum);
}

// Divides by the length of the vector: (3, 4) has length 5 and becomes (0.6, 0.8).
QList<float> VoiceID::l2Normalized(const QList<float>& vector)
{
    float squares = 0.0f;
    for (const float value : vector)
        squares += value * value;
    const float norm = std::sqrt(squares);
    // Written as a negation so that a NaN length is caught too. Such a vector, or one of nearly no
    // length, comes back unchanged instead of being divided by it, so the result is not certain to
    // have length 1.
    if (!(norm > 1e-6f))
        return vector;
    QList<float> out = vector;
    for (float& value : out)
        value /= norm;
    return out;
}

float VoiceID::cosineSimilarity(const QList<float>& a, const QList<float>& b)
{
    // The leading `::` picks the free function; without it this member would call itself without
    // end.
    return ::cosineSimilarity(a, b);
}

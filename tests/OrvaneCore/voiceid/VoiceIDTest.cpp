#include "voiceid/VoiceID.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HostileFile.h"
#include "ManualClock.h"
#include "RemoveTree.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "detail/EmbeddingModel.h"
#include "pipeline/PipelineResources.h"

namespace
{

const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

VoiceEmbedding voice(
    const QString& user, QList<float> vector, int daysAgo = 1, std::optional<qint64> colour = {}, qint64 clips = 1)
{
    VoiceEmbedding made = VoiceEmbedding::create(user, std::move(vector), clips, colour, kNow.addDays(-daysAgo));
    return made;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString storagePath()
{
    return QDir(VoiceID::defaultFolder()).filePath(QStringLiteral("enrolledVoices.json"));
}

void writeVoices(const QList<VoiceEmbedding>& voices)
{
    QMap<QString, VoiceEmbedding> table;
    for (const VoiceEmbedding& v : voices)
        table.insert(v.userID, v);
    writeFile(storagePath(), VoiceEmbedding::encodeFile(table).value());
}

template <typename T> T await(const QFuture<T>& future)
{
    EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(60)));
    return future.result();
}

const std::vector<float>& speech(bool high)
{
    static std::vector<float> cache[2];
    std::vector<float>& slot = cache[high ? 1 : 0];
    if (slot.empty()) {
        const testspeech::Voice voice = high
            ? testspeech::Voice { testspeech::Voice::Engine::Espeak, "en-gb-x-rp+f2", 170, 75 }
            : testspeech::Voice { testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 };
        slot = testspeech::trimSilence(testspeech::synthesize(
            voice, "We tested the new build on three machines and every recording opened without trouble at all."));
    }
    return slot;
}

QList<float> clip(bool high)
{
    const std::vector<float>& samples = speech(high);
    return QList<float>(samples.begin(), samples.end());
}

#define SKIP_WITHOUT_ESPEAK()                                                                                          \
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)")

class VoiceIDTest : public testing::Test
{
protected:
    ManualClock clock { kNow };
};

} // namespace

TEST_F(VoiceIDTest, NoFileStartsEmptyInTheVoiceFolder)
{
    VoiceID store(clock, nullptr);
    EXPECT_FALSE(store.hasEnrolledVoices());
    EXPECT_TRUE(store.storagePath().endsWith(u"/ZarvoBot/VoiceID/enrolledVoices.json"));
    EXPECT_TRUE(QFileInfo(VoiceID::defaultFolder()).isDir());
    EXPECT_EQ(store.loadProblem(), std::nullopt);
}

// A store over the golden file keeps every voice as read and writes the file back unchanged.
TEST_F(VoiceIDTest, GoldenFileIsWrittenBackUnchanged)
{
    QFile golden(QStringLiteral(ORVANE_TEST_DATA_DIR "/VoiceID/enrolledVoices.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    const QByteArray bytes = golden.readAll();
    writeFile(storagePath(), bytes);

    VoiceID store(clock, nullptr);
    EXPECT_EQ(store.loadProblem(), std::nullopt);
    ASSERT_EQ(store.allEnrolledVoices().size(), 2);
    EXPECT_EQ(store.allEnrolledVoices().first().userID, u"bob"); // newest first
    ASSERT_TRUE(store.remove(QStringLiteral("nobody")));
    EXPECT_EQ(readAll(storagePath()), bytes);
}

struct UnreadableCase
{
    const char* name;
    QByteArray content;
};

class UnreadableFile : public VoiceIDTest, public testing::WithParamInterface<UnreadableCase>
{ };

// An unreadable file loads nothing and is moved aside, byte for byte, before the first write: never overwritten.
TEST_P(UnreadableFile, IsMovedAsideBeforeTheNextWrite)
{
    writeFile(storagePath(), GetParam().content);
    VoiceID store(clock, nullptr);
    EXPECT_FALSE(store.hasEnrolledVoices());
    EXPECT_EQ(readAll(storagePath()), GetParam().content); // reading alone changes nothing
    // The start says so, naming the file, for the window to show.
    ASSERT_TRUE(store.loadProblem());
    EXPECT_TRUE(store.loadProblem()->startsWith(u"Enrolled voices in " + storagePath() + u" cannot be read ("))
        << store.loadProblem()->toStdString();

    ASSERT_TRUE(store.remove(QStringLiteral("anyone")));
    const QString aside = QDir(VoiceID::defaultFolder()).filePath(QStringLiteral("enrolledVoices.unreadable.json"));
    EXPECT_EQ(readAll(aside), GetParam().content);
    EXPECT_EQ(readAll(storagePath()), "{}");

    // Later writes replace the new file only.
    ASSERT_TRUE(store.remove(QStringLiteral("anyone")));
    EXPECT_EQ(readAll(aside), GetParam().content);
    EXPECT_FALSE(
        QFile::exists(QDir(VoiceID::defaultFolder()).filePath(QStringLiteral("enrolledVoices.unreadable 1.json"))));
}

INSTANTIATE_TEST_SUITE_P(VoiceID, UnreadableFile,
    testing::Values(UnreadableCase { "NotJson", "{\"a\":" },
        UnreadableCase { "OneVoiceWithoutVector",
            R"({"a":{"clipCount":1,"enrolledAt":0,"id":"0F1E2D3C-4B5A-4697-8877-665544332211","userID":"a","vector":[1]},)"
            R"("b":{"clipCount":1,"enrolledAt":0,"id":"0F1E2D3C-4B5A-4697-8877-665544332212","userID":"b"}})" },
        UnreadableCase {
            "BadUuid", R"({"a":{"clipCount":1,"enrolledAt":0,"id":"not-a-uuid","userID":"a","vector":[1]}})" },
        UnreadableCase { "VectorHoldsNull",
            R"({"a":{"clipCount":1,"enrolledAt":0,"id":"0F1E2D3C-4B5A-4697-8877-665544332211","userID":"a","vector":[null]}})" },
        UnreadableCase { "AnArray", "[]" }),
    [](const testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

class HostileStore : public VoiceIDTest, public testing::WithParamInterface<testsupport::HostileFile>
{ };

// What a sync tool or a user can leave at the voice file. A pipe, a link to a device or a huge file is refused at
// once, before the window could show (waiting on the pipe or reading the device would hold the start for good):
// the store starts empty, says why, and moves the entry aside at the first save. A link to a real voice file
// elsewhere is read, and the save replaces the link: the linked file stays as it was.
TEST_P(HostileStore, IsRefusedAtOnceOrReplacedNeverWrittenThrough)
{
    using testsupport::HostileFile;
    const HostileFile kind = GetParam();
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("voices.json"));
    QMap<QString, VoiceEmbedding> table { { u"alice"_qs, voice(QStringLiteral("alice"), { 1, 0 }, 1, 2) } };
    const QByteArray outsideBytes = VoiceEmbedding::encodeFile(table).value();
    writeFile(outside, outsideBytes);
    ASSERT_TRUE(QDir().mkpath(VoiceID::defaultFolder()));
    ASSERT_TRUE(testsupport::makeHostileFile(kind, storagePath(), outside, VoiceID::kMaxFileBytes + 1));

    std::optional<QString> problem;
    bool hadVoices = false;
    ASSERT_TRUE(testsupport::finishesWithin(
        [&] {
            VoiceID store(clock, nullptr);
            problem = store.loadProblem();
            hadVoices = store.hasEnrolledVoices();
        },
        kind == HostileFile::Fifo ? storagePath() : QString()))
        << "the store waited on or kept reading the voice file";

    VoiceID store(clock, nullptr);
    const QString aside = QDir(VoiceID::defaultFolder()).filePath(QStringLiteral("enrolledVoices.unreadable.json"));
    if (kind == HostileFile::LinkOutside) {
        EXPECT_EQ(problem, std::nullopt);
        EXPECT_TRUE(hadVoices);
        ASSERT_TRUE(store.setColor(QStringLiteral("alice"), 5));
        EXPECT_FALSE(QFileInfo(storagePath()).isSymLink());
        EXPECT_EQ(store.allEnrolledVoices().first().colorIndex, 5);
        EXPECT_EQ(readAll(outside), outsideBytes);
        EXPECT_FALSE(FileOps::entryExists(aside));
        return;
    }
    EXPECT_FALSE(hadVoices);
    ASSERT_TRUE(problem);
    const QString reason = kind == HostileFile::Huge ? u"enrolledVoices.json is larger than 16 MB"_qs
                                                     : u"enrolledVoices.json is not a regular file"_qs;
    EXPECT_EQ(*problem,
        u"Enrolled voices in " + storagePath() + u" cannot be read (" + reason
            + u"); starting without them. The file will be moved aside before the next save.");

    // The first save moves the entry itself aside (the link, not what it leads to) and writes a new file.
    ASSERT_TRUE(store.remove(QStringLiteral("anyone")));
    EXPECT_EQ(readAll(storagePath()), "{}");
    const QFileInfo moved(aside);
    EXPECT_TRUE(kind == HostileFile::LinkToZero ? moved.isSymLink() : moved.exists());
    if (kind == HostileFile::Huge)
        EXPECT_EQ(moved.size(), VoiceID::kMaxFileBytes + 1);
}

INSTANTIATE_TEST_SUITE_P(VoiceID, HostileStore,
    testing::Values(testsupport::HostileFile::Fifo, testsupport::HostileFile::LinkToZero,
        testsupport::HostileFile::LinkOutside, testsupport::HostileFile::Huge),
    [](const testing::TestParamInfo<testsupport::HostileFile>& info) {
        return std::string(testsupport::hostileName(info.param));
    });

// A write that fails is reported as StorageFailed and the table stays as the file has it.
TEST_F(VoiceIDTest, FailedSaveIsStorageFailedAndChangesNothing)
{
    writeVoices({ voice(QStringLiteral("alice"), { 1, 0 }, 1, 2) });
    VoiceID store(clock, nullptr);
    QSignalSpy changed(&store, &VoiceID::voicesDidChange);
    // The voice folder becomes a plain file: nothing can be written into it (also as root).
    const QString folder = VoiceID::defaultFolder();
    ASSERT_TRUE(testsupport::removeTree(folder));
    writeFile(folder, "in the way");

    const auto coloured = store.setColor(QStringLiteral("alice"), 5);
    ASSERT_FALSE(coloured);
    EXPECT_EQ(coloured.error().kind, VoiceIDError::Kind::StorageFailed);
    EXPECT_EQ(coloured.error().description(), u"Failed to save enrolled voices");
    EXPECT_EQ(store.allEnrolledVoices().first().colorIndex, 2);
    EXPECT_EQ(changed.count(), 0);

    const auto removed = store.remove(QStringLiteral("alice"));
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind, VoiceIDError::Kind::StorageFailed);
    EXPECT_TRUE(store.hasEnrolledVoices());
}

TEST_F(VoiceIDTest, SetColourAndRemove)
{
    writeVoices({ voice(QStringLiteral("alice"), { 1, 0 }, 1, 2) });
    VoiceID store(clock, nullptr);
    QSignalSpy changed(&store, &VoiceID::voicesDidChange);
    const VoiceEmbedding before = store.allEnrolledVoices().first();

    // An unknown name neither writes nor emits.
    QFile::remove(storagePath());
    ASSERT_TRUE(store.setColor(QStringLiteral("nobody"), 3));
    EXPECT_FALSE(QFile::exists(storagePath()));
    EXPECT_EQ(changed.count(), 0);

    ASSERT_TRUE(store.setColor(QStringLiteral("alice"), std::nullopt));
    EXPECT_EQ(changed.count(), 1);
    const VoiceEmbedding after = store.allEnrolledVoices().first();
    EXPECT_EQ(after.colorIndex, std::nullopt);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.enrolledAt, before.enrolledAt);
    EXPECT_FALSE(readAll(storagePath()).contains("colorIndex"));

    ASSERT_TRUE(store.remove(QStringLiteral("alice")));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(store.hasEnrolledVoices());
    EXPECT_EQ(readAll(storagePath()), "{}");
}

struct MatchCase
{
    const char* name;
    QList<VoiceEmbedding> voices;
    QList<float> probe;
    double threshold; // the stored setting; 0 stands for 0.9
    std::optional<QString> user;
    float similarity;
};

class MatchTable : public VoiceIDTest, public testing::WithParamInterface<MatchCase>
{ };

TEST_P(MatchTable, BestVoiceAndThreshold)
{
    writeVoices(GetParam().voices);
    VoiceID store(clock, nullptr);
    store.setStoredThreshold([threshold = GetParam().threshold] { return threshold; });
    const VoiceMatch match = store.bestMatch(GetParam().probe);
    EXPECT_EQ(match.userID, GetParam().user);
    EXPECT_EQ(match.similarity, GetParam().similarity);
}

namespace
{

const QList<float> kProbe { 0.6f, 0.8f };
// The similarity of kProbe to (1, 0) as the store computes it.
const float kSimilarity = VoiceID::cosineSimilarity(kProbe, { 1.0f, 0.0f });
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// A probe at similarity 0.7 to (1, 0).
const QList<float> kProbeAt07 { 0.7f, 0.71414284f };
const float kSimilarity07 = VoiceID::cosineSimilarity(kProbeAt07, { 1.0f, 0.0f });
// A probe at similarity 0.92 to (1, 0).
const QList<float> kProbeAt092 { 0.92f, 0.39191836f };
const float kSimilarity092 = VoiceID::cosineSimilarity(kProbeAt092, { 1.0f, 0.0f });

} // namespace

INSTANTIATE_TEST_SUITE_P(VoiceID, MatchTable,
    testing::Values(MatchCase { "NoVoices", {}, kProbe, 0, std::nullopt, -1.0f },
        MatchCase { "EmptyProbe", { voice(QStringLiteral("a"), { 1, 0 }) }, {}, 0, std::nullopt, 0.0f },
        MatchCase { "ZeroProbe", { voice(QStringLiteral("a"), { 1, 0 }) }, { 0, 0 }, 0, std::nullopt, 0.0f },
        MatchCase { "ProbeNotFinite", { voice(QStringLiteral("a"), { 1, 0 }) }, { kNaN, 1 }, -0.5, std::nullopt, 0.0f },
        MatchCase { "OtherLength", { voice(QStringLiteral("a"), { 1, 0, 0 }) }, kProbe, 0, std::nullopt, 0.0f },
        MatchCase { "ExactlyAtThreshold", { voice(QStringLiteral("a"), { 1, 0 }) }, kProbe, double(kSimilarity),
            QStringLiteral("a"), kSimilarity },
        MatchCase { "JustBelowThreshold", { voice(QStringLiteral("a"), { 1, 0 }) }, kProbe,
            double(std::nextafter(kSimilarity, 1.0f)), std::nullopt, kSimilarity },
        MatchCase { "UnsetThresholdNamesAt092", { voice(QStringLiteral("a"), { 1, 0 }) }, kProbeAt092, 0,
            QStringLiteral("a"), kSimilarity092 },
        // A different voice typically scores 0.65 to 0.85 against an enrolled one: unset, that names nobody.
        MatchCase { "UnsetThresholdDoesNotNameAt07", { voice(QStringLiteral("a"), { 1, 0 }) }, kProbeAt07, 0,
            std::nullopt, kSimilarity07 },
        MatchCase {
            "ThresholdAbove", { voice(QStringLiteral("a"), { 1, 0 }) }, kProbeAt07, 0.8, std::nullopt, kSimilarity07 },
        MatchCase { "BestOfSeveral",
            { voice(QStringLiteral("a"), { 1, 0 }), voice(QStringLiteral("b"), { 0.6f, 0.8f }),
                voice(QStringLiteral("c"), { 0, 1 }) },
            kProbe, 0, QStringLiteral("b"), 1.0f },
        // Equal similarities: the more recently enrolled voice, whatever the table's order.
        MatchCase { "TieGoesToNewest",
            { voice(QStringLiteral("a"), { 0.6f, 0.8f }, 3), voice(QStringLiteral("b"), { 0.6f, 0.8f }, 1),
                voice(QStringLiteral("c"), { 0.6f, 0.8f }, 2) },
            kProbe, 0, QStringLiteral("b"), 1.0f }),
    [](const testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST_F(VoiceIDTest, ThresholdReadAfreshFromItsSourceWithItsDefault)
{
    VoiceID store(clock, nullptr);
    EXPECT_EQ(store.similarityThreshold(), 0.9f);
    double stored = 0.0;
    store.setStoredThreshold([&stored] { return stored; });
    EXPECT_EQ(store.similarityThreshold(), 0.9f);
    EXPECT_EQ(store.speakerDistanceThreshold(), 1.0f - 0.9f);
    stored = double(0.8f);
    EXPECT_EQ(store.similarityThreshold(), 0.8f);
    EXPECT_EQ(store.speakerDistanceThreshold(), 0.19999999f);
}

TEST(VoiceIDArithmetic, MeanOfUnitVectorsIsTheirNormalisedSum)
{
    const QList<float> mean = VoiceID::meanOfEmbeddings({ { 1, 0, 0 }, { 0, 1, 0 } });
    ASSERT_EQ(mean.size(), 3);
    EXPECT_FLOAT_EQ(mean[0], float(M_SQRT1_2));
    EXPECT_FLOAT_EQ(mean[1], float(M_SQRT1_2));
    EXPECT_EQ(mean[2], 0.0f);
    // Only the first embedding's length counts; a zero mean is left as it is.
    EXPECT_EQ(VoiceID::meanOfEmbeddings({ { 3, 4 }, { 3, 4, 9 } }), QList<float>({ 0.6f, 0.8f }));
    EXPECT_EQ(VoiceID::meanOfEmbeddings({ { 1, 0 }, { -1, 0 } }), QList<float>({ 0, 0 }));
    EXPECT_TRUE(VoiceID::meanOfEmbeddings({}).isEmpty());
}

TEST_F(VoiceIDTest, EnrolmentRefusalsStoreNothing)
{
    VoiceID store(clock, nullptr);
    EXPECT_EQ(await(store.enroll(QStringLiteral("a"), { QList<float>(16000, 0.1f) }, std::nullopt)).error().kind,
        VoiceIDError::Kind::ModelsNotLoaded);
    ASSERT_TRUE(await(store.prepare()));
    EXPECT_EQ(
        await(store.enroll(QStringLiteral("a"), {}, std::nullopt)).error().kind, VoiceIDError::Kind::NoAudioClips);
    EXPECT_EQ(await(store.enroll(QStringLiteral("a"), { {}, QList<float>(16000, 0.1f) }, std::nullopt)).error().kind,
        VoiceIDError::Kind::InvalidAudio);
    // A sample that is no number is refused by the engine, with its own description.
    const auto notFinite = await(store.enroll(QStringLiteral("a"), { QList<float>(16000, kNaN) }, std::nullopt));
    EXPECT_EQ(notFinite.error().kind, VoiceIDError::Kind::Engine);
    EXPECT_FALSE(notFinite.error().description().isEmpty());
    EXPECT_EQ(await(store.enhance(QStringLiteral("nobody"), QList<float>(16000, 0.1f))).error().kind,
        VoiceIDError::Kind::NoAudioClips);
    EXPECT_FALSE(store.hasEnrolledVoices());
    EXPECT_FALSE(QFile::exists(store.storagePath()));
}

// Two clips enrol as the normalised mean of their embeddings; an enrolled name is replaced whole.
TEST_F(VoiceIDTest, EnrolsTheMeanOfItsClips)
{
    SKIP_WITHOUT_ESPEAK();
    VoiceID store(clock, nullptr);
    ASSERT_TRUE(await(store.prepare()));
    const QList<float> low = store.extractEmbedding(clip(false)).value();
    const QList<float> high = store.extractEmbedding(clip(true)).value();
    ASSERT_EQ(low.size(), 256);

    QSignalSpy changed(&store, &VoiceID::voicesDidChange);
    const auto enrolled = await(store.enroll(QStringLiteral("ann"), { clip(false), clip(true) }, 4));
    ASSERT_TRUE(enrolled) << qPrintable(enrolled.error().description());
    EXPECT_EQ(enrolled->vector, VoiceID::meanOfEmbeddings({ low, high }));
    EXPECT_EQ(enrolled->clipCount, 2);
    EXPECT_EQ(enrolled->colorIndex, 4);
    EXPECT_EQ(enrolled->enrolledAt, kNow);
    EXPECT_TRUE(testsupport::waitUntil([&] { return changed.count() == 1; }));

    const auto again = await(store.enroll(QStringLiteral("ann"), { clip(false) }, std::nullopt));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->clipCount, 1);
    EXPECT_EQ(again->colorIndex, std::nullopt);
    EXPECT_NE(again->id, enrolled->id);
    EXPECT_EQ(store.allEnrolledVoices(), QList<VoiceEmbedding>({ *again }));
    // What was stored is what the file holds.
    VoiceID reread(clock, nullptr);
    EXPECT_EQ(reread.allEnrolledVoices(), QList<VoiceEmbedding>({ *again }));
}

// A clip in which no voice is found fails; it never takes the voice of a speaker from an earlier clip.
TEST_F(VoiceIDTest, ClipWithoutVoiceNeverTakesAnEarlierSpeaker)
{
    SKIP_WITHOUT_ESPEAK();
    VoiceID store(clock, nullptr);
    ASSERT_TRUE(await(store.prepare()));
    ASSERT_TRUE(await(store.enroll(QStringLiteral("ann"), { clip(false) }, std::nullopt)));

    const auto silent = await(store.enroll(QStringLiteral("bob"), { QList<float>(5 * 16000, 0.0f) }, std::nullopt));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().kind, VoiceIDError::Kind::EmbeddingFailed);
    EXPECT_EQ(store.allEnrolledVoices().size(), 1);
}

// (n·v + e) / (n + 1), normalised, with a new id and date and the old colour; it comes first afterwards.
TEST_F(VoiceIDTest, EnhancementWeighsTheStoredClips)
{
    SKIP_WITHOUT_ESPEAK();
    QList<float> v(256, 0.0f);
    v[0] = 1.0f;
    const VoiceEmbedding stored = voice(QStringLiteral("ann"), v, 5, 7, 3);
    writeVoices({ stored, voice(QStringLiteral("zed"), v, 1) });
    VoiceID store(clock, nullptr);
    ASSERT_TRUE(await(store.prepare()));
    const QList<float> e = store.extractEmbedding(clip(true)).value();

    const auto enhanced = await(store.enhance(QStringLiteral("ann"), clip(true)));
    ASSERT_TRUE(enhanced) << qPrintable(enhanced.error().description());
    QList<double> expected(256);
    double norm = 0;
    for (int i = 0; i < 256; ++i) {
        expected[i] = (3.0 * v[i] + e[i]) / 4.0;
        norm += expected[i] * expected[i];
    }
    for (int i = 0; i < 256; ++i)
        EXPECT_NEAR(enhanced->vector[i], expected[i] / std::sqrt(norm), 1e-6) << i;
    EXPECT_EQ(enhanced->clipCount, 4);
    EXPECT_EQ(enhanced->colorIndex, 7);
    EXPECT_NE(enhanced->id, stored.id);
    EXPECT_EQ(enhanced->enrolledAt, kNow);
    EXPECT_EQ(store.allEnrolledVoices().first(), *enhanced);
}

// Matching and listing on several threads while the table changes: every reader sees a whole table.
TEST_F(VoiceIDTest, SafeFromSeveralThreads)
{
    writeVoices({ voice(QStringLiteral("a"), { 1, 0 }, 2), voice(QStringLiteral("b"), { 0, 1 }, 1) });
    VoiceID store(clock, nullptr);
    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const VoiceMatch match = store.bestMatch({ 1, 0 });
                const auto voices = store.allEnrolledVoices();
                if (match.similarity != 1.0f && match.similarity != 0.0f && match.similarity != -1.0f)
                    torn.fetch_add(1);
                if (voices.size() > 2)
                    torn.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(store.setColor(QStringLiteral("a"), i));
        ASSERT_TRUE(store.setColor(QStringLiteral("b"), i));
    }
    ASSERT_TRUE(store.remove(QStringLiteral("a")));
    stop.store(true);
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace
{

// What the preloader hands the store: the windowed diarizer's models, nothing else.
class ModelsOnly final : public PipelineResources
{
public:
    explicit ModelsOnly(diarizer::DiarizerModels held)
        : models(std::move(held))
    { }
    std::unique_ptr<SpeechRecognitionSession> takePreparedASRPair() override { return nullptr; }
    bool asrAssetsInstalled() const override { return false; }
    std::optional<QString> asrLocale() const override { return std::nullopt; }
    std::unique_ptr<diarizer::WindowedDiarizer> takePreparedWindowedDiarizer() override { return nullptr; }
    std::unique_ptr<diarizer::StreamingDiarizer> takePreparedStreamingDiarizer() override { return nullptr; }
    std::optional<diarizer::DiarizerModels> diarizerModels() const override { return models; }
    std::optional<diarizer::StreamingDiarizerModels> streamingDiarizerModels() const override { return std::nullopt; }
    diarizer::DiarizerModels models;
};

// The engine's own parameters, declared a second version of the embedding: a refitted model as the store sees it.
diarizer::DiarizerModels versionTwoModels()
{
    std::string text = diarizer::detail::builtinModelText();
    text.insert(text.find('\n') + 1, "embedding-version 2\n");
    const std::string path = ::testing::TempDir() + "/version-two.model";
    std::ofstream(path, std::ios::binary) << text;
    auto models = diarizer::loadDiarizerModels(path);
    EXPECT_TRUE(models.hasValue());
    EXPECT_EQ(models->embeddingVersion(), 2);
    return std::move(models).value();
}

QJsonObject fileObject()
{
    return QJsonDocument::fromJson(readAll(storagePath())).object();
}

// The member `key` of a file object as it stands in the compact file, `"key":{...}`.
QByteArray memberText(const QString& key, const QJsonObject& value)
{
    const QByteArray whole = QJsonDocument(QJsonObject { { key, value } }).toJson(QJsonDocument::Compact);
    return whole.mid(1, whole.size() - 2);
}

const QList<float> kOld { 1, 0 }; // the voice enrolled by an older engine
const QList<float> kNew { 0, 1 }; // the voice enrolled by the running one

// A file of an older Orvane (no version recorded, so version 1) next to a voice of version 2.
void writeOldAndNew()
{
    VoiceEmbedding current = voice(QStringLiteral("Nell"), kNew, 2, 4);
    current.embeddingVersion = 2;
    writeVoices({ voice(QStringLiteral("dana_scully"), kOld, 3, 1, 3), current });
}

} // namespace

// A voice of another embedding version stays stored and listed for the user, and names nobody.
TEST_F(VoiceIDTest, StaleVoicesAreKeptButNeverMatched)
{
    writeOldAndNew();
    const QJsonObject before = fileObject();
    VoiceID store(clock, nullptr, VoiceID::defaultFolder(), 2);
    EXPECT_EQ(store.embeddingVersion(), 2);
    EXPECT_EQ(store.loadProblem(), std::nullopt);

    const QList<VoiceEmbedding> stored = store.allStoredVoices();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].userID, u"Nell");
    EXPECT_EQ(stored[1].userID, u"dana_scully");
    EXPECT_EQ(stored[1].embeddingVersion, std::nullopt);
    EXPECT_EQ(stored[1].madeByEmbeddingVersion(), 1);
    EXPECT_FALSE(store.isCurrent(stored[1]));
    EXPECT_TRUE(store.isCurrent(stored[0]));
    EXPECT_EQ(store.allEnrolledVoices(), QList<VoiceEmbedding>({ stored[0] }));
    ASSERT_EQ(store.allVoices().size(), 1);
    EXPECT_EQ(store.allVoices().first().userID, u"Nell");

    // The stale vector is the probe itself and still names nobody; the current voice matches as before.
    const VoiceMatch old = store.bestMatch(kOld);
    EXPECT_EQ(old.userID, std::nullopt);
    EXPECT_EQ(old.similarity, 0.0f);
    EXPECT_EQ(store.bestMatch(kNew).userID, u"Nell");
    // Enhancing it would mix two kinds of vector.
    EXPECT_EQ(await(store.enhance(QStringLiteral("dana_scully"), QList<float>(16000, 0.1f))).error().kind,
        VoiceIDError::Kind::NoAudioClips);

    // Saves of the other voice write the stale one back exactly as it was read.
    ASSERT_TRUE(store.setColor(QStringLiteral("Nell"), 9));
    ASSERT_TRUE(store.remove(QStringLiteral("nobody")));
    const QJsonObject after = fileObject();
    EXPECT_EQ(after.value(u"Nell").toObject().value(u"colorIndex").toInteger(), 9);
    EXPECT_EQ(after.value(u"Nell").toObject().value(u"embeddingVersion").toInteger(), 2);
    EXPECT_EQ(after.value(u"dana_scully"), before.value(u"dana_scully"));
    EXPECT_TRUE(readAll(storagePath())
                    .contains(memberText(QStringLiteral("dana_scully"), before.value(u"dana_scully").toObject())));
    EXPECT_FALSE(after.value(u"dana_scully").toObject().contains(u"embeddingVersion"));

    // The same file under the version that made the old voice: now that one is the stale one.
    VoiceID older(clock, nullptr, VoiceID::defaultFolder(), 1);
    EXPECT_EQ(older.bestMatch(kOld).userID, u"dana_scully");
    EXPECT_EQ(older.bestMatch(kNew).userID, std::nullopt);
}

TEST_F(VoiceIDTest, OnlyStaleVoicesAreLikeNone)
{
    writeVoices({ voice(QStringLiteral("ann_lee"), kOld) });
    VoiceID store(clock, nullptr, VoiceID::defaultFolder(), 2);
    EXPECT_FALSE(store.hasEnrolledVoices());
    EXPECT_TRUE(store.allEnrolledVoices().isEmpty());
    EXPECT_EQ(store.allStoredVoices().size(), 1);
    const VoiceMatch match = store.bestMatch(kOld);
    EXPECT_EQ(match.userID, std::nullopt);
    EXPECT_EQ(match.similarity, -1.0f);
    // It can still be recoloured and deleted.
    ASSERT_TRUE(store.setColor(QStringLiteral("ann_lee"), 2));
    EXPECT_EQ(store.allStoredVoices().first().colorIndex, 2);
    ASSERT_TRUE(store.remove(QStringLiteral("ann_lee")));
    EXPECT_TRUE(store.allStoredVoices().isEmpty());
}

// Enrolling again under the name typed with its case replaces the stale voice with one of the running version; an
// older spelling of the same name ("dana_scully") and a later one in other case ("dana scully") are one person.
TEST_F(VoiceIDTest, EnrollingAgainReplacesAStaleVoiceAndKeepsTheNameAsTyped)
{
    SKIP_WITHOUT_ESPEAK();
    writeOldAndNew();
    const QJsonObject before = fileObject();
    const ModelsOnly resources(versionTwoModels());
    VoiceID store(clock, &resources, VoiceID::defaultFolder(), 2);
    ASSERT_TRUE(await(store.prepare()));

    const auto enrolled = await(store.enroll(QStringLiteral("Dana Scully"), { clip(false) }, 5));
    ASSERT_TRUE(enrolled) << qPrintable(enrolled.error().description());
    EXPECT_EQ(enrolled->userID, u"Dana Scully");
    EXPECT_EQ(enrolled->embeddingVersion, 2);
    const QList<VoiceEmbedding> stored = store.allStoredVoices();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], *enrolled);
    EXPECT_EQ(stored[1].userID, u"Nell");
    EXPECT_EQ(store.bestMatch(enrolled->vector).userID, u"Dana Scully");
    const QJsonObject file = fileObject();
    EXPECT_EQ(file.keys(), QStringList({ QStringLiteral("Dana Scully"), QStringLiteral("Nell") }));
    EXPECT_EQ(file.value(u"Dana Scully").toObject().value(u"embeddingVersion").toInteger(), 2);
    EXPECT_EQ(file.value(u"Nell"), before.value(u"Nell"));

    const auto again = await(store.enroll(QStringLiteral("dana scully"), { clip(true) }, std::nullopt));
    ASSERT_TRUE(again);
    ASSERT_EQ(store.allStoredVoices().size(), 2);
    EXPECT_EQ(store.allStoredVoices().first(), *again);
    EXPECT_EQ(fileObject().keys(), QStringList({ QStringLiteral("Nell"), QStringLiteral("dana scully") }));
    // A new store reads the name as it was typed.
    VoiceID reread(clock, nullptr, VoiceID::defaultFolder(), 2);
    EXPECT_EQ(reread.allEnrolledVoices().first().userID, u"dana scully");
}

TEST(VoiceIDNames, OnePersonIgnoringCaseAndUnderscores)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool same;
    };
    for (const Case& c : { Case { "Dana Scully", "dana scully", true }, Case { "Dana Scully", "dana_scully", true },
             Case { "ÉLODIE", "élodie", true }, Case { "Dana", "Dane", false }, Case { "Ann  Lee", "ann lee", false },
             Case { "Ann Lee", "AnnLee", false } }) {
        EXPECT_EQ(VoiceID::sameName(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.same) << c.a << " / " << c.b;
    }
}

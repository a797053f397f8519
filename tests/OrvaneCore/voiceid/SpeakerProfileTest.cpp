/*
 * Checks speaker profiles in memory and in their SQLite store. The in-memory tests cover the
 * cosine score and the running mean that folds a new embedding into a profile. The store tests
 * save profiles, open the same path again and compare what comes back, then try paths that hold
 * something other than a regular database. The profile() helper gives its profiles one fixed
 * speakerID, which the store test relies on to provoke a duplicate.
 */
#include "voiceid/SpeakerProfile.h"

#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HostileFile.h"
#include "voiceid/SpeakerProfileStore.h"

namespace
{

// The 250 ms make the later comparison after reopening fail if the store keeps whole seconds only.
const QDateTime kCreated(QDate(2026, 3, 1), QTime(9, 0, 0, 250), Qt::UTC);
const QDateTime kNow(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);

// Both dates start at kCreated, so a test can tell an update that moves lastSeenDate from one that
// leaves it alone.
SpeakerProfile profile(QList<float> embedding, qint64 count = 3)
{
    return SpeakerProfile(
        QStringLiteral("spk-1"), QStringLiteral("Ann Lee"), std::move(embedding), count, kCreated, kCreated);
}

struct SimilarityCase
{
    const char* name;
    QList<float> stored;
    QList<float> probe;
    float expected;
};

class ProfileSimilarity : public testing::TestWithParam<SimilarityCase>
{ };

} // namespace

TEST_P(ProfileSimilarity, Cosine)
{
    EXPECT_NEAR(profile(GetParam().stored).cosineSimilarity(GetParam().probe), GetParam().expected, 1e-6);
}

// Vectors that cannot be compared score 0: different lengths, no elements, or a zero vector, whose
// norm would otherwise be a zero divisor. The probe { 0, 2 } is not of unit length.
INSTANTIATE_TEST_SUITE_P(SpeakerProfile, ProfileSimilarity,
    testing::Values(SimilarityCase { "Itself", { 0.3f, -0.4f, 1.2f }, { 0.3f, -0.4f, 1.2f }, 1.0f },
        SimilarityCase { "Orthogonal", { 1, 0 }, { 0, 2 }, 0.0f },
        SimilarityCase { "OtherLength", { 1, 0 }, { 1, 0, 0 }, 0.0f }, SimilarityCase { "EmptyProfile", {}, {}, 0.0f },
        SimilarityCase { "ZeroVector", { 1, 0 }, { 0, 0 }, 0.0f }),
    [](const testing::TestParamInfo<SimilarityCase>& info) { return std::string(info.param.name); });

TEST(SpeakerProfile, UpdateIsARunningMeanThatIsNotNormalised)
{
    // Worked through: (3·1 + 5) / 4 = 2 and (3·2 - 2) / 4 = 1. Scaled to unit length the result
    // would be about { 0.894, 0.447 } instead.
    SpeakerProfile p = profile({ 1, 2 }, 3);
    p.updateEmbedding({ 5, -2 }, kNow);
    EXPECT_EQ(p.embedding, QList<float>({ 2.0f, 1.0f })); // (3·e + x) / 4
    EXPECT_EQ(p.sampleCount, 4);
    EXPECT_EQ(p.lastSeenDate, kNow);
    EXPECT_EQ(p.createdDate, kCreated);
    EXPECT_EQ(p.displayName, u"Ann Lee");

    // An embedding of another length is ignored as a whole: the count and the last seen date stay
    // as they were, not just the vector.
    p.updateEmbedding({ 1, 2, 3 }, kNow.addDays(1));
    EXPECT_EQ(p.embedding, QList<float>({ 2.0f, 1.0f }));
    EXPECT_EQ(p.sampleCount, 4);
    EXPECT_EQ(p.lastSeenDate, kNow);

    // With a count of 0 the old vector has no weight, so the first sample is taken over as it is.
    SpeakerProfile fresh = profile({ 0, 0 }, 0);
    fresh.updateEmbedding({ 0.25f, 4 }, kNow);
    EXPECT_EQ(fresh.embedding, QList<float>({ 0.25f, 4 }));
}

TEST(SpeakerProfileStore, ProfilesPersistAcrossOpens)
{
    QTemporaryDir dir;
    // The VoiceID folder does not exist in the fresh temporary directory, so open() has to create
    // it.
    const QString path = dir.filePath(QStringLiteral("VoiceID/speakerProfiles.sqlite"));
    // Text reaches the database as bound values only.
    const QString hostile = QStringLiteral("x'); DROP TABLE speaker_profiles; --");
    {
        auto store = SpeakerProfileStore::open(path);
        ASSERT_TRUE(store) << qPrintable(store.error().message);
        // The values are compared exactly after reopening, so each float must survive without
        // rounding, including one close to the largest a float can hold.
        SpeakerProfile ann = profile({ 0.1f, -0.33333334f, 3.4e38f });
        SpeakerProfile other(hostile, QStringLiteral("\u00c9mile"), {}, 0, kNow, kNow);
        ASSERT_TRUE((*store)->save(ann));
        ASSERT_TRUE((*store)->save(other));
        // save() writes the new record's ID back into the profile passed to it; the next save of
        // ann relies on that to update instead of insert.
        ASSERT_TRUE(ann.recordID());
        EXPECT_NE(ann.recordID(), other.recordID());

        // A saved profile is updated in its record.
        ann.displayName = QStringLiteral("Ann B. Lee");
        ann.sampleCount = 4;
        ann.lastSeenDate = kNow;
        ASSERT_TRUE((*store)->save(ann));
        // A second record with a speakerID already held is refused.
        SpeakerProfile duplicate = profile({ 1 });
        // This profile has the speakerID spk-1 like ann but no record ID of its own, so saving it
        // would need a second record.
        EXPECT_FALSE((*store)->save(duplicate));
    }
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // The first store went out of scope with the block above, so what is read here comes from the
    // file.
    auto store = SpeakerProfileStore::open(path);
    ASSERT_TRUE(store);
    const auto all = (*store)->fetchAll();
    ASSERT_TRUE(all);
    // Two records show that the second save of ann added none and that the refused duplicate left
    // nothing behind.
    ASSERT_EQ(all->size(), 2);
    const SpeakerProfile& ann = all->at(0);
    EXPECT_EQ(ann.speakerID, u"spk-1");
    EXPECT_EQ(ann.displayName, u"Ann B. Lee");
    EXPECT_EQ(ann.embedding, QList<float>({ 0.1f, -0.33333334f, 3.4e38f }));
    EXPECT_EQ(ann.sampleCount, 4);
    EXPECT_EQ(ann.lastSeenDate, kNow);
    EXPECT_EQ(ann.createdDate, kCreated);
    EXPECT_EQ(all->at(1).speakerID, hostile);
    EXPECT_EQ(all->at(1).displayName, u"\u00c9mile");
    EXPECT_TRUE(all->at(1).embedding.isEmpty());
}

// What a sync tool or a user can leave at the database: a pipe, a link to a device, or a link to a file elsewhere
// (SQLite takes an empty one for a new database and writes its tables into it) is refused without being opened,
// and what it leads to stays as it was; a huge file that is no database is refused at once.
TEST(SpeakerProfileStore, OnlyARegularDatabaseIsOpened)
{
    using testsupport::HostileFile;
    for (const HostileFile kind :
        { HostileFile::Fifo, HostileFile::LinkToZero, HostileFile::LinkOutside, HostileFile::Huge }) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("speakerProfiles.sqlite"));
        const QString outside = dir.filePath(QStringLiteral("mine.txt"));
        {
            // Creates the link target empty, the case SQLite would accept as a new database.
            QFile file(outside);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // The size is 4 GiB; the cast comes before the shift because 4 << 30 does not fit in a
        // 32-bit int.
        ASSERT_TRUE(testsupport::makeHostileFile(kind, path, outside, qint64(4) << 30))
            << testsupport::hostileName(kind);
        // Stays empty until open() has returned, so the check below tells a refusal from a call
        // that never finished.
        std::optional<bool> opened;
        QString message;
        ASSERT_TRUE(testsupport::finishesWithin(
            [&] {
                auto store = SpeakerProfileStore::open(path);
                opened = bool(store);
                if (!store)
                    message = store.error().message;
            },
            kind == HostileFile::Fifo ? path : QString()))
            << testsupport::hostileName(kind) << ": the store waited on its file";
        EXPECT_EQ(opened, false) << testsupport::hostileName(kind);
        EXPECT_TRUE(message.contains(path)) << testsupport::hostileName(kind) << ": " << qPrintable(message);
        // Still empty means that no tables were written through the link.
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray()) << testsupport::hostileName(kind);
    }
}

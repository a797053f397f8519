#include "voiceid/VoiceEmbedding.h"

#include <limits>

#include <QFile>

#include <gtest/gtest.h>

namespace
{

QByteArray golden()
{
    QFile file(QStringLiteral(ORVANE_TEST_DATA_DIR "/VoiceID/enrolledVoices.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The file as another writer of the format makes it (floats in their shortest form, dates as seconds since
// 2001-01-01 UTC with a fraction) reads into exact values and is written back byte for byte.
TEST(VoiceEmbedding, GoldenFileRoundTripsExactly)
{
    const QByteArray bytes = golden();
    ASSERT_FALSE(bytes.isEmpty());
    const auto table = VoiceEmbedding::decodeFile(bytes);
    ASSERT_TRUE(table) << qPrintable(table.error().message);
    ASSERT_EQ(table->keys(), QStringList({ QStringLiteral("Remote-bob"), QStringLiteral("ann_lee") }));

    const VoiceEmbedding& ann = (*table)[QStringLiteral("ann_lee")];
    EXPECT_EQ(ann.id, QUuid(QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427")));
    EXPECT_EQ(ann.userID, u"ann_lee");
    EXPECT_EQ(ann.vector,
        QList<float>({ 0.1f, -0.33333334f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::max(),
            0.70710677f }));
    EXPECT_EQ(ann.enrolledAt, QDateTime(QDate(2025, 12, 14), QTime(10, 50, 45, 123), Qt::UTC));
    EXPECT_EQ(ann.clipCount, 3);
    EXPECT_EQ(ann.colorIndex, 13);

    // The member name is the table key; the voice keeps its own userID.
    const VoiceEmbedding& bob = (*table)[QStringLiteral("Remote-bob")];
    EXPECT_EQ(bob.userID, u"bob");
    EXPECT_EQ(bob.enrolledAt, QDateTime(QDate(2026, 5, 9), QTime(6, 13, 20, 500), Qt::UTC));
    EXPECT_EQ(bob.colorIndex, std::nullopt);

    const auto written = VoiceEmbedding::encodeFile(*table);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, bytes);
}

TEST(VoiceEmbedding, NullColourIsNoColourAndIsLeftOutWhenWritten)
{
    const auto table
        = VoiceEmbedding::decodeFile(R"({"a":{"clipCount":1,"colorIndex":null,"enrolledAt":0,)"
                                     R"("id":"0F1E2D3C-4B5A-4697-8877-665544332211","userID":"a","vector":[]}})");
    ASSERT_TRUE(table);
    EXPECT_EQ((*table)[QStringLiteral("a")].colorIndex, std::nullopt);
    EXPECT_FALSE(VoiceEmbedding::encodeFile(*table)->contains("colorIndex"));
}

TEST(VoiceEmbedding, VectorThatIsNotFiniteIsRefusedWhenWritten)
{
    VoiceEmbedding voice = VoiceEmbedding::create(QStringLiteral("a"),
        { 1.0f, std::numeric_limits<float>::quiet_NaN() }, 1, std::nullopt, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(voice.toJson());
    voice.vector[1] = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(VoiceEmbedding::encodeFile({ { voice.userID, voice } }));
}

// The embedding's version: a voice of an older writer has none and counts as 1, and is written back without it;
// a recorded one is kept as it is, also one this program does not know; one of another type spoils the file.
TEST(VoiceEmbedding, EmbeddingVersionIsReadAndWrittenAsStored)
{
    struct Case
    {
        const char* member; // the "embeddingVersion" member's text, empty for none
        std::optional<qint64> stored;
        qint64 madeBy;
    };
    for (const Case& c : { Case { "", std::nullopt, 1 }, Case { R"("embeddingVersion":null,)", std::nullopt, 1 },
             Case { R"("embeddingVersion":1,)", 1, 1 }, Case { R"("embeddingVersion":2,)", 2, 2 },
             Case { R"("embeddingVersion":-7,)", -7, -7 } }) {
        const QByteArray bytes = QByteArray(R"({"a":{"clipCount":1,"enrolledAt":0,)") + c.member
            + R"("id":"0F1E2D3C-4B5A-4697-8877-665544332211","userID":"a","vector":[1]}})";
        const auto table = VoiceEmbedding::decodeFile(bytes);
        ASSERT_TRUE(table) << c.member;
        const VoiceEmbedding& voice = (*table)[QStringLiteral("a")];
        EXPECT_EQ(voice.embeddingVersion, c.stored) << c.member;
        EXPECT_EQ(voice.madeByEmbeddingVersion(), c.madeBy) << c.member;
        EXPECT_EQ(VoiceEmbedding::decodeFile(*VoiceEmbedding::encodeFile(*table)).value(), *table) << c.member;
        EXPECT_EQ(VoiceEmbedding::encodeFile(*table)->contains("embeddingVersion"), c.stored.has_value()) << c.member;
    }
    for (const char* member : { R"("embeddingVersion":"2",)", R"("embeddingVersion":2.5,)" }) {
        const QByteArray bytes = QByteArray(R"({"a":{"clipCount":1,"enrolledAt":0,)") + member
            + R"("id":"0F1E2D3C-4B5A-4697-8877-665544332211","userID":"a","vector":[1]}})";
        EXPECT_FALSE(VoiceEmbedding::decodeFile(bytes)) << member;
    }
}

/*
 * Checks the JSON sidecar written next to a recording's WAV file: its keys and number formats, how
 * its path follows from the WAV path, and what happens when there is no path or the write fails.
 * The tests share one sample recording and vary its WAV location, writing into temporary folders
 * where files are needed.
 */
#include "transcript/RecordingMetadata.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// The times are chosen for easy numbers when counted in seconds from 2001-01-01 00:00 UTC:
// 00:01:40 is 100 and 00:02:00.500 is 120.5, which also agrees with the 20.5 s duration. An empty
// path leaves wavFileURL unset.
RecordingMetadata sample(const QString& wavPath)
{
    RecordingMetadata metadata;
    metadata.id = QUuid(QStringLiteral("{1b4e28ba-2fa1-11d2-883f-0016d3cca427}"));
    metadata.startDate = QDateTime(QDate(2001, 1, 1), QTime(0, 1, 40), Qt::UTC);
    metadata.endDate = QDateTime(QDate(2001, 1, 1), QTime(0, 2, 0, 500), Qt::UTC);
    metadata.durationSeconds = 20.5;
    if (!wavPath.isEmpty())
        metadata.wavFileURL = QUrl::fromLocalFile(wavPath);
    metadata.detectedApps = { QStringLiteral("Zoom"), QStringLiteral("Firefox") };
    metadata.speakerCount = 2;
    metadata.segmentCount = 7;
    return metadata;
}

// A file that cannot be opened reads as empty, so a missing sidecar shows up as a failed
// comparison in the caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(RecordingMetadata, SidecarHoldsExactKeysAndNumberFormats)
{
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("mix a.wav"));
    ASSERT_TRUE(sample(wav).writeSidecar());

    const QByteArray bytes = readAll(dir.filePath(QStringLiteral("mix a.json")));
    // The sidecar is compact JSON on a single line. Parsing would hide that, so the raw bytes are
    // checked here and again for the counts below.
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("  "));
    const QJsonObject json = QJsonDocument::fromJson(bytes).object();
    QStringList keys = json.keys();
    keys.sort();
    EXPECT_EQ(keys,
        QStringList({ QStringLiteral("detectedApps"), QStringLiteral("durationSeconds"), QStringLiteral("endDate"),
            QStringLiteral("id"), QStringLiteral("segmentCount"), QStringLiteral("speakerCount"),
            QStringLiteral("startDate"), QStringLiteral("wavFileURL") }));
    // The id was given in lower case with braces; it is written in upper case without them.
    EXPECT_EQ(json[u"id"].toString(), u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    EXPECT_TRUE(json[u"startDate"].isDouble());
    EXPECT_EQ(json[u"startDate"].toDouble(), 100.0);
    EXPECT_EQ(json[u"endDate"].toDouble(), 120.5);
    EXPECT_EQ(json[u"durationSeconds"].toDouble(), 20.5);
    EXPECT_EQ(json[u"wavFileURL"].toString(), QUrl::fromLocalFile(wav).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(json[u"wavFileURL"].toString().startsWith(u"file:///"));
    EXPECT_TRUE(json[u"wavFileURL"].toString().endsWith(u"mix%20a.wav"));
    EXPECT_EQ(json[u"detectedApps"].toArray().size(), 2);
    EXPECT_TRUE(bytes.contains("\"segmentCount\":7"));
    EXPECT_TRUE(bytes.contains("\"speakerCount\":2"));
    EXPECT_TRUE(bytes.contains("\"startDate\":100"));
}

// Only what follows the last dot is replaced, so "a.b.wav" keeps its ".b". A leading dot does not
// start an extension: ".hidden" becomes ".hidden.json". Only paths are computed here, so "/r" need
// not exist.
TEST(RecordingMetadata, SidecarNameReplacesOnlyTheLastExtension)
{
    const struct
    {
        const char* wav;
        const char* sidecar;
    } cases[] = {
        { "/r/a.b.wav", "/r/a.b.json" },
        { "/r/rec_2026-01-02_03-04-05.wav", "/r/rec_2026-01-02_03-04-05.json" },
        { "/r/noextension", "/r/noextension.json" },
        { "/r/.hidden", "/r/.hidden.json" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sample(QString::fromUtf8(c.wav)).sidecarPath(), QString::fromUtf8(c.sidecar)) << c.wav;
}

// With no WAV location the key is left out of the JSON altogether, and writeSidecar() reports
// success although it has nowhere to write.
TEST(RecordingMetadata, NoWavLocationWritesNothing)
{
    QTemporaryDir dir;
    const RecordingMetadata metadata = sample({});
    EXPECT_FALSE(metadata.toJson().contains(u"wavFileURL"));
    ASSERT_TRUE(metadata.writeSidecar());
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(RecordingMetadata, FailedWriteIsReportedAndEarlierFileKept)
{
    QTemporaryDir dir;
    // The folder "missing" does not exist and is not created for the sidecar, so the write has to
    // fail.
    EXPECT_FALSE(sample(dir.filePath(QStringLiteral("missing/a.wav"))).writeSidecar());

    // A folder stands where the sidecar should go: the write fails and leaves what is there alone.
    const QString wav = dir.filePath(QStringLiteral("b.wav"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("b.json")));
    // The file inside keeps the folder from being empty, and its contents show afterwards whether
    // the failed write disturbed anything.
    ASSERT_TRUE(FileOps::writeAtomically(dir.filePath(QStringLiteral("b.json/keep")), "earlier"));
    const auto result = sample(wav).writeSidecar();
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().message.isEmpty());
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("b.json/keep"))), "earlier");
}

} // namespace

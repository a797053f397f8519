#include "base/SettingsFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "HostileFile.h"
#include "base/FileOps.h"

namespace
{

using namespace Qt::StringLiterals;
using testsupport::HostileFile;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path worked out here is the one QSettings reads and writes.
TEST(SettingsFiles, AreTheFilesQSettingsReads)
{
    const QStringList files = SettingsFiles::userFiles();
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], QSettings().fileName());
    EXPECT_EQ(QFileInfo(files[1]).fileName(), QCoreApplication::organizationName() + u".conf");
}

struct HostileCase
{
    HostileFile kind;
    int file; // 0: the file QSettings writes; 1: its fallback
};

class HostileSettings : public testing::TestWithParam<HostileCase>
{ };

// What a sync tool or a user can leave at a settings file. A pipe, a link to a device or a huge file is moved aside
// at once, without waiting on it or reading it, and said; the settings then start from their defaults and save
// again. A link to a settings file elsewhere keeps its settings, and a save leaves what it led to as it was.
TEST_P(HostileSettings, IsMovedAsideOrMadeOwnNeverReadForGoodNorWrittenThrough)
{
    const HostileCase test = GetParam();
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath(u"orvane.conf"_s);
    const QByteArray outsideText = "[General]\nkept=yes\n";
    {
        QFile file(outside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(outsideText);
    }
    const QString path = SettingsFiles::userFiles()[test.file];
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(testsupport::makeHostileFile(test.kind, path, outside, SettingsFiles::kMaxFileBytes + 1));

    QStringList said;
    ASSERT_TRUE(testsupport::finishesWithin(
        [&] { said = SettingsFiles::secure(); }, test.kind == HostileFile::Fifo ? path : QString()))
        << "the settings file was waited on or read without end";

    const QString aside
        = QDir(QFileInfo(path).absolutePath()).filePath(QFileInfo(path).completeBaseName() + u".unreadable.conf");
    if (test.kind == HostileFile::LinkOutside) {
        if (test.file == 0) {
            ASSERT_EQ(said.size(), 1);
            EXPECT_TRUE(said[0].contains(u"was a link to"_s)) << said[0].toStdString();
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_EQ(readAll(path), outsideText);
        } else {
            // The fallback is only read: its link stays.
            EXPECT_TRUE(said.isEmpty());
        }
        EXPECT_EQ(QSettings().value(u"kept"_s).toString(), u"yes"_s);
    } else {
        ASSERT_EQ(said.size(), 1);
        const QString reason = test.kind == HostileFile::Huge ? u"larger than 4 MB"_s
            : test.kind == HostileFile::Fifo                  ? u"is not a regular file"_s
                                                              : u"leads to something that is not a regular file"_s;
        EXPECT_TRUE(said[0].contains(reason)) << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(aside)) << said[0].toStdString();
        EXPECT_FALSE(FileOps::entryExists(path));
        EXPECT_TRUE(FileOps::entryExists(aside)) << "the file was not kept";
    }
    // Then the settings read and save as they should.
    {
        QSettings settings;
        settings.setValue(u"after"_s, 7);
        settings.sync();
        EXPECT_EQ(settings.status(), QSettings::NoError);
    }
    EXPECT_EQ(QSettings().value(u"after"_s).toInt(), 7);
    EXPECT_EQ(readAll(outside), outsideText) << "a save wrote through the link";
    // Nothing is left to put right at the next start.
    EXPECT_TRUE(SettingsFiles::secure().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, HostileSettings,
    testing::Values(HostileCase { HostileFile::Fifo, 0 }, HostileCase { HostileFile::LinkToZero, 0 },
        HostileCase { HostileFile::LinkOutside, 0 }, HostileCase { HostileFile::Huge, 0 },
        HostileCase { HostileFile::Fifo, 1 }, HostileCase { HostileFile::LinkOutside, 1 }),
    [](const testing::TestParamInfo<HostileCase>& info) {
        return std::string(testsupport::hostileName(info.param.kind)) + (info.param.file == 0 ? "" : "Fallback");
    });

} // namespace

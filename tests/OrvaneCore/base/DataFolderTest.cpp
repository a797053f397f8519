#include "base/DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include "base/SettingsKeys.h"
#include <gtest/gtest.h>

namespace
{

using namespace Qt::StringLiterals;

enum class Entry { Folder, File, DanglingLink };

struct RootCase
{
    const char* name;
    Entry made; // what stands at "data"
    const char* root; // the setting, below the test folder
    bool problem;
};

class DataFolderRoot : public testing::TestWithParam<RootCase>
{
protected:
    void TearDown() override { QSettings().remove(SettingsKeys::kDataFolder.name()); }
};

// A root that is a file, or lies under one, cannot take the stores' folders and is said in words to show; a folder,
// or a root still to be made under one, is no problem.
TEST_P(DataFolderRoot, IsAProblemOnlyWhenAFileStandsInItsWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.filePath(u"data"_s);
    switch (GetParam().made) {
    case Entry::Folder:
        ASSERT_TRUE(QDir().mkpath(data));
        break;
    case Entry::File: {
        QFile file(data);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        break;
    }
    case Entry::DanglingLink:
        ASSERT_TRUE(QFile::link(dir.filePath(u"gone"_s), data));
        break;
    }
    DataFolder folder;
    folder.setRoot(dir.filePath(QString::fromUtf8(GetParam().root)));

    const std::optional<QString> problem = folder.rootProblem();
    ASSERT_EQ(problem.has_value(), GetParam().problem);
    if (problem) {
        EXPECT_EQ(*problem,
            u"Meetings and notes cannot be kept in the data folder. Could not create the folder \u201c"_s + data
                + u"\u201d: Not a directory"_s);
        EXPECT_TRUE(QFileInfo::exists(data) || QFileInfo(data).isSymLink()); // only looked at
    }
}

INSTANTIATE_TEST_SUITE_P(DataFolder, DataFolderRoot,
    testing::Values(RootCase { "AFolder", Entry::Folder, "data", false },
        RootCase { "MissingUnderAFolder", Entry::Folder, "data/more/Orvane", false },
        RootCase { "AFile", Entry::File, "data", true }, RootCase { "UnderAFile", Entry::File, "data/Orvane", true },
        RootCase { "ALinkToNothing", Entry::DanglingLink, "data", true }),
    [](const testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

} // namespace

#include "RemoveTree.h"

#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock-matchers.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "TestEnvironment.h"

namespace
{

using namespace Qt::StringLiterals;
using testing::HasSubstr;

/// A folder holding one file, so a removal that got through would show.
QString folderWithFile(const QString& path)
{
    QDir().mkpath(path);
    QFile file(path + u"/keep");
    if (!file.open(QIODevice::WriteOnly))
        ADD_FAILURE() << "could not write into " << path.toStdString();
    return path;
}

struct RefusedCase
{
    std::string name;
    QString path;
    std::string reason;
};

// The working folder for one test, put back however it ends.
struct WorkingFolder
{
    explicit WorkingFolder(const QString& path) { QDir::setCurrent(path); }
    ~WorkingFolder() { QDir::setCurrent(m_before); }
    const QString m_before = QDir::currentPath();
};

// The paths a test could hand over by mistake. Each refused one is checked before it is given to removeTree(), so a
// broken check stops the test instead of removing; where the path is a folder, it holds a file that must survive.
// The area is the test's home, as for the fixtures; the working folder lies inside it here, as it would for a
// checkout under the temporary folder.
TEST(RemoveTree, RemovesOnlyInsideTheTestsTemporaryAreaAndFailsTheTestOtherwise)
{
    const QString area = TestEnvironment::home();
    ASSERT_FALSE(area.isEmpty());
    ASSERT_EQ(QDir::homePath(), area);
    const QTemporaryDir elsewhere; // in the temporary folder, not in the area
    const QTemporaryDir outsideTemp(QCoreApplication::applicationDirPath() + u"/outside-XXXXXX");
    ASSERT_TRUE(elsewhere.isValid() && outsideTemp.isValid());
    folderWithFile(elsewhere.path());
    folderWithFile(outsideTemp.path());
    ASSERT_TRUE(QFile::link(elsewhere.path(), area + u"/link"));
    const QString work = folderWithFile(area + u"/work");
    folderWithFile(work + u"/here");
    const WorkingFolder cwd(work + u"/here");
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);

    const std::vector<RefusedCase> refused {
        { "Empty", u""_s, "empty" },
        { "Dot", u"."_s, "relative" },
        { "Relative", u"Documents"_s, "relative" },
        { "Root", u"/"_s, "root" },
        { "Home", QDir::homePath(), "the home folder" },
        { "AccountHome", QDir::cleanPath(QFile::decodeName(account->pw_dir)), "home folder" },
        { "OutsideTheTemporaryFolder", outsideTemp.path(), "not inside the temporary area" },
        { "ElsewhereInTheTemporaryFolder", elsewhere.path(), "not inside the temporary area" },
        { "DotDotOutOfTheArea", area + u"/work/../.."_s, "not clean" },
        { "DotDotInsideTheArea", area + u"/work/../work"_s, "not clean" },
        { "TrailingSlash", work + u"/"_s, "not clean" },
        { "LinkOutOfTheArea", area + u"/link"_s, "leads out of the temporary area" },
        { "TheWorkingFolder", QDir::currentPath(), "the working folder" },
        { "HoldsTheWorkingFolder", work, "the working folder" },
    };
    for (const RefusedCase& row : refused) {
        SCOPED_TRACE(row.name);
        const QString why = testsupport::whyNotRemovable(row.path);
        EXPECT_THAT(why.toStdString(), HasSubstr(row.reason));
        if (why.isEmpty())
            continue;
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(testsupport::removeTree(row.path)), row.reason);
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere.path() + u"/keep"));
    EXPECT_TRUE(QFileInfo::exists(outsideTemp.path() + u"/keep"));
    EXPECT_TRUE(QFileInfo::exists(work + u"/here/keep"));

    // A tree inside the area goes, with its subfolders; the area stays.
    const QString meeting = folderWithFile(area + u"/Documents/Orvane/Meetings/Standup");
    folderWithFile(meeting + u"/clips");
    EXPECT_EQ(testsupport::whyNotRemovable(meeting), QString());
    EXPECT_TRUE(testsupport::removeTree(meeting));
    EXPECT_FALSE(QFileInfo::exists(meeting));
    EXPECT_TRUE(QFileInfo::exists(area + u"/Documents/Orvane/Meetings"));
    // Nothing there is nothing to remove.
    EXPECT_TRUE(testsupport::removeTree(meeting));

    // The area itself must lie in the temporary folder: a folder the tests did not make is no area.
    EXPECT_THAT(testsupport::whyNotRemovable(u"/usr/share/doc"_s, u"/usr/share"_s).toStdString(),
        HasSubstr("is not inside the temporary folder"));
    EXPECT_THAT(
        testsupport::whyNotRemovable(area + u"/Documents", QString()).toStdString(), HasSubstr("no temporary area"));
}

} // namespace

#include "audio/detail/ProcProcessLister.h"

#include <algorithm>
#include <string_view>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using audio::detail::ProcProcessLister;

namespace
{

constexpr uid_t kUser = 1000;

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// The start of a /proc/<pid>/status whose real, effective, saved and file-system uids are `uid`.
QByteArray statusOf(uid_t uid)
{
    const QByteArray id = QByteArray::number(uid);
    return "Name:\tzoom\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t100\nNgid:\t0\nPid:\t100\nPPid:\t1\n"
           "TracerPid:\t0\nUid:\t"
        + id + '\t' + id + '\t' + id + '\t' + id + "\nGid:\t1000\t1000\t1000\t1000\n";
}

} // namespace

// A folder laid out as /proc: each way of naming a process's program, and what is not a process.
TEST(ProcProcessLister, NamesEachProcessByItsProgram)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir folder(root.path());
    for (const char* entry : { "100", "101", "102", "103", "104", "self", "12ab" }) {
        ASSERT_TRUE(folder.mkdir(QString::fromLatin1(entry)));
        if (std::string_view(entry) != "104")
            writeFile(root.filePath(QString::fromLatin1(entry) + u"/status"), statusOf(kUser));
    }
    // The program's link, also when the program was replaced on disk while it runs.
    ASSERT_TRUE(QFile::link(u"/opt/zoom/zoom"_qs, root.filePath(u"100/exe"_qs)));
    ASSERT_TRUE(QFile::link(u"/usr/lib/firefox-esr/firefox-esr (deleted)"_qs, root.filePath(u"101/exe"_qs)));
    // A process whose link cannot be read (one in a sandbox of its own): its command line.
    writeFile(root.filePath(u"102/cmdline"_qs), QByteArray("/usr/bin/slack\0--enable-crashpad\0", 33));
    // A kernel thread: an empty command line, its comm.
    writeFile(root.filePath(u"103/cmdline"_qs), {});
    writeFile(root.filePath(u"103/comm"_qs), "kworker/0:1\n");
    // 104 ended while it was read: nothing in its folder can be read.
    writeFile(root.filePath(u"self/comm"_qs), "bash\n");
    writeFile(root.filePath(u"12ab/comm"_qs), "bash\n");

    QList<RunningProcess> processes = ProcProcessLister(QFile::encodeName(root.path()), kUser).runningProcesses();
    std::sort(processes.begin(), processes.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    EXPECT_EQ(processes,
        QList<RunningProcess>(
            { { 100, u"zoom"_qs }, { 101, u"firefox-esr"_qs }, { 102, u"slack"_qs }, { 103, u"kworker/0:1"_qs } }));
}

TEST(ProcProcessLister, FindsThisProcessInTheSystemList)
{
    const QList<RunningProcess> processes = ProcessLister::system().runningProcesses();
    const RunningProcess self { QCoreApplication::applicationPid(),
        QFileInfo(QCoreApplication::applicationFilePath()).fileName() };
    EXPECT_TRUE(processes.contains(self));
    EXPECT_GT(processes.size(), 1);
}

TEST(ProcProcessLister, MissingFolderListsNothing)
{
    EXPECT_TRUE(ProcProcessLister(QByteArrayLiteral("/nonexistent/proc")).runningProcesses().isEmpty());
}

struct OwnerCase
{
    const char* name;
    QByteArray status; // empty: the process has no status (it ended)
    bool listed;
};

class ProcProcessListerOwnerTest : public testing::TestWithParam<OwnerCase>
{ };

// Only the user's own processes count, by the real uid: a program the user runs under another effective uid
// (set-uid) is the user's, another user's is not, whatever it runs as.
TEST_P(ProcProcessListerOwnerTest, ListsOnlyProcessesWhoseRealUidIsTheUsers)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkdir(u"200"_qs));
    ASSERT_TRUE(QFile::link(u"/opt/zoom/zoom"_qs, root.filePath(u"200/exe"_qs)));
    if (!GetParam().status.isEmpty())
        writeFile(root.filePath(u"200/status"_qs), GetParam().status);
    const QList<RunningProcess> processes = ProcProcessLister(QFile::encodeName(root.path()), kUser).runningProcesses();
    const QList<RunningProcess> expected
        = GetParam().listed ? QList<RunningProcess> { { 200, u"zoom"_qs } } : QList<RunningProcess>();
    EXPECT_EQ(processes, expected);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ProcProcessListerOwnerTest,
    testing::Values(OwnerCase { "Own", statusOf(kUser), true }, OwnerCase { "OtherUser", statusOf(kUser + 1), false },
        OwnerCase { "RootsProcess", statusOf(0), false },
        OwnerCase { "OwnRunningAsAnother", "Name:\tpasswd\nUid:\t1000\t0\t0\t0\n", true },
        OwnerCase { "AnothersRunningAsOwn", "Name:\tzoom\nUid:\t1001\t1000\t1000\t1000\n", false },
        OwnerCase { "UidLineFirst", "Uid:\t1000\t1000\t1000\t1000\n", true },
        OwnerCase { "UidOfAnotherLine", "Name:\tzoom\nRealUid:\t1000\nUid:\t1001\t1001\t1001\t1001\n", false },
        OwnerCase { "PrefixOfOwnUid", "Uid:\t10000\t10000\t10000\t10000\n", false },
        OwnerCase { "NoUidLine", "Name:\tzoom\nGid:\t1000\t1000\t1000\t1000\n", false },
        OwnerCase { "GarbledUid", "Name:\tzoom\nUid:\tabc\n", false },
        OwnerCase { "UidBeyondRange", "Uid:\t99999999999999999999\n", false }, OwnerCase { "NoStatus", {}, false }),
    [](const auto& info) { return std::string(info.param.name); });

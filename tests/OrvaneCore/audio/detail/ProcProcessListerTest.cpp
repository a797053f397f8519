#include "audio/detail/ProcProcessLister.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using orvane::audio::detail::ProcProcessLister;

namespace
{

void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

// A folder laid out as /proc: each way of naming a process's program, and what is not a process.
TEST(ProcProcessLister, NamesEachProcessByItsProgram)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QDir folder(root.path());
    for (const char* entry : { "100", "101", "102", "103", "104", "self", "12ab" })
        ASSERT_TRUE(folder.mkdir(QString::fromLatin1(entry)));
    // The program's link, also when the program was replaced on disk while it runs.
    ASSERT_TRUE(QFile::link(u"/opt/zoom/zoom"_qs, root.filePath(u"100/exe"_qs)));
    ASSERT_TRUE(QFile::link(u"/usr/lib/firefox-esr/firefox-esr (deleted)"_qs, root.filePath(u"101/exe"_qs)));
    // Another user's process: no link, but its command line.
    writeFile(root.filePath(u"102/cmdline"_qs), QByteArray("/usr/bin/slack\0--enable-crashpad\0", 33));
    // A kernel thread: an empty command line, its comm.
    writeFile(root.filePath(u"103/cmdline"_qs), {});
    writeFile(root.filePath(u"103/comm"_qs), "kworker/0:1\n");
    // 104 ended while it was read: nothing in its folder can be read.
    writeFile(root.filePath(u"self/comm"_qs), "bash\n");
    writeFile(root.filePath(u"12ab/comm"_qs), "bash\n");

    QList<RunningProcess> processes = ProcProcessLister(QFile::encodeName(root.path())).runningProcesses();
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

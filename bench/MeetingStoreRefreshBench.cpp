// Times MeetingStore::refresh() over a meetings folder of 2,000 meeting folders and prints the figures.
// Runs in a temporary home folder, so it never touches the user's data or settings.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "BenchHome.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetings/MeetingStore.h"

namespace
{

constexpr int kMeetings = 2000;
constexpr int kRuns = 50;

// Creates the file or empties an existing one; if it cannot be opened, it is skipped without a
// message.
void touch(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

double millisecondsOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first, so it is destroyed last: the folder is removed only after the store and the
    // application object are gone.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    DataFolder dataFolder;
    dataFolder.setRoot(home.filePath(QStringLiteral("Orvane")));

    // Years of meetings: time-stamped folders, most compressed, some still with WAV files, some renamed.
    const QDir meetings(dataFolder.meetingsFolder());
    meetings.mkpath(QStringLiteral("."));
    QDateTime stamp(QDate(2021, 1, 4), QTime(9, 0));
    for (int i = 0; i < kMeetings; ++i) {
        // Steps of 13 hours give each time-stamped folder a name of its own and spread the 2,000
        // meetings over about three years.
        stamp = stamp.addSecs(3600 * 13);
        // Every tenth folder, 200 in all, gets a name that is not a time stamp.
        const QString name = i % 10 == 0 ? QStringLiteral("Weekly sync %1").arg(i)
                                         : stamp.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        meetings.mkdir(name);
        const QDir folder(meetings.filePath(name));
        touch(folder.filePath(QStringLiteral("transcript.json")), "[]");
        touch(folder.filePath(QStringLiteral("transcript.txt")), "");
        // A quarter of the folders, 500, hold two WAV files and the rest one Opus file. The
        // contents are only the opening bytes, not playable audio.
        if (i % 4 == 0) {
            touch(folder.filePath(QStringLiteral("recording.wav")), "RIFF");
            touch(folder.filePath(QStringLiteral("local.wav")), "RIFF");
        } else {
            touch(folder.filePath(QStringLiteral("recording.opus")), "OggS");
        }
    }

    // Started after the folders are made, so their creation is not counted.
    const auto constructionStart = std::chrono::steady_clock::now();
    MeetingStore store(Clock::system(), dataFolder);
    const double construction = millisecondsOf(std::chrono::steady_clock::now() - constructionStart);

    std::vector<double> runs;
    runs.reserve(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        store.refresh();
        runs.push_back(millisecondsOf(std::chrono::steady_clock::now() - start));
    }
    // Sorting lets the figures be read by index: with 50 runs the median is runs[25] and p90 is
    // runs[45].
    std::sort(runs.begin(), runs.end());
    std::printf("MeetingStore.refresh over %d meeting folders (%lld listed), %d runs\n", kMeetings,
        static_cast<long long>(store.meetings().size()), kRuns);
    std::printf("  first listing (constructor): %.2f ms\n", construction);
    std::printf("  refresh: min %.2f ms, median %.2f ms, p90 %.2f ms, max %.2f ms\n", runs.front(),
        runs[runs.size() / 2], runs[runs.size() * 9 / 10], runs.back());
    // A listing that misses folders makes the benchmark fail, as its times would be for less work.
    return store.meetings().size() == kMeetings ? 0 : 1;
}

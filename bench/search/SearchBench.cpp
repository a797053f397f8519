// Times a committed search (from the commit to its published results) over a generated library of ordinary size,
// at one, two and four times its size, so that it shows how the cost of a search grows with the library.
//
// The library at 1x: 5,000 notes and 500 meetings of one hour (SearchLibrary.h); 2x and 4x add as many again.
//
// At each size it prints: a search committed the moment an engine is made (it waits for every file to be read);
// how long a new engine takes to read the library in the background, and the first search after that (the first
// search after launch); then warm searches (every file unchanged) of twelve 3- to 12-character queries, seven each:
// median, p90 and max, against the goals of 50 ms median and 100 ms p90; then the same queries typed as a user
// types them: after a pause of 1.2 s (the event loop running), each of its prefixes from 3 characters on, one
// after another: median, p90 and max of the first keys after a pause, of the keys back to back, and of all of
// them, against the same goals; also the process's memory after them. At the end: the cost of the largest size
// against the first, as how many times the first.
// Runs in a temporary home folder, so it never touches the user's data or settings. Never run by ctest.
//
// Usage: search-bench [--scales 1,2,4] [--runs 7]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchHome.h"
#include "SearchLibrary.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "notes/DocumentManager.h"
#include "search/SearchEngine.h"
#include "transcript/TranscriptEntry.h"

namespace
{

struct Figures
{
    double median = 0;
    double p90 = 0;
    double max = 0;
};

Figures figuresOf(std::vector<double> times)
{
    if (times.empty())
        return {};
    std::sort(times.begin(), times.end());
    return { times[times.size() / 2], times[times.size() * 9 / 10], times.back() };
}

// Runs the event loop for `ms`, as the app's does while the user pauses.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double millisecondsOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double commit(SearchEngine& engine, const QString& query)
{
    QEventLoop loop;
    const auto connection = QObject::connect(&engine, &SearchEngine::resultsChanged, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    engine.search(query);
    loop.exec();
    const auto done = std::chrono::steady_clock::now();
    QObject::disconnect(connection);
    return millisecondsOf(done - start);
}

// The resident memory of the process, in MB.
double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

QList<int> listOf(const QString& text)
{
    QList<int> values;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts))
        values.append(piece.toInt());
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    QList<int> scales { 1, 2, 4 };
    int runs = 7;
    const QStringList arguments = app.arguments();
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QStringLiteral("--scales"))
            scales = listOf(arguments[i + 1]);
        else if (arguments[i] == QStringLiteral("--runs"))
            runs = std::max(1, arguments[i + 1].toInt());
    }
    DataFolder dataFolder;
    dataFolder.setRoot(home.filePath(QStringLiteral("Orvane")));
    DocumentManager documents(dataFolder);
    MeetingStore meetings(Clock::system(), dataFolder);

    const QStringList queries { QStringLiteral("bud"), QStringLiteral("budget"), QStringLiteral("reveiw"),
        QStringLiteral("roadmap"), QStringLiteral("Ann Lee"), QStringLiteral("quarterly"), QStringLiteral("migration"),
        QStringLiteral("zzzzqx"), QStringLiteral("launch plan"), QStringLiteral("customer fee"),
        QStringLiteral("hiring"), QStringLiteral("café") };
    int parts = 0;
    qint64 bytes = 0;
    std::vector<std::pair<int, Figures>> typedAt; // all typed keys, by scale
    for (const int scale : scales) {
        const auto generating = std::chrono::steady_clock::now();
        while (parts < scale)
            bytes += searchlibrary::generate(dataFolder.notesFolder(), dataFolder.meetingsFolder(), parts++);
        std::printf("%dx: %d notes and %d meetings of one hour (%.1f MB), generated in %.0f ms\n", scale,
            searchlibrary::kNotes * parts, searchlibrary::kMeetings * parts, double(bytes) / 1e6,
            millisecondsOf(std::chrono::steady_clock::now() - generating));
        documents.refresh();
        meetings.refresh();
        // A file changed in the last two seconds is never kept by the cache (file times tick coarsely): let the
        // library settle as a real one has.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));

        {
            // A search committed at the very moment of launch waits for the library to be read.
            SearchEngine engine(documents, meetings, Clock::system());
            const double atOnce = commit(engine, QStringLiteral("budget review"));
            std::printf("  a search committed at the moment of launch: %.0f ms (%d files read)\n", atOnce,
                engine.lastFilesRead());
        }
        SearchEngine engine(documents, meetings, Clock::system());
        const auto launched = std::chrono::steady_clock::now();
        {
            QEventLoop loop;
            QObject::connect(&engine, &SearchEngine::prepared, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const double preparing = millisecondsOf(std::chrono::steady_clock::now() - launched);
        const double first = commit(engine, QStringLiteral("budget review"));
        std::printf("  background read at launch: %.0f ms; the first search after it: %.0f ms (%d files read); "
                    "target 500 ms\n",
            preparing, first, engine.lastFilesRead());

        std::vector<double> warm;
        std::vector<double> perQuery;
        for (const QString& query : queries) {
            std::vector<double> times;
            for (int r = 0; r < runs; ++r)
                times.push_back(commit(engine, query));
            std::sort(times.begin(), times.end());
            perQuery.push_back(times[times.size() / 2]);
            warm.insert(warm.end(), times.begin(), times.end());
        }
        std::sort(warm.begin(), warm.end());
        std::printf("  warm search (%zu runs, %d files reused, %d read): median %.1f ms, p90 %.1f ms, max %.1f ms; "
                    "targets 50 and 100 ms\n",
            warm.size(), engine.lastFilesReused(), engine.lastFilesRead(), warm[warm.size() / 2],
            warm[warm.size() * 9 / 10], warm.back());
        std::printf("  median by query:");
        for (qsizetype q = 0; q < queries.size(); ++q)
            std::printf(" \"%s\" %.0f", queries[q].toUtf8().constData(), perQuery[size_t(q)]);
        std::printf(" (ms)\n");

        // Typing: a pause of over a second (the last check of the disk is then over a second old), then the query's
        // prefixes of 3 characters and more back to back, each committed when the last one's results came.
        std::vector<double> afterPause;
        std::vector<double> backToBack;
        for (int r = 0; r < runs; ++r) {
            for (const QString& query : queries) {
                pause(1200);
                for (qsizetype length = std::min<qsizetype>(3, query.size()); length <= query.size(); ++length)
                    (length == std::min<qsizetype>(3, query.size()) ? afterPause : backToBack)
                        .push_back(commit(engine, query.first(length)));
            }
        }
        std::vector<double> typed = afterPause;
        typed.insert(typed.end(), backToBack.begin(), backToBack.end());
        const Figures pauseFigures = figuresOf(afterPause);
        const Figures backFigures = figuresOf(backToBack);
        const Figures typedFigures = figuresOf(typed);
        std::printf("  typed, first key after a 1.2 s pause (%zu keys): median %.1f ms, p90 %.1f ms, max %.1f ms\n",
            afterPause.size(), pauseFigures.median, pauseFigures.p90, pauseFigures.max);
        std::printf("  typed, keys back to back (%zu keys): median %.1f ms, p90 %.1f ms, max %.1f ms\n",
            backToBack.size(), backFigures.median, backFigures.p90, backFigures.max);
        std::printf("  typed, all keys (%zu): median %.1f ms, p90 %.1f ms, max %.1f ms; targets 50 and 100 ms\n",
            typed.size(), typedFigures.median, typedFigures.p90, typedFigures.max);
        typedAt.emplace_back(scale, typedFigures);
        std::printf("  memory: %.0f MB resident\n", residentMB());
        std::fflush(stdout);
    }
    if (typedAt.size() >= 2) {
        const auto& [firstScale, first] = typedAt.front();
        const auto& [lastScale, last] = typedAt.back();
        std::printf("typed keys at %dx against %dx: median %.2f times, p90 %.2f times; target at most %d times\n",
            lastScale, firstScale, last.median / first.median, last.p90 / first.p90, lastScale / firstScale);
    }
    return 0;
}

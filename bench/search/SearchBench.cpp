// Times a committed search (from the commit to its published results) over a generated library of 5,000 notes in
// 50 folders and 500 meetings of 120 transcript lines each: the first search, which reads every file, and the
// searches after it, which find every file unchanged. Also prints how long the commit itself holds the GUI thread.
// Runs in a temporary home folder, so it never touches the user's data or settings.

#include <algorithm>
#include <chrono>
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

#include "BenchHome.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "notes/DocumentManager.h"
#include "search/SearchEngine.h"
#include "transcript/TranscriptEntry.h"

namespace
{

constexpr int kFolders = 50;
constexpr int kNotesPerFolder = 100;
constexpr int kMeetings = 500;
constexpr int kLinesPerMeeting = 120;
constexpr int kWarmRuns = 30;

const char* const kWords[] = { "budget", "review", "hiring", "roadmap", "customer", "release", "quarterly", "numbers",
    "design", "meeting", "follow", "up", "with", "the", "team", "about", "plan", "next", "week", "launch", "metrics",
    "feedback", "priority", "deadline", "contract", "vendor", "invoice", "support", "ticket", "migration", "database",
    "server", "latency", "onboarding", "interview", "candidate", "offer", "salary", "office", "travel" };

class Words
{
public:
    QString sentence(int words)
    {
        QString text;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                text += u' ';
            text += QString::fromLatin1(kWords[m_pick(m_random)]);
        }
        text[0] = text[0].toUpper();
        return text;
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random { 20261215 };
    std::uniform_int_distribution<size_t> m_pick { 0, std::size(kWords) - 1 };
};

JSONValue paragraph(const QString& text)
{
    return JSONValue::object({
        { QStringLiteral("id"), JSONValue::string(QUuid::createUuid().toString(QUuid::WithoutBraces)) },
        { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
        { QStringLiteral("props"),
            JSONValue::object({ { QStringLiteral("textColor"), JSONValue::string(QStringLiteral("default")) } }) },
        { QStringLiteral("content"),
            JSONValue::array({ JSONValue::object({
                { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
                { QStringLiteral("text"), JSONValue::string(text) },
                { QStringLiteral("styles"), JSONValue::object({}) },
            }) }) },
        { QStringLiteral("children"), JSONValue::array({}) },
    });
}

void write(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
}

qint64 generate(DataFolder& dataFolder, Words& words)
{
    qint64 bytes = 0;
    const QDateTime start = QDateTime::currentDateTimeUtc().addYears(-2);
    const QDir notes(dataFolder.notesFolder());
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = QStringLiteral("Project %1").arg(f);
        notes.mkpath(folder);
        for (int n = 0; n < kNotesPerFolder; ++n) {
            BlockNoteFile file { 1, words.sentence(3), {} };
            const int paragraphs = words.between(3, 10);
            for (int p = 0; p < paragraphs; ++p) {
                QString text;
                const int sentences = words.between(1, 4);
                for (int s = 0; s < sentences; ++s)
                    text += words.sentence(words.between(4, 14)) + QStringLiteral(". ");
                file.blocks.push_back(paragraph(text.trimmed()));
            }
            const QByteArray json = *file.toJSON();
            bytes += json.size();
            write(notes.filePath(folder + QStringLiteral("/Note %1.blocknote").arg(n)), json,
                start.addSecs(qint64(f * kNotesPerFolder + n) * 3000));
        }
    }
    const QDir meetings(dataFolder.meetingsFolder());
    const QStringList speakers { QStringLiteral("Ann"), QStringLiteral("Bob"), QStringLiteral("Speaker 3") };
    for (int m = 0; m < kMeetings; ++m) {
        const QString name = start.addSecs(qint64(m) * 86400).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        meetings.mkpath(name);
        QList<TranscriptEntry> entries;
        for (int l = 0; l < kLinesPerMeeting; ++l) {
            TranscriptEntry entry;
            entry.id = QUuid::createUuid();
            entry.speaker = speakers[l % speakers.size()];
            entry.start = l * 5.0;
            entry.end = l * 5.0 + 4.5;
            entry.text = words.sentence(words.between(5, 25));
            entry.stream = QStringLiteral("Local");
            entry.isFinal = true;
            entries.append(entry);
        }
        const QByteArray json = TranscriptEntry::encodeFile(entries);
        bytes += json.size();
        write(meetings.filePath(name + QStringLiteral("/transcript.json")), json, start.addSecs(qint64(m) * 86400));
    }
    return bytes;
}

double millisecondsOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Run
{
    double total = 0; // commit to published results
    double commit = 0; // the commit call itself, on the GUI thread
};

Run commit(SearchEngine& engine, const QString& query)
{
    QEventLoop loop;
    const auto connection = QObject::connect(&engine, &SearchEngine::resultsChanged, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    engine.search(query);
    const auto returned = std::chrono::steady_clock::now();
    loop.exec();
    const auto done = std::chrono::steady_clock::now();
    QObject::disconnect(connection);
    return { millisecondsOf(done - start), millisecondsOf(returned - start) };
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    DataFolder dataFolder;
    dataFolder.setRoot(home.filePath(QStringLiteral("Orvane")));
    DocumentManager documents(dataFolder);
    MeetingStore meetings(Clock::system(), dataFolder);

    Words words;
    const auto generating = std::chrono::steady_clock::now();
    const qint64 bytes = generate(dataFolder, words);
    std::printf("generated %d notes and %d meetings of %d lines (%.1f MB) in %.0f ms\n", kFolders * kNotesPerFolder,
        kMeetings, kLinesPerMeeting, double(bytes) / 1e6,
        millisecondsOf(std::chrono::steady_clock::now() - generating));
    documents.refresh();
    meetings.refresh();
    // A file changed in the last two seconds is never kept by the cache (file times tick coarsely): let the
    // library settle as a real one has.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    SearchEngine engine(documents, meetings, Clock::system());
    const Run cold = commit(engine, QStringLiteral("budget review"));
    std::printf("cold search: %.1f ms (%d files read, %lld results; commit held the GUI thread %.3f ms)\n", cold.total,
        engine.lastFilesRead(), static_cast<long long>(engine.results().size()), cold.commit);

    const QStringList queries { QStringLiteral("budget review"), QStringLiteral("hiring"), QStringLiteral("roadmap"),
        QStringLiteral("Ann"), QStringLiteral("quarterly numbers"), QStringLiteral("reveiw"),
        QStringLiteral("customer feedback launch"), QStringLiteral("zzzz") };
    std::vector<double> warm;
    double longestCommit = 0;
    for (int i = 0; i < kWarmRuns; ++i) {
        const Run run = commit(engine, queries[i % queries.size()]);
        warm.push_back(run.total);
        longestCommit = std::max(longestCommit, run.commit);
    }
    std::sort(warm.begin(), warm.end());
    std::printf("warm search (%d runs, %d files reused, %d read): min %.1f ms, median %.1f ms, p90 %.1f ms, max %.1f "
                "ms; target under 100 ms\n",
        kWarmRuns, engine.lastFilesReused(), engine.lastFilesRead(), warm.front(), warm[warm.size() / 2],
        warm[warm.size() * 9 / 10], warm.back());
    std::printf("longest commit on the GUI thread: %.3f ms\n", longestCommit);
    return 0;
}

// Times a committed search (from the commit to its published results) over a generated library of ordinary size,
// at one, two and four times its size, so that it shows how the cost of a search grows with the library.
//
// The library at 1x: 5,000 notes and 500 meetings.
// - Notes: in 60 folders, a third of them one level deeper. Each note has a title of 2 to 5 words and about 600
//   words (400 to 800) in headings, paragraphs of 1 to 5 sentences and bullet items, sentences of 5 to 22 words.
// - Meetings: one hour each, a transcript line every 3 to 9 seconds (about 600 lines) of about 2.5 words a second,
//   spoken by 2 to 5 of "Ann Lee", "Bob Stone", "Carla Diaz", "Dev Patel" and "Speaker 5".
// - Words: drawn by a Zipf law (the n-th most common word n times rarer than the first) from a vocabulary of
//   about 3,000: 240 common English and work words, then words made of random syllables, in mixed case at the
//   start of each sentence; an accented or non-Latin word now and then.
// 2x and 4x add as many notes, folders and meetings again, drawn the same way (with other random words).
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
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "notes/DocumentManager.h"
#include "search/SearchEngine.h"
#include "transcript/TranscriptEntry.h"

namespace
{

constexpr int kNotes = 5000;
constexpr int kFolders = 60;
constexpr int kMeetings = 500;
constexpr int kVocabulary = 3000;

// The most common words first: the Zipf law makes the first ones frequent and the last ones rare.
const char* const kCommonWords[] = { "the", "to", "and", "of", "a", "in", "we", "is", "that", "it", "for", "on", "with",
    "this", "be", "are", "so", "have", "i", "you", "not", "at", "as", "can", "will", "do", "but", "if", "our", "they",
    "from", "or", "think", "about", "what", "just", "was", "there", "team", "next", "need", "one", "all", "yeah",
    "like", "get", "more", "week", "then", "up", "out", "by", "should", "plan", "some", "time", "when", "how", "new",
    "make", "people", "know", "good", "right", "work", "also", "first", "now", "which", "where", "going", "because",
    "could", "want", "review", "project", "meeting", "customer", "release", "budget", "design", "launch", "follow",
    "update", "issue", "data", "quarter", "roadmap", "feedback", "priority", "deadline", "numbers", "hiring", "product",
    "support", "ticket", "sales", "migration", "database", "server", "latency", "metrics", "vendor", "contract",
    "invoice", "onboarding", "interview", "candidate", "offer", "salary", "office", "travel", "quarterly", "planning",
    "strategy", "report", "revenue", "growth", "marketing", "campaign", "analytics", "dashboard", "pipeline", "testing",
    "deployment", "security", "compliance", "audit", "legal", "finance", "forecast", "headcount", "partner", "workshop",
    "training", "documentation", "research", "prototype", "feature", "bug", "fix", "sprint", "backlog", "estimate",
    "scope", "risk", "dependency", "milestone", "goal", "target", "progress", "status", "blocker", "decision", "action",
    "item", "owner", "schedule", "calendar", "agenda", "minutes", "notes", "summary", "question", "answer", "proposal",
    "approval", "signoff", "handover", "transition", "architecture", "interface", "integration", "platform", "mobile",
    "desktop", "website", "search", "performance", "memory", "storage", "network", "cloud", "cost", "pricing",
    "discount", "renewal", "churn", "retention", "survey", "interviewing", "recruiting", "manager", "director",
    "engineer", "designer", "analyst", "intern", "contractor", "consultant", "client", "account", "region", "europe",
    "asia", "london", "berlin", "tokyo", "monday", "tuesday", "wednesday", "thursday", "friday", "morning", "afternoon",
    "tomorrow", "yesterday", "january", "march", "june", "september", "december", "lunch", "coffee", "kickoff", "retro",
    "standup", "demo", "offsite", "holiday", "vacation", "budgets", "reviewer", "reviewed", "launching", "shipped",
    "blocked", "delayed", "approved", "rejected", "café", "naïve", "résumé", "Zürich", "Müller", "αβγ", "Привет" };

const char* const kSyllables[]
    = { "ka", "lo", "mi", "ren", "tos", "va", "qui", "bar", "del", "fen", "gor", "hul", "jin", "kel", "mar", "nov",
          "pra", "sel", "tir", "ul", "wex", "yar", "zon", "be", "cu", "di", "fo", "ga", "ho", "ix" };

const char* const kSpeakers[] = { "Ann Lee", "Bob Stone", "Carla Diaz", "Dev Patel", "Speaker 5" };

class Words
{
public:
    explicit Words(unsigned seed)
        : m_random(seed)
    {
        for (const char* word : kCommonWords)
            m_vocabulary.append(QString::fromUtf8(word));
        std::mt19937 names(20261217);
        while (m_vocabulary.size() < kVocabulary) {
            QString word;
            for (int s = 0, n = 2 + int(names() % 3); s < n; ++s)
                word += QString::fromLatin1(kSyllables[names() % std::size(kSyllables)]);
            m_vocabulary.append(word);
        }
        std::vector<double> weights;
        for (int i = 0; i < kVocabulary; ++i)
            weights.push_back(1.0 / (i + 1));
        m_pick = std::discrete_distribution<int>(weights.begin(), weights.end());
    }
    QString sentence(int words)
    {
        QString text;
        for (int i = 0; i < words; ++i) {
            if (i > 0)
                text += u' ';
            text += m_vocabulary[m_pick(m_random)];
        }
        text[0] = text[0].toUpper();
        return text + (between(0, 9) == 0 ? QStringLiteral("?") : QStringLiteral("."));
    }
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
    QStringList m_vocabulary;
    std::discrete_distribution<int> m_pick;
};

JSONValue block(const QString& type, const QString& text)
{
    return JSONValue::object({
        { QStringLiteral("id"), JSONValue::string(QUuid::createUuid().toString(QUuid::WithoutBraces)) },
        { QStringLiteral("type"), JSONValue::string(type) },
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

QByteArray note(Words& words)
{
    BlockNoteFile file { 1, words.sentence(words.between(2, 5)), {} };
    const int target = words.between(400, 800);
    int written = 0;
    while (written < target) {
        const int kind = words.between(0, 9);
        if (kind == 0) {
            const int n = words.between(2, 6);
            file.blocks.push_back(block(QStringLiteral("heading"), words.sentence(n)));
            written += n;
        } else if (kind <= 3) {
            const int n = words.between(4, 12);
            file.blocks.push_back(block(QStringLiteral("bulletListItem"), words.sentence(n)));
            written += n;
        } else {
            QString text;
            for (int s = 0, sentences = words.between(1, 5); s < sentences; ++s) {
                const int n = words.between(5, 22);
                text += words.sentence(n) + u' ';
                written += n;
            }
            file.blocks.push_back(block(QStringLiteral("paragraph"), text.trimmed()));
        }
    }
    return *file.toJSON();
}

QByteArray transcript(Words& words)
{
    QList<TranscriptEntry> entries;
    const int speakers = words.between(2, 5);
    double at = 0;
    while (at < 3600) {
        const double length = words.between(30, 90) / 10.0;
        TranscriptEntry entry;
        entry.id = QUuid::createUuid();
        entry.speaker = QString::fromLatin1(kSpeakers[words.between(0, speakers - 1)]);
        entry.start = at;
        entry.end = at + length - 0.3;
        entry.text = words.sentence(std::max(1, int(std::lround(length * 2.5))));
        entry.stream = QStringLiteral("Local");
        entry.isFinal = true;
        entries.append(entry);
        at += length;
    }
    return TranscriptEntry::encodeFile(entries);
}

// Adds one 1x share of the library: part `part` (0 for the first), with its own folders and meetings.
qint64 generate(DataFolder& dataFolder, int part)
{
    Words words(20261217u + unsigned(part));
    qint64 bytes = 0;
    const QDateTime start = QDateTime::currentDateTimeUtc().addYears(-3).addDays(part * 200);
    const QDir notes(dataFolder.notesFolder());
    for (int n = 0; n < kNotes; ++n) {
        const int f = n % kFolders;
        QString folder = QStringLiteral("Project %1-%2").arg(part).arg(f);
        if (f % 3 == 0)
            folder += QStringLiteral("/Archive");
        notes.mkpath(folder);
        const QByteArray json = note(words);
        bytes += json.size();
        write(notes.filePath(folder + QStringLiteral("/Note %1.blocknote").arg(n)), json,
            start.addSecs(qint64(n) * 3000));
    }
    const QDir meetings(dataFolder.meetingsFolder());
    for (int m = 0; m < kMeetings; ++m) {
        const QDateTime date = start.addSecs(qint64(m) * 86400 + 3600 * part);
        const QString name = date.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        meetings.mkpath(name);
        const QByteArray json = transcript(words);
        bytes += json.size();
        write(meetings.filePath(name + QStringLiteral("/transcript.json")), json, date);
    }
    return bytes;
}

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
            bytes += generate(dataFolder, parts++);
        std::printf("%dx: %d notes and %d meetings of one hour (%.1f MB), generated in %.0f ms\n", scale,
            kNotes * parts, kMeetings * parts, double(bytes) / 1e6,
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

// Times each keystroke of a query typed into the toolbar search field, from the commit the keystroke makes to the
// results painted by the results screen: the search engine's reindex and search over a generated library of 5,000
// notes in 50 folders and 500 meetings of 120 transcript lines, the results handed to the view, and one
// synchronous paint of its list. The first keystroke reads every file (cold); the query is then typed again
// twice (warm, every file unchanged). Runs offscreen in a temporary home folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include "BenchHome.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "notes/DocumentManager.h"
#include "search/AutoFocusTextField.h"
#include "search/SearchEngine.h"
#include "search/SearchResultsView.h"
#include "search/ToolbarSearchBar.h"
#include "transcript/TranscriptEntry.h"

namespace
{

// Together these make 5,000 notes and 60,000 transcript lines.
constexpr int kFolders = 50;
constexpr int kNotesPerFolder = 100;
constexpr int kMeetings = 500;
constexpr int kLinesPerMeeting = 120;
// Typed one character at a time through Latin-1 conversions, so it must stay within Latin-1.
const char* const kQuery = "budget review";

// Both query words are among these 30, so each is drawn about once in 30 words and the full query
// finds plenty of text to match.
const char* const kWords[] = { "budget", "review", "hiring", "roadmap", "customer", "release", "quarterly", "numbers",
    "design", "meeting", "follow", "up", "with", "the", "team", "about", "plan", "next", "week", "launch", "metrics",
    "feedback", "priority", "deadline", "contract", "vendor", "invoice", "support", "ticket", "migration" };

// Shared by all the generators below. The fixed seed repeats the same texts and lengths from run
// to run, and an extra draw anywhere shifts all the text after it.
std::mt19937 random(20261216);

QString sentence(int words)
{
    std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
    QStringList parts;
    for (int i = 0; i < words; ++i)
        parts << QString::fromLatin1(kWords[pick(random)]);
    return parts.join(u' ');
}

// Both ends are included, and low must not exceed high.
int between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(random);
}

// One block whose content array holds a single text item, the shape generate puts into each note's
// blocks.
JSONValue paragraph(const QString& text)
{
    return JSONValue::object({
        { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
        { QStringLiteral("content"),
            JSONValue::array({ JSONValue::object({
                { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
                { QStringLiteral("text"), JSONValue::string(text) },
            }) }) },
    });
}

// The parent folder must already exist, as opening a file does not create it; generate calls
// mkpath first. The time is set inside the block because Qt needs the file open for that.
void write(const QString& path, const QByteArray& bytes, const QDateTime& modified)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
        file.setFileTime(modified, QFileDevice::FileModificationTime);
    }
}

void generate(DataFolder& dataFolder)
{
    // Starting two years back keeps every modification time in the past: the notes span about 174
    // days and the meetings 500.
    const QDateTime start = QDateTime::currentDateTimeUtc().addYears(-2);
    const QDir notes(dataFolder.notesFolder());
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = QStringLiteral("Project %1").arg(f);
        notes.mkpath(folder);
        for (int n = 0; n < kNotesPerFolder; ++n) {
            BlockNoteFile file { 1, sentence(3), {} };
            // The paragraph count is drawn once, when the loop starts, and then counted down.
            for (int p = between(3, 10); p > 0; --p)
                file.blocks.push_back(paragraph(sentence(between(8, 40))));
            // Notes are numbered across folders and spaced 3,000 s apart: folder 2, note 5 is
            // number 205, 615,000 s after the start.
            write(notes.filePath(folder + QStringLiteral("/Note %1.blocknote").arg(n)), *file.toJSON(),
                start.addSecs(qint64(f * kNotesPerFolder + n) * 3000));
        }
    }
    const QDir meetings(dataFolder.meetingsFolder());
    for (int m = 0; m < kMeetings; ++m) {
        // One meeting a day, so the folder names never collide; the transcript's modification time
        // matches the name.
        const QString name = start.addSecs(qint64(m) * 86400).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        meetings.mkpath(name);
        QList<TranscriptEntry> entries;
        for (int l = 0; l < kLinesPerMeeting; ++l) {
            TranscriptEntry entry;
            entry.id = QUuid::createUuid();
            entry.speaker = l % 2 ? QStringLiteral("Ann") : QStringLiteral("Bob");
            // Lines start every 5 s and last 4.5 s, so the last of 120 ends at 599.5 s, just under
            // ten minutes.
            entry.start = l * 5.0;
            entry.end = l * 5.0 + 4.5;
            entry.text = sentence(between(5, 25));
            entry.stream = QStringLiteral("Local");
            entry.isFinal = true;
            entries.append(entry);
        }
        write(meetings.filePath(name + QStringLiteral("/transcript.json")), TranscriptEntry::encodeFile(entries),
            start.addSecs(qint64(m) * 86400));
    }
}

// Picks the nearest rank without interpolating: for 38 values, p = 0.9 gives 33.8, so index 33
// after sorting. It sorts its own copy, leaving the caller's order alone. Needs at least one value
// and p from 0 to 1.
double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv)
{
    // Qt chooses its platform plugin when QApplication is constructed, so this must come earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared first and so destroyed last: the folder is removed only after the objects that use
    // it are gone.
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    QApplication app(argc, argv);
    DataFolder dataFolder;
    // The library must be on disk before the stores and the engine below are created and
    // refreshed.
    generate(dataFolder);

    // The chain the main window makes: field -> commit -> engine -> results screen.
    DocumentManager documents(dataFolder);
    MeetingStore meetings(Clock::system(), dataFolder);
    meetings.refresh();
    SearchEngine engine(documents, meetings, Clock::system());
    ToolbarSearchBar bar;
    SearchResultsView view(Clock::system());
    view.resize(800, 600);
    bar.show();
    // A hidden widget ignores repaint, so without this the measured paint would do nothing.
    view.show();
    bar.setActive(true);

    QString query;
    QString committed;
    QObject::connect(&bar, &ToolbarSearchBar::queryChanged, [&](const QString& text) { query = text; });
    // Reads the text stored by the handler above, so queryChanged has to arrive before committed
    // for the same keystroke. The engine gets the trimmed text, the view the text as typed.
    QObject::connect(&bar, &ToolbarSearchBar::committed, [&] {
        committed = query.trimmed();
        engine.search(committed);
    });
    bool painted = false;
    double viewMs = 0; // of the keystroke being timed: handing the results to the view and painting them
    // Results for an earlier query are passed over: if "bud" arrives once "budg" is committed, the
    // timer keeps running. repaint draws at once, where update would only schedule the paint and
    // leave it out of the figure.
    QObject::connect(&engine, &SearchEngine::resultsChanged, [&] {
        if (engine.resultsQuery() != committed)
            return;
        const auto begin = std::chrono::steady_clock::now();
        view.setResults(engine.results(), query);
        view.list()->viewport()->repaint();
        viewMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        painted = true;
    });

    std::vector<double> cold;
    std::vector<double> warm;
    std::vector<double> warmView;
    std::vector<std::pair<QString, double>> last; // the last pass, keystroke by keystroke
    for (int pass = 0; pass < 3; ++pass) {
        bar.field()->clear();
        query.clear();
        for (const QChar c : QString::fromLatin1(kQuery)) {
            // Reset before the key press, because results may already arrive inside keyClick; a
            // later reset would wipe out that signal and the wait below would not end.
            painted = false;
            const auto begin = std::chrono::steady_clock::now();
            QTest::keyClick(bar.field(), c.toLatin1());
            if (committed.isEmpty()) {
                continue; // a leading space commits nothing
            }
            // Sleeps between events instead of spinning, until the results handler sets the flag.
            while (!painted)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double ms
                = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            // Only the first timed keystroke counts as cold; the rest of that pass is already
            // warm. The cold view time is not kept.
            if (pass == 0 && cold.empty()) {
                cold.push_back(ms);
            } else {
                warm.push_back(ms);
                warmView.push_back(viewMs);
            }
            // Index 2 is the third and last pass; it has to follow the loop bound above.
            if (pass == 2)
                last.emplace_back(committed, ms);
        }
    }
    std::printf("search-ui-bench: %d notes, %d meetings x %d lines; query \"%s\" typed 3 times\n",
        kFolders * kNotesPerFolder, kMeetings, kLinesPerMeeting, kQuery);
    std::printf("  cold first keystroke (every file read): %.1f ms\n", cold.empty() ? 0.0 : cold.front());
    std::printf("  warm keystrokes: %zu, median %.1f ms, p90 %.1f ms, max %.1f ms (target < 100 ms)\n", warm.size(),
        percentile(warm, 0.5), percentile(warm, 0.9), *std::max_element(warm.begin(), warm.end()));
    // These are ranked separately from the totals, so the two medians may belong to different
    // keystrokes.
    std::printf("  of which the view (results handed over, list painted): median %.1f ms, max %.1f ms\n",
        percentile(warmView, 0.5), *std::max_element(warmView.begin(), warmView.end()));
    std::printf("  last pass:");
    // Labels are the trimmed text, so the keystroke for the space shows "budget" a second time.
    for (const auto& [text, ms] : last)
        std::printf(" \"%s\" %.0f;", qPrintable(text), ms);
    std::printf("\n");
    std::printf("  results shown for the full query: %lld\n", qlonglong(engine.results().size()));
    return 0;
}

// meeting-detail-bench: the meeting screen over a two-hour meeting of 2,000 entries, offscreen. Prints the first
// show (transcript read, list laid out and painted), the slowest step of a scroll from top to bottom in 60 px
// steps (each step painted), each keystroke of the find query "the" (matches, repaint, scroll to the first) and
// a rename of one speaker over the whole list (written, relaid and painted). Targets: under 300 ms, 16 ms, 33 ms
// and 100 ms.

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../BenchHome.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meeting/MeetingDetailView.h"
#include "meetings/MeetingStore.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"

namespace
{

double msSince(const QElapsedTimer& timer)
{
    // nsecsElapsed keeps the fraction of a millisecond, which elapsed() would drop; a scroll step
    // is held against 16 ms, so whole milliseconds would be coarse.
    return double(timer.nsecsElapsed()) / 1e6;
}

QList<TranscriptEntry> twoHours()
{
    static const QStringList words { QStringLiteral("the"), QStringLiteral("budget"), QStringLiteral("review"),
        QStringLiteral("next"), QStringLiteral("quarter"), QStringLiteral("team"), QStringLiteral("shipping"),
        QStringLiteral("plan"), QStringLiteral("customer"), QStringLiteral("feedback") };
    QList<TranscriptEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        // Texts run from 8 to 47 words: entry 0 has 8, entry 1 has 15, entry 6 has 8 + 42 % 40 =
        // 10. Rows therefore differ in length, and the pattern is the same in every run.
        QStringList text;
        // A step of 5 through ten words alternates between two of them: entry 1 reads "next
        // customer next customer". "the" has index 0, so it occurs just where i is a multiple of
        // 5, in 400 of the 2,000 entries. Changing the list's length or order changes how much the
        // find query has to match.
        for (int w = 0; w < 8 + (i * 7) % 40; ++w)
            text.append(words[(i * 3 + w * 5) % words.size()]);
        // Entries start every 3.6 s and last 3.5 s, so 2,000 of them fill 7,200 s without
        // overlapping. Each of the four speakers gets 500 entries.
        entries.append({ QUuid::createUuid(), QStringLiteral("Speaker-%1").arg(i % 4 + 1), i * 3.6, i * 3.6 + 3.5,
            text.join(u' '), QStringLiteral("Remote"), true });
    }
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the QApplication is constructed, so this has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    QApplication app(argc, argv);

    Clock& clock = Clock::system();
    DataFolder dataFolder;
    MeetingStore store(clock, dataFolder);
    const QString folder = QDir(store.rootFolder()).filePath(QStringLiteral("Long meeting"));
    QDir().mkpath(folder);
    const SavedMeeting meeting { QStringLiteral("Long meeting"), QUrl::fromLocalFile(folder),
        QStringLiteral("Long meeting"), {}, true, true };
    // The transcript goes to disk before the timer starts, so writing it is not part of the first
    // show.
    if (!store.saveTranscriptEntries(meeting, twoHours())) {
        std::fprintf(stderr, "could not write the transcript\n");
        return 1;
    }
    InDocumentSearch search;
    RefinementProgress refinement;

    QElapsedTimer timer;
    // The span covers the view's construction, show(), the pending events and one full paint.
    timer.start();
    MeetingDetailView view(meeting, std::nullopt,
        MeetingDetailView::Services {
            .store = store,
            .inDocSearch = search,
            .refinement = refinement,
            .clock = clock,
            .model = {},
            .speakerColors = nullptr,
            .makeAudioPlayer = {},
            .undoGroup = nullptr,
            .makeIngestService = {},
            .makePrompter = {},
        });
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    // repaint() paints before it returns, where update() would only schedule a paint and the timer
    // would stop too early.
    view.repaint();
    const double firstShow = msSince(timer);

    QScrollBar* bar = view.list()->verticalScrollBar();
    double slowestScroll = 0;
    int steps = 0;
    // The maximum is read again at each step, so a range that changes during the scroll is
    // followed. Steps land on multiples of 60 and can stop short of the end: a maximum of 1,000
    // gives 17 steps, the last at 960.
    for (int value = 0; value <= bar->maximum(); value += 60, ++steps) {
        timer.restart();
        bar->setValue(value);
        view.list()->viewport()->repaint();
        slowestScroll = std::max(slowestScroll, msSince(timer));
    }
    bar->setValue(0);

    search.setActive(true);
    // Handles what activating the search has queued, so that the first keystroke is not charged
    // for it.
    QApplication::processEvents();
    std::vector<double> keystrokes;
    QString query;
    for (const QChar letter : QStringLiteral("the")) {
        query += letter;
        timer.restart();
        view.findField()->setText(query);
        // setText() does not emit textEdited, which QLineEdit keeps for edits by the user, so the
        // signal is sent by hand to stand for typing.
        emit view.findField()->textEdited(query);
        QApplication::processEvents();
        view.repaint();
        keystrokes.push_back(msSince(timer));
    }
    // Read before dismiss() ends the search. It is the count for the whole query, and the same
    // number is printed beside all three keystrokes.
    const std::size_t matches = std::size_t(search.matchingEntryIDs().size());
    search.dismiss();

    timer.restart();
    // Speaker-2 has every fourth entry, so 500 entries spread over the whole list change their
    // name.
    view.model().renameAllSpeakers(QStringLiteral("Speaker-2"), QStringLiteral("Dana"));
    QApplication::processEvents();
    view.repaint();
    const double rename = msSince(timer);

    std::printf("first show: %.1f ms (target 300)\n", firstShow);
    std::printf("slowest of %d scroll steps: %.1f ms (target 16)\n", steps, slowestScroll);
    for (std::size_t i = 0; i < keystrokes.size(); ++i)
        std::printf(
            "find keystroke %zu (%zu matches at the end): %.1f ms (target 33)\n", i + 1, matches, keystrokes[i]);
    // Targets are only printed beside the figures; a missed one does not change the exit status.
    std::printf("rename over the list: %.1f ms (target 100)\n", rename);
    return 0;
}

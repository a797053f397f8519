// debug-log-bench: the debug log window over a full log, offscreen. Fills the log with 5,000 entries, opens the
// window, then logs 200 entries a second for five seconds and prints the GUI thread's time per second of logging
// (each entry appended, followed by the list and painted at once: no paint is coalesced, so this is an upper
// bound); then types and erases a filter over the 5,000 entries and prints the longest keystroke (the filter
// applied, the list laid out and painted). Target: under 16 ms per keystroke.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStringList>

#include "base/LogStore.h"
#include "debuglog/DebugLogWindow.h"
#include "debuglog/LogEntryModel.h"
#include "debuglog/LogListView.h"

namespace
{

constexpr int kPerSecond = 200;
constexpr int kSeconds = 5;

QString message(int i)
{
    static const QStringList kinds {
        QStringLiteral("Recording started for meeting %1"),
        QStringLiteral("Disk write of chunk %1 took longer than expected"),
        QStringLiteral("Audio device changed: input %1 is now the default source"),
        QStringLiteral("Pipeline stage %1 finished; the transcript was merged with the diarization result and the "
                       "speakers were matched against the enrolled voices, which took a while on this machine"),
    };
    return kinds[i % kinds.size()].arg(i);
}

LogStore::Level level(int i)
{
    return LogStore::allLevels()[i % 4];
}

LogStore::Category category(int i)
{
    return LogStore::allCategories()[i % 8];
}

double msSince(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    LogStore store;
    for (int i = 0; i < LogStore::kMaxEntries; ++i)
        store.log(message(i), category(i), level(i));
    QCoreApplication::processEvents();
    store.entries();

    DebugLogWindow window(store);
    QElapsedTimer timer;
    timer.start();
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    window.repaint();
    std::printf("first show over %d entries: %.1f ms\n", LogStore::kMaxEntries, msSince(timer));

    std::vector<double> perSecond;
    std::vector<double> painting;
    int next = LogStore::kMaxEntries;
    for (int second = 0; second < kSeconds; ++second) {
        double busy = 0;
        double painted = 0;
        for (int i = 0; i < kPerSecond; ++i, ++next) {
            timer.restart();
            store.log(message(next), category(next), level(next));
            QCoreApplication::processEvents();
            const double followed = msSince(timer);
            window.list()->viewport()->repaint();
            busy += msSince(timer);
            painted += msSince(timer) - followed;
        }
        perSecond.push_back(busy);
        painting.push_back(painted);
    }
    std::sort(perSecond.begin(), perSecond.end());
    std::sort(painting.begin(), painting.end());
    std::printf("GUI time per second of logging (%d entries/s, each painted): median %.1f ms (of which painting "
                "%.1f ms), worst %.1f ms\n",
        kPerSecond, perSecond[perSecond.size() / 2], painting[painting.size() / 2], perSecond.back());

    const QString typed = QStringLiteral("disk write");
    std::vector<double> keystrokes;
    const auto keystroke = [&](const QString& text) {
        timer.restart();
        window.filterField()->setText(text);
        QCoreApplication::processEvents();
        window.list()->viewport()->repaint();
        keystrokes.push_back(msSince(timer));
    };
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= typed.size(); ++i)
            keystroke(typed.left(i));
        for (int i = typed.size() - 1; i >= 0; --i)
            keystroke(typed.left(i));
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    std::printf("filter keystroke over %d entries (%zu keystrokes): median %.2f ms, longest %.2f ms (target < 16 ms)\n",
        LogStore::kMaxEntries, keystrokes.size(), keystrokes[keystrokes.size() / 2], keystrokes.back());
    std::printf("visible at the end: %d of %d\n", window.model()->rowCount(), window.model()->totalCount());
    return 0;
}

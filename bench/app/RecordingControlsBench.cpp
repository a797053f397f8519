// recording-controls-bench: the live transcript banner at the end of a two-hour meeting (3,000 segments; the last
// one rewritten every 0.25 s and a new one every 2 s, here as 800 quick ticks of simulated meeting time), printing
// the longest and mean model update plus synchronous repaint, then the waveform bar's mean paint time at
// 1200 x 24. Runs on the offscreen platform unless another is chosen. Targets: under 4 ms and under 2 ms.

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>

#include "ManualClock.h"
#include "recording/LiveTranscriptBanner.h"
#include "voice/WaveformBarView.h"

namespace
{

// This thread's processor time: on a busy machine the wall clock also counts the time the thread waited to run.
double threadMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

TaggedSegment segment(int n)
{
    TaggedSegment s;
    s.id = QUuid::createUuid();
    s.speaker = QStringLiteral("Speaker %1").arg(n % 4 + 1);
    s.start = n * 2.4;
    s.end = s.start + 2.2;
    s.text = QStringLiteral("segment %1 with a line of words that someone said in the meeting").arg(n);
    s.isFinal = true;
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QList<TaggedSegment> segments;
    for (int n = 0; n < 3000; ++n)
        segments << segment(n);
    // The banner's animations (scrolling to a new row, folding) run on its clock: sped up, each runs out within
    // the tick that starts it, so every tick is measured with the list at its newest row, as a following list is.
    ManualClock clock;
    clock.setTimerSpeedUp(1000);
    LiveTranscriptBanner banner(
        LiveTranscriptBanner::Source {
            .isRecording = [] { return true; },
            .segments = [&segments] { return segments; },
            .formattedDuration = [] { return QStringLiteral("120:00"); },
            .speakerColor = [](const QString&, const QStringList&, const QColor&) { return QColor(0, 122, 255); },
            .level = [] { return 0.5f; },
        },
        clock);
    banner.resize(900, 160);
    banner.show();
    QElapsedTimer timer;
    // Runs the pending animations out; returns the longest single pass of the event loop (one animation frame:
    // a scroll of the list and its repaint).
    // Animations advance on the animation timer's frames (about 60 a second): it waits for the list to reach its
    // newest row when `untilNewest` (for at most 100 ms), else for 50 ms.
    const QScrollBar* bar = banner.listView()->verticalScrollBar();
    auto settle = [&timer, bar](bool untilNewest) {
        double longestFrame = 0;
        QElapsedTimer settling;
        settling.start();
        while (untilNewest ? bar->value() != bar->maximum() && settling.elapsed() < 100 : settling.elapsed() < 50) {
            timer.start();
            QCoreApplication::processEvents();
            longestFrame = std::max(longestFrame, double(timer.nsecsElapsed()) / 1e6);
        }
        return longestFrame;
    };
    settle(false);
    // Folded and reopened by hand, it never folds by itself during the run.
    banner.collapseHandle()->click();
    banner.collapsedBar()->click();
    settle(false);
    if (!banner.isExpanded() || !banner.userDidManuallyExpand()) {
        std::fprintf(stderr, "the banner did not stay expanded\n");
        return 1;
    }

    constexpr int kTicks = 800;
    double longest = 0;
    double total = 0;
    // Where the longest goes: the update (model diff, list relayout, scroll) and the repaint, for rewrite ticks
    // and for ticks that add a segment.
    double longestUpdate[2] = { 0, 0 };
    double longestRepaint[2] = { 0, 0 };
    double longestFrame = 0;
    double longestCpu = 0;
    int atNewest = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        segments.last().text += QStringLiteral(" more");
        segments.last().isFinal = false;
        if (tick % 8 == 7) {
            segments.last().isFinal = true;
            segments << segment(int(segments.size()));
        }
        const int adds = tick % 8 == 7;
        const double cpuStart = threadMs();
        timer.start();
        banner.refresh();
        const double update = double(timer.nsecsElapsed()) / 1e6;
        banner.repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        longestCpu = std::max(longestCpu, threadMs() - cpuStart);
        longestUpdate[adds] = std::max(longestUpdate[adds], update);
        longestRepaint[adds] = std::max(longestRepaint[adds], ms - update);
        longest = std::max(longest, ms);
        total += ms;
        // Reopened, the list shows its top until the count next changes.
        const bool following = tick >= 7;
        longestFrame = std::max(longestFrame, settle(following));
        atNewest += following && bar->value() == bar->maximum();
    }
    std::printf("banner, %lld segments: longest update + repaint %.3f ms, mean %.3f ms (target under 4 ms)\n",
        static_cast<long long>(segments.size()), longest, total / kTicks);
    std::printf("  longest update / repaint: rewrite ticks %.3f / %.3f ms, ticks adding a segment %.3f / %.3f ms\n",
        longestUpdate[0], longestRepaint[0], longestUpdate[1], longestRepaint[1]);
    std::printf("  longest update + repaint in this thread's processor time %.3f ms\n", longestCpu);
    std::printf("  longest animation frame (scroll to the new row + repaint) %.3f ms; at the newest row after %d of %d "
                "ticks\n",
        longestFrame, atNewest, kTicks - 7);

    constexpr int kFrames = 500;
    QImage image(1200, 24, QImage::Format_ARGB32_Premultiplied);
    timer.start();
    for (int frame = 0; frame < kFrames; ++frame) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        WaveformBarView::paintBar(painter, image.size(), 1000.0 + frame / 60.0, 0.6, true, frame % 2);
    }
    std::printf("waveform bar 1200 x 24: mean paint %.3f ms (target under 2 ms)\n",
        double(timer.nsecsElapsed()) / 1e6 / kFrames);
    return 0;
}

// recording-controls-bench: the live transcript banner at the end of a two-hour meeting (3,000 segments; the last
// one rewritten every 0.25 s and a new one every 2 s, here as 800 quick ticks of simulated meeting time), printing
// the longest and mean model update plus synchronous repaint, then the waveform bar's mean paint time at
// 1200 x 24. Runs on the offscreen platform unless another is chosen. Targets: under 4 ms and under 2 ms.

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include "ManualClock.h"
#include "recording/LiveTranscriptBanner.h"
#include "voice/WaveformBarView.h"

namespace
{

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
    ManualClock clock;
    LiveTranscriptBanner banner(LiveTranscriptBanner::Source {
                                    .isRecording = [] { return true; },
                                    .segments = [&segments] { return segments; },
                                    .formattedDuration = [] { return QStringLiteral("120:00"); },
                                    .speakerColor = [](const QString&) { return QColor(0, 122, 255); },
                                    .level = [] { return 0.5f; },
                                },
        clock);
    banner.resize(900, 160);
    banner.show();
    QCoreApplication::processEvents();

    constexpr int kTicks = 800;
    double longest = 0;
    double total = 0;
    // Where the longest goes: the update (model diff, list relayout, scroll) and the repaint, for rewrite ticks
    // and for ticks that add a segment.
    double longestUpdate[2] = { 0, 0 };
    double longestRepaint[2] = { 0, 0 };
    QElapsedTimer timer;
    for (int tick = 0; tick < kTicks; ++tick) {
        segments.last().text += QStringLiteral(" more");
        segments.last().isFinal = false;
        if (tick % 8 == 7) {
            segments.last().isFinal = true;
            segments << segment(int(segments.size()));
        }
        const int adds = tick % 8 == 7;
        timer.start();
        banner.refresh();
        const double update = double(timer.nsecsElapsed()) / 1e6;
        banner.repaint();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        longestUpdate[adds] = std::max(longestUpdate[adds], update);
        longestRepaint[adds] = std::max(longestRepaint[adds], ms - update);
        longest = std::max(longest, ms);
        total += ms;
    }
    std::printf("banner, %lld segments: longest update + repaint %.3f ms, mean %.3f ms (target under 4 ms)\n",
        static_cast<long long>(segments.size()), longest, total / kTicks);
    std::printf("  longest update / repaint: rewrite ticks %.3f / %.3f ms, ticks adding a segment %.3f / %.3f ms\n",
        longestUpdate[0], longestRepaint[0], longestUpdate[1], longestRepaint[1]);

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

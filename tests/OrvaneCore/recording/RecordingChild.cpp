// Writes what a running recording writes, reports it and goes on until it is killed: the parent test recovers what
// a killed recording leaves behind.
//
//   RecordingChild <seconds> [mic|both]
//
// Opens the mixed and the microphone recorders (and the meeting-audio one for "both") and the transcript journal
// beside them, as the recording controller does, and feeds them at the pace of a manual clock in 20 ms blocks
// (microphone 0.3, meeting audio 0.2). Each second ends one final segment "segment N" of the microphone while the
// next one is still a partial row. After <seconds>, it prints the journal's path and the number of segments
// journalled, then goes on (at most a minute more), so the kill comes while it writes.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QUuid>

#include "ManualClock.h"
#include "recording/MixedWAVRecorder.h"
#include "recording/TranscriptJournal.h"

namespace
{

TaggedSegment segment(int second, bool isFinal)
{
    const QString text = QStringLiteral("segment %1").arg(second);
    return TaggedSegment { QUuid::createUuid(), StreamType::Mic, QStringLiteral("Local-1"), double(second),
        second + 0.8, text, {}, isFinal, { WordTiming { text, double(second), second + 0.8 } } };
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 1;
    const bool meeting = argc > 2 && std::strcmp(argv[2], "both") == 0;

    ManualClock clock;
    MixedWAVRecorder mixed(QStringLiteral("meeting"), true, clock);
    MixedWAVRecorder local(QStringLiteral("local"), false, clock);
    MixedWAVRecorder remote(QStringLiteral("remote"), false, clock);
    for (MixedWAVRecorder* recorder : { &mixed, &local, meeting ? &remote : nullptr }) {
        if (recorder && !recorder->start())
            return 2;
    }
    auto journal = TranscriptJournal::create(TranscriptJournal::pathBeside(*local.outputURL()),
        { mixed.outputURL(), local.outputURL(), remote.outputURL() });
    if (!journal)
        return 3;

    const std::vector<float> micBlock(320, 0.3f);
    const std::vector<float> meetingBlock(320, 0.2f);
    constexpr int kBlocksPerSecond = 50;
    QList<TaggedSegment> finals;
    const auto feedSecond = [&](int second) {
        for (int block = 0; block < kBlocksPerSecond; ++block) {
            clock.advance(std::chrono::milliseconds(20));
            local.writeSamples(micBlock);
            mixed.writeMicSamples(micBlock);
            if (meeting) {
                remote.writeSamples(meetingBlock);
                mixed.writeMeetingSamples(meetingBlock);
            }
        }
        finals.append(segment(second, true));
        // As the merge engine publishes: the final rows, then the one still being spoken.
        if (!journal->update(finals + QList { segment(second + 1, false) }))
            std::exit(4);
    };

    int second = 0;
    for (; second < seconds; ++second)
        feedSecond(second);
    std::printf("%s\n%d\n", qPrintable(journal->path()), second);
    std::fflush(stdout);
    for (const int end = second + 60; second < end; ++second)
        feedSecond(second);
    std::getchar();
    return 0;
}

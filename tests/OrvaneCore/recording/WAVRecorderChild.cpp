// Records the given number of seconds, prints the file's path and then waits to be killed: the parent test
// checks what a killed recording leaves behind.
//
//   WAVRecorderChild <seconds> [plain|mic|both|meeting-stops] [--keep-writing]
//
// plain: a plain recorder fed 0.3. The other modes feed a mixer at the pace of a manual clock (20 ms blocks):
// mic only (0.3); both streams (0.3 + 0.2); both for the first half, then the microphone alone.
// --keep-writing: after printing the path, the child goes on feeding (at most a minute more), so the kill comes
// while it writes.
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>

#include "ManualClock.h"
#include "base/Clock.h"
#include "recording/MixedWAVRecorder.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 1;
    const char* mode = argc > 2 ? argv[2] : "plain";
    const bool keepWriting = argc > 3 && std::strcmp(argv[3], "--keep-writing") == 0;
    const bool plain = std::strcmp(mode, "plain") == 0;
    const bool meetingStops = std::strcmp(mode, "meeting-stops") == 0;
    const bool meeting = meetingStops || std::strcmp(mode, "both") == 0;

    ManualClock clock;
    MixedWAVRecorder recorder(plain ? QStringLiteral("local") : QStringLiteral("meeting"), !plain, clock);
    if (!recorder.start())
        return 2;
    const std::vector<float> micBlock(320, 0.3f);
    const std::vector<float> meetingBlock(320, 0.2f);
    const int blocksPerSecond = 50;
    auto feed = [&](int block) {
        if (plain) {
            recorder.writeSamples(micBlock);
            return;
        }
        clock.advance(std::chrono::milliseconds(20));
        recorder.writeMicSamples(micBlock);
        if (meeting && (!meetingStops || block < seconds / 2 * blocksPerSecond))
            recorder.writeMeetingSamples(meetingBlock);
    };

    int block = 0;
    for (; block < seconds * blocksPerSecond; ++block)
        feed(block);
    std::printf("%s\n", qPrintable(*recorder.outputURL()));
    std::fflush(stdout);
    if (keepWriting) {
        for (const int end = block + 60 * blocksPerSecond; block < end; ++block)
            feed(block);
    }
    std::getchar();
    return 0;
}

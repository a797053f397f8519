// Records the given number of seconds, prints the file's path and then waits to be killed: the parent test
// checks what a killed recording leaves behind.
#include <cstdio>
#include <vector>

#include <QCoreApplication>

#include "MixedWAVRecorder.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 1;
    MixedWAVRecorder recorder(QStringLiteral("local"), false);
    if (!recorder.start())
        return 2;
    const std::vector<float> block(320, 0.3f);
    for (int i = 0; i < seconds * 50; ++i)
        recorder.writeSamples(block);
    std::printf("%s\n", qPrintable(*recorder.outputURL()));
    std::fflush(stdout);
    std::getchar();
    return 0;
}

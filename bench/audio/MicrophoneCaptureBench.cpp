// Records the test microphone of a private PulseAudio daemon for a while (60 s unless given) at 16 kHz and
// prints the captured sample count against the count the elapsed time calls for, the rate fitted over every
// buffer, the frames dropped, the largest gaps between read callbacks and between delivered buffers, and the
// start-up loss: how much of the time since start() returned the first buffers lack (the daemon has just
// started, so this is the first capture on it).
//
//   microphone_capture_bench [seconds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "SampleRate.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60;

    testsupport::PulseAudioDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "daemon: %s\n", qPrintable(daemon.errorText()));
        return 1;
    }
    PulseAudioInputStreamer streamer;
    auto stream = streamer.start(kStreamSampleRate);
    if (!stream) {
        std::fprintf(stderr, "start: %s\n", qPrintable(stream.error().description()));
        return 1;
    }

    QElapsedTimer clock;
    clock.start();
    // Start-up loss: the smallest lag of the delivered audio behind the clock over the first second of buffers
    // (scheduling only adds to a lag, so the smallest is what the stream lacks, plus one fragment in flight).
    double delivered = 0;
    double startupLoss = 1e9;
    double firstAt = -1;
    double lastAt = 0;
    double largestBufferGap = 0;
    qint64 afterFirst = 0;
    // Least-squares fit of samples delivered against arrival time: the capture's real rate.
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    QObject::connect(stream.value(), &AudioBufferStream::bufferReceived, [&](const AudioBuffer& buffer) {
        const double now = double(clock.nsecsElapsed()) / 1e9;
        delivered += double(buffer.frameLength()) / kStreamSampleRate;
        if (now < 1.0 || startupLoss > 1e8)
            startupLoss = std::min(startupLoss, now - delivered);
        if (firstAt < 0) {
            firstAt = now;
        } else {
            afterFirst += buffer.frameLength();
            largestBufferGap = std::max(largestBufferGap, now - lastAt);
        }
        lastAt = now;
        const double x = now - firstAt;
        const double y = double(afterFirst);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    });
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();

    const auto* capture = streamer.capture();
    const qint64 dropped = capture ? capture->framesDropped() : -1;
    const double callbackGap = capture ? capture->largestCallbackGapSeconds() : 0;
    streamer.stop();

    const double expected = (lastAt - firstAt) * kStreamSampleRate;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    std::printf("recorded for           %.1f s\n", lastAt - firstAt);
    std::printf("captured samples       %lld\n", static_cast<long long>(afterFirst));
    std::printf("expected samples       %.0f (difference %.0f, %.4f%%)\n", expected, double(afterFirst) - expected,
        100.0 * (double(afterFirst) - expected) / expected);
    std::printf("fitted rate            %.3f Hz (drift %.4f%%)\n", slope,
        100.0 * (slope - kStreamSampleRate) / kStreamSampleRate);
    std::printf("frames dropped         %lld\n", static_cast<long long>(dropped));
    std::printf("largest callback gap   %.1f ms\n", callbackGap * 1000);
    std::printf("largest buffer gap     %.1f ms\n", largestBufferGap * 1000);
    std::printf("first buffer after     %.1f ms\n", firstAt * 1000);
    std::printf("start-up loss          %.1f ms (lag behind the clock over the first second, one fragment "
                "in flight included)\n",
        startupLoss * 1000);
    return 0;
}

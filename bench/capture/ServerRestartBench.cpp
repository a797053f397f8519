// A long recording through the real buffer router, meeting-audio mixer and WAV recorders, on a simulated clock
// (so an hour takes seconds): the microphone and one meeting application deliver 20 ms buffers with a little
// jitter; the sound server is killed and comes back 11 s later (both captures end, the microphone's stream gets
// silence for the time without a server, as the streamer puts it, and the meeting application's stream is
// captured again once it is listed); and both consumer threads stall for 3 s, their buffers arriving late in one
// burst. Every second of each stream carries a 10 ms marker at its place on the clock. Prints each file's length
// against the clock's, and how far the markers landed from their places (target: within 50 ms).
//
//   server_restart_bench [minutes]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "../BenchHome.h"
#include "ManualClock.h"
#include "WavFile.h"
#include "audio/MeetingAudioConverter.h"
#include "base/LogStore.h"
#include "live/TimelineManager.h"
#include "recording/CaptureBufferRouter.h"
#include "recording/MeetingAudioMixer.h"
#include "recording/MixedWAVRecorder.h"

namespace
{

constexpr qint64 kRate = kStreamSampleRate;
constexpr qint64 kStep = kRate / 200; // 5 ms of simulated time per step
constexpr qint64 kBuffer = kRate / 50; // 20 ms buffers
constexpr qint64 kMarker = kRate / 100; // 10 ms
constexpr float kMarkerLevel = 0.5f;
constexpr float kFloor = 0.02f; // the rest of each second: quiet, but no silence
constexpr qint64 kMeetingStartsAt = kRate; // the meeting application is captured from a second in

// The microphone's markers start each second, the meeting's half a second later: one mixed file holds both.
float micSample(qint64 at)
{
    return at % kRate < kMarker ? kMarkerLevel : kFloor;
}

float meetingSample(qint64 at)
{
    return (at + kRate / 2) % kRate < kMarker ? kMarkerLevel : kFloor;
}

std::vector<float> recorded(qint64 from, qint64 frames, float (*sample)(qint64))
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (qint64 i = 0; i < frames; ++i)
        out[size_t(i)] = sample(from + i);
    return out;
}

struct Arrival
{
    qint64 at; // when the consumer may have it
    qint64 recordedAt; // when its first frame was recorded (none for silence that stands in for a capture)
    std::vector<float> samples;
    quint32 capture = 0;
    bool ends = false; // the capture ended here
};

struct MarkerFit
{
    qint64 found = 0;
    qint64 missing = 0;
    double worstMs = 0;
};

// Looks for each second's marker near its place from `from` on; markers recorded while the server was gone are not
// expected.
MarkerFit fitMarkers(
    const std::vector<float>& samples, qint64 from, qint64 phase, qint64 clockFrames, qint64 gapFrom, qint64 gapTo)
{
    MarkerFit fit;
    for (qint64 place = phase; place + kRate / 4 < clockFrames; place += kRate) {
        if (place < from)
            continue;
        if (place + kMarker > gapFrom && place < gapTo)
            continue;
        const qint64 near = std::max<qint64>(0, place - kRate / 4);
        const qint64 to = std::min<qint64>(qint64(samples.size()), place + kRate / 4);
        qint64 onset = -1;
        for (qint64 i = near; i < to; ++i) {
            if (samples[size_t(i)] > kMarkerLevel / 2) {
                onset = i;
                break;
            }
        }
        if (onset < 0) {
            ++fit.missing;
            continue;
        }
        ++fit.found;
        fit.worstMs = std::max(fit.worstMs, 1000.0 * std::abs(double(onset - place)) / kRate);
    }
    return fit;
}

double ms(qint64 frames)
{
    return 1000.0 * double(frames) / kRate;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60;
    const qint64 end = qint64(minutes * 60 * kRate);
    // The server is killed at a third of the way and is back 11 s later; both consumers stall at two thirds.
    const qint64 killAt = end / 3;
    const qint64 serverBackAt = killAt + 11 * kRate;
    const qint64 stallFrom = 2 * end / 3;
    const qint64 stallTo = stallFrom + 3 * kRate;
    const qint64 relistDelay = kRate * 3 / 10; // the meeting capture finds the application's stream again

    LogStore log;
    const LogStore::Installer installedLog(log);
    ManualClock clock;
    TimelineManager timeline(clock);
    timeline.start();
    MixedWAVRecorder mixed(QStringLiteral("meeting"), true, clock);
    MixedWAVRecorder local(QStringLiteral("local"), false, clock);
    MixedWAVRecorder remote(QStringLiteral("remote"), false, clock);
    for (MixedWAVRecorder* recorder : { &mixed, &local, &remote }) {
        if (!recorder->start()) {
            std::fprintf(stderr, "could not start the %s recorder\n", qPrintable(recorder->filenamePrefix()));
            return 1;
        }
    }
    CaptureBufferRouter router(timeline, mixed, local, remote);
    router.reset();
    router.setMicDrivesClock(true);
    router.setRecordsRemote(true);
    MeetingAudioMixer mixer;
    mixer.reset(0);

    std::mt19937 random(42);
    std::uniform_int_distribution<qint64> micDelay(kRate / 1000, kRate * 15 / 1000); // 1 to 15 ms
    std::uniform_int_distribution<qint64> meetingDelay(kRate / 1000, kRate * 60 / 1000); // 1 to 60 ms
    std::deque<Arrival> micQueue;
    std::deque<Arrival> meetingQueue;

    // The microphone's capture: what it recorded up to, or, while there is no server, up to when silence stands in.
    qint64 micRecorded = 0;
    qint64 gapFilledUntil = -1;
    qint64 nextRetry = 0;
    qint64 retryDelay = kRate / 10;
    bool killed = false;
    // The meeting application's capture, a second after the microphone's (a new one, with another index, after
    // the restart).
    quint32 meetingCapture = 0;
    bool meetingCapturing = false;
    qint64 meetingStartsAt = kMeetingStartsAt;
    qint64 meetingRecorded = 0;
    qint64 lastMeetingArrival = 0;
    qint64 nextTick = 0;
    qint64 micResumedAt = 0;
    qint64 meetingResumedAt = 0;
    qint64 worstMicLag = 0;

    const auto handleMeeting = [&](const QList<float>& samples) {
        if (!samples.isEmpty())
            router.handleMeetingBuffer(AudioBuffer(MeetingAudioConverter::targetFormat(), samples));
    };

    for (qint64 now = kStep; now <= end; now += kStep) {
        clock.advance(std::chrono::milliseconds(1000 * kStep / kRate));
        const bool serverUp = now < killAt || now >= serverBackAt;
        const bool stalled = now >= stallFrom && now < stallTo;

        // The server ends both captures; what it held of them is gone.
        if (!killed && now >= killAt) {
            killed = true;
            gapFilledUntil = micRecorded;
            nextRetry = now + retryDelay;
            meetingQueue.push_back({ now, 0, {}, meetingCapture, true });
            meetingCapturing = false;
            meetingStartsAt = serverBackAt + relistDelay;
        }
        // The streamer tries again, with a growing pause, and puts silence in for the time without a capture.
        if (gapFilledUntil >= 0 && now >= nextRetry) {
            micQueue.push_back({ now, -1, std::vector<float>(size_t(now - gapFilledUntil), 0.0f) });
            gapFilledUntil = now;
            if (serverUp) {
                micRecorded = now;
                micResumedAt = now;
                gapFilledUntil = -1;
                retryDelay = kRate / 10;
            } else {
                retryDelay = std::min(retryDelay * 2, kRate);
                nextRetry = now + retryDelay;
            }
        }
        if (serverUp && gapFilledUntil < 0) {
            for (; micRecorded + kBuffer <= now; micRecorded += kBuffer)
                micQueue.push_back({ micRecorded + kBuffer + micDelay(random), micRecorded,
                    recorded(micRecorded, kBuffer, micSample) });
        }
        if (!meetingCapturing && now >= meetingStartsAt) {
            meetingCapturing = true;
            ++meetingCapture;
            meetingRecorded = now;
            meetingResumedAt = now;
        }
        if (meetingCapturing) {
            for (; meetingRecorded + kBuffer <= now; meetingRecorded += kBuffer) {
                // Never ahead of its predecessor: a capture's buffers come in order.
                lastMeetingArrival = std::max(lastMeetingArrival, meetingRecorded + kBuffer + meetingDelay(random));
                meetingQueue.push_back({ lastMeetingArrival, meetingRecorded,
                    recorded(meetingRecorded, kBuffer, meetingSample), meetingCapture });
            }
        }

        if (stalled)
            continue;
        // The microphone's thread, then the meeting capture's.
        while (!micQueue.empty() && micQueue.front().at <= now) {
            const Arrival& buffer = micQueue.front();
            router.handleMicBuffer(AudioBuffer(
                MeetingAudioConverter::targetFormat(), QList<float>(buffer.samples.begin(), buffer.samples.end())));
            micQueue.pop_front();
        }
        if (gapFilledUntil < 0)
            worstMicLag = std::max(worstMicLag, now - router.micFrames());
        while (!meetingQueue.empty() && meetingQueue.front().at <= now) {
            const Arrival& fragment = meetingQueue.front();
            if (fragment.ends)
                mixer.removeCapture(fragment.capture);
            else
                mixer.add(fragment.capture, fragment.samples, qint64(router.micFrames()), fragment.recordedAt);
            meetingQueue.pop_front();
        }
        if (now >= nextTick) {
            handleMeeting(mixer.take(router.micFrames()));
            nextTick = now + kBuffer;
        }
        QCoreApplication::sendPostedEvents();
    }
    // Stop: the meeting stream is completed to the microphone's length.
    handleMeeting(mixer.flush(router.micFrames()));
    QCoreApplication::sendPostedEvents();
    const qint64 clockFrames = end;
    const auto mixedPath = mixed.stop();
    const auto localPath = local.stop();
    const auto remotePath = remote.stop();
    if (!mixedPath || !localPath || !remotePath) {
        std::fprintf(stderr, "a recorder wrote no file\n");
        return 1;
    }
    const auto localWav = testsupport::readWav(*localPath);
    const auto remoteWav = testsupport::readWav(*remotePath);
    const auto mixedWav = testsupport::readWav(*mixedPath);
    if (!localWav || !remoteWav || !mixedWav) {
        std::fprintf(stderr, "a file is no WAV file\n");
        return 1;
    }

    const qint64 localFrames = qint64(localWav->samples.size());
    const qint64 remoteFrames = qint64(remoteWav->samples.size());
    const qint64 mixedFrames = qint64(mixedWav->samples.size());
    // Nothing was recorded from the kill until each capture was open again.
    const MarkerFit micFit = fitMarkers(localWav->samples, 0, 0, clockFrames, killAt, micResumedAt);
    const MarkerFit meetingFit
        = fitMarkers(remoteWav->samples, kMeetingStartsAt, kRate / 2, clockFrames, killAt, meetingResumedAt);
    std::printf("recording: %.1f min on the simulated clock, server gone %.1f s from %.1f s (capture back after "
                "%.2f s, meeting audio after %.2f s), consumers stalled %.1f s from %.1f s\n",
        minutes, double(serverBackAt - killAt) / kRate, double(killAt) / kRate, double(micResumedAt - killAt) / kRate,
        double(meetingResumedAt - killAt) / kRate, double(stallTo - stallFrom) / kRate, double(stallFrom) / kRate);
    std::printf("clock:    %lld frames (%.3f s)\n", static_cast<long long>(clockFrames), double(clockFrames) / kRate);
    const auto printFile = [&](const char* name, qint64 frames) {
        std::printf("%-9s %lld frames (%.3f s), %+.1f ms against the clock\n", name, static_cast<long long>(frames),
            double(frames) / kRate, ms(frames - clockFrames));
    };
    printFile("local:", localFrames);
    printFile("remote:", remoteFrames);
    printFile("mixed:", mixedFrames);
    std::printf("markers:  local %lld found, %lld missing, worst %.1f ms off its place\n",
        static_cast<long long>(micFit.found), static_cast<long long>(micFit.missing), micFit.worstMs);
    std::printf("          remote %lld found, %lld missing, worst %.1f ms off its place\n",
        static_cast<long long>(meetingFit.found), static_cast<long long>(meetingFit.missing), meetingFit.worstMs);
    std::printf("live:     microphone at most %.1f ms behind the clock outside the gap (after the stall's burst)\n",
        ms(worstMicLag));
    std::printf("mixer:    %lld meeting frames dropped\n", static_cast<long long>(mixer.droppedFrames()));
    const double worst = std::max({ std::abs(ms(localFrames - clockFrames)), std::abs(ms(remoteFrames - clockFrames)),
        micFit.worstMs, meetingFit.worstMs });
    const bool ok = worst <= 50 && micFit.missing == 0 && meetingFit.missing == 0;
    std::printf("worst offset: %.1f ms (target 50 ms): %s\n", worst, ok ? "ok" : "MISSED");
    return ok ? 0 : 2;
}

// A fake meeting through the real dual audio engine on a private PulseAudio daemon, 300 s unless given: an
// application named like a meeting application talks (tone bursts, starting a second late), another plays music,
// the test microphone hears a third sound. Prints the lengths of the Remote and Local files and their difference
// (target under 20 ms), the meeting-audio samples the mixer could not place and the capture overflows (target
// none), the tones found in Remote, and the buffer counts.
//
//   meeting_capture_bench [seconds]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "../BenchHome.h"
#include "CaptureTestSupport.h"
#include "LogCapture.h"
#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePlaybackStreamSource.h"
#include "Wait.h"
#include "WavFile.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "live/TimelineManager.h"
#include "recording/DualAudioEngine.h"

namespace
{

// `hz` at `amplitude`, on for `on` seconds and off for `off`, for `seconds` at 16 kHz.
std::vector<float> bursts(double seconds, double hz, float amplitude, double on, double off)
{
    std::vector<float> out(size_t(seconds * kStreamSampleRate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kStreamSampleRate;
        if (std::fmod(t, on + off) < on)
            out[i] = amplitude * float(std::sin(2 * std::numbers::pi * hz * t));
    }
    return out;
}

// The amplitude of the `hz` component of 16 kHz samples (Goertzel over the whole signal).
double amplitudeAt(const std::vector<float>& samples, double hz)
{
    const double w = 2 * std::numbers::pi * hz / kStreamSampleRate;
    double s1 = 0, s2 = 0;
    for (float x : samples) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return samples.empty() ? 0 : 2 * std::sqrt(power) / double(samples.size());
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300;

    testsupport::PulseAudioDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "daemon: %s\n", qPrintable(daemon.errorText()));
        return 1;
    }
    LogStore log;
    const LogStore::Installer installedLog(log);
    LogCapture captured({ QStringLiteral("orvane.Audio"), QStringLiteral("orvane.AudioInputStreamer") });
    OnOwnThread<PulseAudioInputStreamer> mic("mic-capture");
    OnOwnThread<PulsePlaybackStreamSource> source("meeting-capture");
    FixedMeetingApplications applications;
    applications.applications = { meetingApplication(QStringLiteral("Zoom"), QStringLiteral("zoom")) };
    TimelineManager timeline(Clock::system());
    DualAudioEngine engine(*mic, *source, applications, timeline, nullptr, std::nullopt, Clock::system());

    QTemporaryDir bin;
    const QString zoom = playerNamed(bin, QStringLiteral("zoom"));
    const QString speaker = QString::fromLatin1(testsupport::PulseAudioDaemon::kSpeaker);
    auto started = engine.start(true, true, DiarizationMode::Streaming, std::nullopt);
    testsupport::waitUntil([&] { return started.isFinished(); });
    if (!started.result()) {
        std::fprintf(stderr, "start: %s\n", qPrintable(started.result().error().description()));
        return 1;
    }
    auto music = daemon.play(speaker, bursts(seconds, 5000, 0.2f, 1, 0), 16000, 1);
    auto voice = daemon.play(
        QString::fromLatin1(testsupport::PulseAudioDaemon::kMicFeed), bursts(seconds, 300, 0.3f, 1.5, 1.0), 16000, 1);
    testsupport::waitUntil([&] { return timeline.cumulativeAudioSeconds() >= 1.0; });
    auto meeting = daemon.playWith(zoom, speaker, bursts(seconds - 1, 700, 0.3f, 2, 1), 16000, 1);
    testsupport::waitUntil([&] { return timeline.cumulativeAudioSeconds() >= seconds; },
        std::chrono::milliseconds(qint64(seconds * 1000) + 30000));
    auto stopped = engine.stop();
    testsupport::waitUntil([&] { return stopped.isFinished(); });
    const DualAudioEngine::RecordingURLs urls = stopped.result();
    if (!urls.remote || !urls.local) {
        std::fprintf(stderr, "no Remote or Local file\n");
        return 1;
    }
    const auto remote = testsupport::readWav(*urls.remote);
    const auto local = testsupport::readWav(*urls.local);
    if (!remote || !local) {
        std::fprintf(stderr, "unreadable WAV file\n");
        return 1;
    }
    qsizetype overflows = 0;
    for (const LogCapture::Line& line : captured.lines())
        overflows += line.text.contains(QStringLiteral("overflow"), Qt::CaseInsensitive) ? 1 : 0;
    const double remoteSeconds = double(remote->samples.size()) / kStreamSampleRate;
    const double localSeconds = double(local->samples.size()) / kStreamSampleRate;
    std::printf("meeting of %.0f s\n", seconds);
    std::printf("Remote %.3f s, Local %.3f s, difference %.1f ms (target < 20 ms)\n", remoteSeconds, localSeconds,
        (remoteSeconds - localSeconds) * 1000);
    std::printf("meeting-audio samples not placed: %lld; capture overflows: %lld (target none)\n",
        qlonglong(engine.droppedMeetingFrames()), qlonglong(overflows));
    std::printf("Remote: meeting tone (700 Hz) %.4f, music (5 kHz) %.5f, microphone (300 Hz) %.5f\n",
        amplitudeAt(remote->samples, 700), amplitudeAt(remote->samples, 5000), amplitudeAt(remote->samples, 300));
    std::printf("buffers: mic %lld, meeting %lld\n", qlonglong(engine.micBufferCount()),
        qlonglong(engine.meetingBufferCount()));
    for (auto* player : { music.get(), voice.get(), meeting.get() }) {
        player->kill();
        player->waitForFinished();
    }
    return 0;
}

// The live speech engine's cost on this machine: two live pipelines (microphone and meeting audio, streaming
// diarization unless --mode says windowed, the PocketSphinx recogniser with its US English language model) and
// the merge engine, fed a two-stream recording of two espeak-ng voices taking turns, repeated to the length asked for.
//
//   pipeline-bench [--minutes N] [--realtime] [--buffer-ms N] [--mode streaming|windowed]
//
// Each stream is fed from a capture thread of its own in 20 ms buffers of 16 kHz mono (as the capture layer
// delivers them; --buffer-ms sets another length). By default as fast as the
// pipelines take it: a capture thread runs at most two seconds of audio ahead of what its diarization manager has
// processed (the recogniser is not held back; what it still has to decode when capture ends is shown). With
// --realtime the buffers come at the pace of real capture, so the delays are the ones a user sees.
//
// Printed per stream: CPU seconds per second of audio of the recogniser's thread, the diarization thread and the
// capture thread (conversion and hand-over), and the delay from a buffer's arrival to the speaker segment that
// holds it reaching the merge engine (worst, and the 95th percentile). Then the GUI thread (merge engine, shared
// by both streams), the whole process, and both streams together against the target of half a core.

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>

#include "PocketSphinxRecognizer.h"
#include "SampleRate.h"
#include "SpeechSynth.h"
#include "base/Clock.h"
#include "diarization/DiarizationMode.h"
#include "diarization/RealtimeDiarizationManager.h"
#include "live/MergeEngine.h"
#include "live/RealtimePipeline.h"
#include "speech/RealtimeTranscriptionManager.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

using SteadyClock = std::chrono::steady_clock;
std::size_t g_bufferSamples = 320; // 20 ms, as capture delivers them; --buffer-ms changes it

double threadCpuSeconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// A recogniser session that notes the CPU time of its decoder thread when decoding has ended, on that thread.
class MeasuredSession final : public SpeechRecognitionSession
{
public:
    MeasuredSession(
        std::unique_ptr<SpeechRecognitionSession> inner, std::atomic<double>& cpu, std::atomic<std::int64_t>& endedAt)
        : m_inner(std::move(inner))
        , m_cpu(cpu)
        , m_endedAt(endedAt)
    { }
    int sampleRate() const override { return m_inner->sampleRate(); }
    Expected<void, TranscriptionError> start(
        std::shared_ptr<SpeechFeed> input, ResultHandler onResult, EndHandler onEnd) override
    {
        return m_inner->start(std::move(input), std::move(onResult),
            [this, onEnd = std::move(onEnd)](const std::optional<QString>& failure) {
                m_cpu.store(threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID));
                m_endedAt.store(nowNanos());
                onEnd(failure);
            });
    }

private:
    std::unique_ptr<SpeechRecognitionSession> m_inner;
    std::atomic<double>& m_cpu;
    std::atomic<std::int64_t>& m_endedAt;
};

// One stream's recogniser: the real one, with its sessions measured.
class MeasuredRecognizer final : public SpeechRecognizer
{
public:
    explicit MeasuredRecognizer(const SpeechRecognizer& inner)
        : m_inner(inner)
    { }
    std::optional<QString> supportedLocale(const QString& name) const override { return m_inner.supportedLocale(name); }
    bool assetsInstalled(const QString& locale) const override { return m_inner.assetsInstalled(locale); }
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& locale) const override
    {
        auto session = m_inner.prepareSession(locale);
        if (!session)
            return session;
        return std::unique_ptr<SpeechRecognitionSession>(
            std::make_unique<MeasuredSession>(std::move(session.value()), decoderCpu, decoderEndedAt));
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(
        const QString& path, const QString& locale) const override
    {
        return m_inner.transcribeFile(path, locale);
    }

    mutable std::atomic<double> decoderCpu { -1 };
    mutable std::atomic<std::int64_t> decoderEndedAt { 0 };

private:
    const SpeechRecognizer& m_inner;
};

// No enrolled voices. The diarization manager asks from its own thread whether any are enrolled when it
// activates: that is where its thread is found, to read the thread's CPU clock later.
class NoVoices final : public VoiceMatcher
{
public:
    bool hasEnrolledVoices() const override { return false; }
    VoiceMatch bestMatch(const QList<float>&) const override { return {}; }
    QList<EnrolledVoice> allVoices() const override { return {}; }
};

// When each buffer of a stream arrived, and the delays of the speaker segments that reached the merge engine.
struct StreamTiming
{
    explicit StreamTiming(std::size_t buffers)
        : arrivals(buffers)
    { }
    std::vector<std::atomic<std::int64_t>> arrivals; // steady-clock nanoseconds, written by the capture thread
    std::vector<double> fromFirstBuffer; // seconds, per segment; GUI thread
    std::vector<double> fromLastBuffer;
};

// The merge engine as both pipelines see it, noting each speaker segment's delay on the way in.
class MeasuringMergeEngine final : public MergeEngineInput, public DiarizationRegistration
{
public:
    MeasuringMergeEngine(MergeEngine& engine, StreamTiming& mic, StreamTiming& meeting)
        : m_engine(engine)
        , m_mic(mic)
        , m_meeting(meeting)
    { }
    void add(const TaggedSegment& turn) override
    {
        note(turn);
        m_engine.add(turn);
    }
    void addBatch(const QList<TaggedSegment>& turns) override
    {
        for (const TaggedSegment& turn : turns)
            note(turn);
        m_engine.addBatch(turns);
    }
    void addASR(const ASRSegment& segment) override { m_engine.addASR(segment); }
    void registerDiarizationManager(DiarizationEmbeddingSource& manager, StreamType stream) override
    {
        m_engine.registerDiarizationManager(manager, stream);
    }

private:
    void note(const TaggedSegment& turn)
    {
        if (turn.end <= turn.start)
            return; // a voice sample, not a turn
        StreamTiming& timing = turn.stream == StreamType::Mic ? m_mic : m_meeting;
        const std::int64_t now = nowNanos();
        const auto bufferAt = [&](double seconds) {
            const auto index = std::size_t(std::max(0.0, seconds * kStreamSampleRate) / double(g_bufferSamples));
            return timing.arrivals[std::min(index, timing.arrivals.size() - 1)].load();
        };
        timing.fromFirstBuffer.push_back(double(now - bufferAt(turn.start)) / 1e9);
        timing.fromLastBuffer.push_back(double(now - bufferAt(turn.end - 1.0 / kStreamSampleRate)) / 1e9);
    }

    MergeEngine& m_engine;
    StreamTiming& m_mic;
    StreamTiming& m_meeting;
};

// A conversation of two voices taking turns, one stream each: while one speaks, the other stream hears room noise.
struct Recording
{
    std::vector<float> mic;
    std::vector<float> meeting;
};

void appendNoise(std::vector<float>& samples, std::size_t count, std::uint32_t& state)
{
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        samples.push_back((float(state >> 8) / 16777216.0f - 0.5f) * 0.004f);
    }
}

std::optional<Recording> makeRecording(double seconds)
{
    const testspeech::Voice local { testspeech::Voice::Engine::Espeak, "en-us+m3", 150, 30 };
    const testspeech::Voice remote { testspeech::Voice::Engine::Espeak, "en-us+f3", 165, 80 };
    const char* const lines[] = {
        "Good morning, shall we start with the numbers from last week?",
        "Yes, the sales went up by about twelve percent, mostly in the north.",
        "That is better than we planned. What about the new customers?",
        "We signed four of them, and two more are waiting for the contract.",
        "Good. Then let us look at the release date for the next version.",
        "The team thinks the end of the month is possible if testing goes well.",
    };
    Recording cycle;
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        const bool localSpeaks = i % 2 == 0;
        const auto speech = testspeech::trimSilence(testspeech::synthesize(localSpeaks ? local : remote, lines[i]));
        if (speech.empty())
            return std::nullopt;
        std::vector<float>& speaking = localSpeaks ? cycle.mic : cycle.meeting;
        std::vector<float>& listening = localSpeaks ? cycle.meeting : cycle.mic;
        speaking.insert(speaking.end(), speech.begin(), speech.end());
        appendNoise(listening, speech.size(), noise);
        appendNoise(cycle.mic, 8000, noise); // a pause between turns
        appendNoise(cycle.meeting, 8000, noise);
    }
    Recording all;
    const auto total = std::size_t(seconds * kStreamSampleRate);
    while (all.mic.size() < total) {
        const std::size_t n = std::min(cycle.mic.size(), total - all.mic.size());
        all.mic.insert(all.mic.end(), cycle.mic.begin(), cycle.mic.begin() + std::ptrdiff_t(n));
        all.meeting.insert(all.meeting.end(), cycle.meeting.begin(), cycle.meeting.begin() + std::ptrdiff_t(n));
    }
    return all;
}

void waitUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(10);
    if (!done())
        loop.exec();
}

// The CPU clock of a diarization manager's worker thread: the continuation of an embedding question runs on the
// thread that answers it.
clockid_t workerClock(RealtimeDiarizationManager& manager)
{
    for (;;) {
        auto answeredOn = std::make_shared<pthread_t>();
        const QFuture<void> asked = manager.extractEmbedding(0, 0).then(
            QtFuture::Launch::Sync, [answeredOn](const QList<float>&) { *answeredOn = pthread_self(); });
        waitUntil([&] { return asked.isFinished(); });
        clockid_t clock {};
        if (!pthread_equal(*answeredOn, pthread_self()) && pthread_getcpuclockid(*answeredOn, &clock) == 0)
            return clock;
    }
}

// One stream's capture thread: feeds 20 ms buffers, at real-time pace or as fast as diarization keeps up.
struct Capture
{
    RealtimePipeline& pipeline;
    const std::vector<float>& samples;
    StreamTiming& timing;
    bool realtime = false;
    double cpuSeconds = 0;
    std::int64_t endedAt = 0;

    void run()
    {
        const auto begin = SteadyClock::now();
        std::deque<std::future<void>> processed; // one barrier per second of audio behind the diarization work
        const std::size_t perSecond = std::max<std::size_t>(1, std::size_t(kStreamSampleRate) / g_bufferSamples);
        for (std::size_t index = 0, at = 0; at < samples.size(); ++index, at += g_bufferSamples) {
            if (realtime)
                std::this_thread::sleep_until(begin
                    + std::chrono::microseconds(
                        std::int64_t(double(index * g_bufferSamples) / kStreamSampleRate * 1e6)));
            const std::size_t n = std::min(g_bufferSamples, samples.size() - at);
            const AudioBuffer buffer(AudioFormat {},
                QList<float>(samples.begin() + std::ptrdiff_t(at), samples.begin() + std::ptrdiff_t(at + n)));
            timing.arrivals[index].store(nowNanos());
            pipeline.processBuffer(buffer, 0.0);
            if (realtime || (index + 1) % perSecond != 0)
                continue;
            processed.push_back(barrier());
            if (processed.size() > 2) {
                processed.front().wait();
                processed.pop_front();
            }
        }
        cpuSeconds = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        endedAt = nowNanos();
    }

    // Ready once the diarization manager has processed every buffer fed so far: an embedding question is queued
    // behind them on its thread (asked on the GUI thread, as the manager requires).
    std::future<void> barrier()
    {
        auto reached = std::make_shared<std::promise<void>>();
        std::future<void> future = reached->get_future();
        RealtimeDiarizationManager* manager = &pipeline.diarizationManager();
        QMetaObject::invokeMethod(
            manager,
            [manager, reached] {
                manager->extractEmbedding(0, 0).then([reached](const QList<float>&) { reached->set_value(); });
            },
            Qt::QueuedConnection);
        return future;
    }
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// A --mode value: the mode's name, or the value the settings store for it ("sortformer", "pyannoteStreaming").
std::optional<DiarizationMode> benchMode(const char* text)
{
    const QString given = QString::fromUtf8(text);
    for (DiarizationMode mode : kAllDiarizationModes) {
        if (given == modeName(mode))
            return mode;
    }
    return diarizationModeFromRawValue(given);
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    bool realtime = false;
    DiarizationMode mode = DiarizationMode::Streaming;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc) {
            minutes = std::atof(argv[++i]);
        } else if (arg == "--realtime") {
            realtime = true;
        } else if (arg == "--buffer-ms" && i + 1 < argc) {
            g_bufferSamples = std::size_t(std::max(1, std::atoi(argv[++i]))) * 16;
        } else if (arg == "--mode" && i + 1 < argc && benchMode(argv[i + 1])) {
            mode = *benchMode(argv[++i]);
        } else {
            std::fprintf(stderr,
                "usage: pipeline-bench [--minutes N] [--realtime] [--buffer-ms N] [--mode streaming|windowed]\n");
            return 2;
        }
    }
    // The merge engine reads the diarization mode from the settings: keep them away from the user's.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OrvaneBench"));
    QCoreApplication::setApplicationName(QStringLiteral("PipelineBench"));
    QLoggingCategory::setFilterRules(QStringLiteral("orvane.*.info=false\norvane.*.debug=false"));

    if (!testspeech::espeakAvailable()) {
        std::fprintf(stderr, "pipeline-bench: espeak-ng and sox are needed\n");
        return 1;
    }
    std::printf("Synthesising %.1f minutes of two-voice conversation...\n", minutes);
    const auto recording = makeRecording(minutes * 60.0);
    if (!recording) {
        std::fprintf(stderr, "pipeline-bench: speech synthesis failed\n");
        return 1;
    }
    const double audioSeconds = double(recording->mic.size()) / kStreamSampleRate;
    const std::size_t buffers = (recording->mic.size() + g_bufferSamples - 1) / g_bufferSamples;

    NoVoices engineVoices;
    MergeEngine engine(Clock::system(), engineVoices);
    engine.reset({ .mode = mode });
    StreamTiming micTiming(buffers);
    StreamTiming meetingTiming(buffers);
    MeasuringMergeEngine merge(engine, micTiming, meetingTiming);
    const PocketSphinxRecognizer recognizer;
    MeasuredRecognizer micRecognizer(recognizer);
    MeasuredRecognizer meetingRecognizer(recognizer);
    auto mic = RealtimePipeline::createMic(mode, { micRecognizer, merge, merge, engineVoices });
    auto meeting = RealtimePipeline::createMeeting(mode, { meetingRecognizer, merge, merge, engineVoices });

    const auto micReady = mic->prewarm();
    const auto meetingReady = meeting->prewarm();
    waitUntil([&] { return micReady.isFinished() && meetingReady.isFinished(); });
    if (!micReady.result() || !meetingReady.result()) {
        std::fprintf(stderr, "pipeline-bench: diarization did not pre-warm\n");
        return 1;
    }
    mic->activate();
    meeting->activate();
    if (!mic->transcriptionManager().feedHandle() || !meeting->transcriptionManager().feedHandle()) {
        std::fprintf(stderr, "pipeline-bench: the recogniser is not available (pocketsphinx-en-us installed?)\n");
        return 1;
    }
    const clockid_t micDiarizationClock = workerClock(mic->diarizationManager());
    const clockid_t meetingDiarizationClock = workerClock(meeting->diarizationManager());
    const double micDiarizationBefore = threadCpuSeconds(micDiarizationClock);
    const double meetingDiarizationBefore = threadCpuSeconds(meetingDiarizationClock);
    const double guiBefore = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double processBefore = processCpuSeconds();
    const auto wallBegin = SteadyClock::now();

    std::printf("Feeding %.0f s of audio per stream in %zu ms buffers %s, diarization mode %s...\n", audioSeconds,
        g_bufferSamples / 16, realtime ? "at real-time pace" : "as fast as the pipelines take it",
        qPrintable(modeName(mode)));
    Capture micCapture { *mic, recording->mic, micTiming, realtime };
    Capture meetingCapture { *meeting, recording->meeting, meetingTiming, realtime };
    std::atomic<int> capturing { 2 };
    std::thread micThread([&] {
        micCapture.run();
        --capturing;
    });
    std::thread meetingThread([&] {
        meetingCapture.run();
        --capturing;
    });
    waitUntil([&] { return capturing.load() == 0; });
    micThread.join();
    meetingThread.join();

    const auto micStopped = mic->stop();
    const auto meetingStopped = meeting->stop();
    waitUntil([&] { return micStopped.isFinished() && meetingStopped.isFinished(); });
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wallBegin).count();
    engine.stopTimers();
    engine.flushUnattributed();
    const double micDiarization = threadCpuSeconds(micDiarizationClock) - micDiarizationBefore;
    const double meetingDiarization = threadCpuSeconds(meetingDiarizationClock) - meetingDiarizationBefore;
    const double gui = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID) - guiBefore;
    const double process = processCpuSeconds() - processBefore;

    struct Row
    {
        const char* name;
        const MeasuredRecognizer& recognizer;
        double diarization;
        const Capture& capture;
        const StreamTiming& timing;
    };
    const Row rows[] = {
        { "Local (microphone)", micRecognizer, micDiarization, micCapture, micTiming },
        { "Remote (meeting)", meetingRecognizer, meetingDiarization, meetingCapture, meetingTiming },
    };
    std::printf("\n%.0f s of audio per stream in %.1f s (%.1fx real time); %lld transcript rows\n", audioSeconds, wall,
        audioSeconds / wall, static_cast<long long>(engine.mergedSegments().size()));
    double streams = 0;
    for (const Row& row : rows) {
        const double asr = row.recognizer.decoderCpu.load();
        const double total = asr + row.diarization + row.capture.cpuSeconds;
        streams += total;
        const double behind = double(row.recognizer.decoderEndedAt.load() - row.capture.endedAt) / 1e9;
        std::printf("%s: CPU per second of audio %.4f s (recogniser %.4f, diarization %.4f, capture %.4f)\n", row.name,
            total / audioSeconds, asr / audioSeconds, row.diarization / audioSeconds,
            row.capture.cpuSeconds / audioSeconds);
        std::printf("  speaker segments %zu; delay from a buffer's arrival to its segment at the merge engine: "
                    "worst %.3f s, p95 %.3f s (from the segment's last buffer: worst %.3f s)\n",
            row.timing.fromFirstBuffer.size(),
            row.timing.fromFirstBuffer.empty()
                ? 0.0
                : *std::max_element(row.timing.fromFirstBuffer.begin(), row.timing.fromFirstBuffer.end()),
            percentile(row.timing.fromFirstBuffer, 0.95),
            row.timing.fromLastBuffer.empty()
                ? 0.0
                : *std::max_element(row.timing.fromLastBuffer.begin(), row.timing.fromLastBuffer.end()));
        std::printf("  recogniser finished %.2f s after the stream's last buffer\n", behind);
    }
    std::printf("GUI thread (merge engine, both streams): %.4f s per second of audio\n", gui / audioSeconds);
    std::printf("Whole process: %.4f s per second of audio\n", process / audioSeconds);
    const double together = (streams + gui) / audioSeconds;
    std::printf("Both streams together with the merge engine: %.3f cores (target < 0.5): %s\n", together,
        together < 0.5 ? "met" : "NOT met");
    return 0;
}

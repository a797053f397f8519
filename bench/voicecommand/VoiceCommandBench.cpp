// Push-to-talk presses over the real recogniser and a private PulseAudio daemon: each press activates the manager,
// espeak-ng speaks a sentence of about 6 s into the test microphone, and the key comes up. Prints, per press and as
// the median: key-down to the first captured buffer (target under 150 ms), key-up to the completion (target
// median 500 ms, worst 800 ms), and the GUI thread's CPU while the overlay is shown, as a share of one core
// (target 5 %; it includes the capture's buffers, which arrive on that thread), with how often that thread woke.
// The overlay's figure is the user's on an X server (QT_QPA_PLATFORM=xcb on a private Xvfb): each frame is sent to
// the server and answered, which the offscreen platform does not do.
//
// The presses run twice: at rest, and during a recording, while two live sessions of the same recogniser (the
// meeting's microphone and remote streams, which share the push-to-talk recogniser's language model) decode
// speech fed in real time. For those it prints how late each final result came after its last word was fed,
// before the presses and during them.
//
//   voice_command_bench [presses]   (20 unless given; QT_QPA_PLATFORM=offscreen unless set)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "PocketSphinxRecognizer.h"
#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "speech/SpeechFeed.h"
#include "speech/SpeechRecognizer.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandOverlayWindow.h"
#include "voice/VoiceCommandTranscriber.h"

namespace
{

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// How often the calling thread has gone to sleep and been woken: each costs a switch in and out of the kernel.
long threadWakeups()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs the event loop until `done()` holds, checked whenever `sender` emits `signal`, or until `timeout`. Unlike
// testsupport::waitUntil it has no 10 ms tick: while a press is measured the GUI thread wakes only for what the
// program itself does, so the figure is the overlay's and the capture's, not the bench's.
template <typename Sender, typename Signal>
bool waitForSignal(
    const Sender* sender, Signal signal, const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    limit.start(timeout);
    if (!done())
        loop.exec();
    return done();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double worst(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The meeting's two live streams: sessions of the same recogniser, each fed its own speech in real time from a
// thread of its own, 0.1 s at a time. A final's lag is how long after its last word was fed it came.
class Recording
{
public:
    Recording(const SpeechRecognizer& recognizer, const std::vector<std::vector<float>>& speech)
    {
        for (const std::vector<float>& samples : speech) {
            auto session = recognizer.prepareSession(QStringLiteral("en-US"));
            if (!session) {
                std::fprintf(stderr, "a live session: %s\n", qPrintable(session.error().description()));
                continue;
            }
            Stream& stream = m_streams.emplace_back();
            stream.session = std::move(session.value());
            stream.feed = std::make_shared<SpeechFeed>();
            // Speech, then two seconds of silence, over and over.
            stream.pcm = recognizerPcm(samples);
            stream.pcm.resize(stream.pcm.size() + 32000, 0);
        }
        m_started = std::chrono::steady_clock::now();
        for (Stream& stream : m_streams) {
            const auto started = m_started;
            auto onResult = [this, started](const SpeechResult& result) {
                if (!result.isFinal)
                    return;
                const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                const std::lock_guard lock(m_mutex);
                m_lags.push_back({ now, now - result.end });
            };
            (void)stream.session->start(stream.feed, onResult, [](const std::optional<QString>&) {});
        }
        m_feeder = std::thread([this] { feed(); });
    }
    ~Recording()
    {
        m_stop = true;
        m_feeder.join();
        for (Stream& stream : m_streams)
            stream.feed->close();
        m_streams.clear();
    }

    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    }
    /// The lags in ms of the finals that came between `from` and `to` seconds after the start.
    std::vector<double> lags(double from, double to)
    {
        const std::lock_guard lock(m_mutex);
        std::vector<double> picked;
        for (const auto& [at, lag] : m_lags) {
            if (at >= from && at < to)
                picked.push_back(lag * 1000);
        }
        return picked;
    }

private:
    struct Stream
    {
        std::unique_ptr<SpeechRecognitionSession> session;
        std::shared_ptr<SpeechFeed> feed;
        std::vector<std::int16_t> pcm;
    };

    void feed()
    {
        constexpr std::size_t kChunk = 1600;
        std::size_t fed = 0;
        auto next = m_started;
        while (!m_stop) {
            for (Stream& stream : m_streams) {
                std::vector<std::int16_t> chunk(kChunk);
                for (std::size_t i = 0; i < kChunk; ++i)
                    chunk[i] = stream.pcm[(fed + i) % stream.pcm.size()];
                stream.feed->pushOwned(std::move(chunk), double(fed) / 16000);
            }
            fed += kChunk;
            next += std::chrono::milliseconds(100);
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<Stream> m_streams;
    std::chrono::steady_clock::time_point m_started;
    std::thread m_feeder;
    std::atomic<bool> m_stop { false };
    std::mutex m_mutex;
    std::vector<std::pair<double, double>> m_lags; // (seconds since the start, lag in seconds)
};

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    if (!testspeech::espeakAvailable()) {
        std::fprintf(stderr, "espeak-ng and sox are needed\n");
        return 1;
    }
    testsupport::PulseAudioDaemon daemon;
    if (!daemon.start()) {
        std::fprintf(stderr, "daemon: %s\n", qPrintable(daemon.errorText()));
        return 1;
    }
    qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
    const std::vector<float> sentence = testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us", 150, 50 },
        "please remember to send the quarterly report to the finance team before the meeting on friday morning");
    std::printf("sentence: %.2f s\n", double(sentence.size()) / 16000);

    const PocketSphinxRecognizer recognizer;
    VoiceCommandTranscriber transcriber(
        recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); }, QStringLiteral("en-US"));
    QTemporaryDir notes;
    VoiceCommandCompletion completion(VoiceCommandCompletion::Services {
        .insertText = [](const QString&) { return false; },
        .notesFolder = [&notes] { return notes.path(); },
        .refreshDocuments = [] {},
        .openDocument = [](const QString&) {},
        .raiseWindow = [] {},
        .showChatPanel = [] {},
        .sendMessage = [](const QString&) {},
        .now = [] { return QDateTime::currentDateTime(); },
        .newUuid = [] { return QStringLiteral("0A1B2C3D-4E5F-4061-8263-646566676869"); },
    });
    VoiceCommandManager manager(transcriber, completion,
        VoiceCommandManager::Services {
            .microphoneGranted = [] { return true; },
            .isApplicationActive = [] { return false; },
            .askEditorSelection = [](QObject*, std::function<void(const QString&)>) { return false; },
            .otherSelection = [] { return QtFuture::makeReadyFuture(std::optional<QString>()); },
            .insertText = [](const QString&) { return false; },
        });
    VoiceCommandOverlayWindow overlay(manager);
    if (!testsupport::waitUntil([&] { return transcriber.isPrepared(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the recogniser did not get ready\n");
        return 1;
    }

    struct Figures
    {
        std::vector<double> toFirstBuffer, toCompletion, cpuShare;
    };
    const auto run = [&](Figures& figures, const char* when) -> bool {
        for (int press = 0; press < presses; ++press) {
            if (!testsupport::waitUntil([&] { return transcriber.isPrepared(); }, std::chrono::seconds(60)))
                return false;
            QElapsedTimer clock;
            double firstBuffer = -1;
            double completed = -1;
            const auto heard = QObject::connect(&transcriber, &VoiceCommandTranscriber::captureStarted,
                [&] { firstBuffer = clock.nsecsElapsed() / 1e6; });
            const auto done = QObject::connect(
                &manager, &VoiceCommandManager::overlayHideRequested, [&] { completed = clock.nsecsElapsed() / 1e6; });
            const double cpuBefore = threadCpuSeconds();
            const long wakeupsBefore = threadWakeups();
            QElapsedTimer shown;
            shown.start();
            clock.start();
            manager.activate();
            waitForSignal(
                &transcriber, &VoiceCommandTranscriber::captureStarted, [&] { return firstBuffer >= 0; },
                std::chrono::seconds(10));
            auto player = daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), sentence, 16000, 1);
            waitForSignal(
                player.get(), &QProcess::stateChanged, [&] { return player->state() == QProcess::NotRunning; },
                std::chrono::seconds(60));
            clock.restart();
            manager.deactivate();
            waitForSignal(
                &manager, &VoiceCommandManager::overlayHideRequested, [&] { return completed >= 0; },
                std::chrono::seconds(30));
            const double shownSeconds = double(shown.nsecsElapsed()) / 1e9;
            const double cpu = (threadCpuSeconds() - cpuBefore) / shownSeconds;
            const double wakeups = double(threadWakeups() - wakeupsBefore) / shownSeconds;
            QObject::disconnect(heard);
            QObject::disconnect(done);
            std::printf("%s, press %d: key-down to first buffer %.1f ms, key-up to completion %.1f ms, GUI thread "
                        "CPU while shown %.1f %% (woken %.0f times a second), text \"%s\"\n",
                when, press + 1, firstBuffer, completed, cpu * 100, wakeups, qPrintable(manager.transcript()));
            std::fflush(stdout);
            figures.toFirstBuffer.push_back(firstBuffer);
            figures.toCompletion.push_back(completed);
            figures.cpuShare.push_back(cpu * 100);
        }
        return true;
    };
    const auto summary = [&](const Figures& figures, const char* when) {
        std::printf("%s, %d presses: key-up to completion median %.1f ms (target <= 500), worst %.1f ms (target <= "
                    "800); key-down to first buffer median %.1f ms (target < 150); overlay CPU median %.1f %% of a "
                    "core (target < 5)\n",
            when, int(figures.toCompletion.size()), median(figures.toCompletion), worst(figures.toCompletion),
            median(figures.toFirstBuffer), median(figures.cpuShare));
    };

    Figures atRest;
    if (!run(atRest, "at rest"))
        return 1;

    Figures recording;
    std::vector<double> alone, beside;
    {
        const std::vector<float> remote
            = testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us+m3", 160, 40 },
                "we should look at the budget for the third quarter and then decide who takes the next steps");
        Recording meeting(recognizer, { sentence, remote });
        // The live streams alone first, then with the presses beside them.
        const double aloneUntil = meeting.elapsed() + 30;
        testsupport::waitUntil([&] { return meeting.elapsed() >= aloneUntil; }, std::chrono::seconds(40));
        const double presses0 = meeting.elapsed();
        if (!run(recording, "during a recording"))
            return 1;
        alone = meeting.lags(0, aloneUntil);
        beside = meeting.lags(presses0, meeting.elapsed());
    }
    summary(atRest, "at rest");
    summary(recording, "during a recording");
    std::printf("the recording's live finals, lag after their last word: alone median %.0f ms, worst %.0f ms (%d); "
                "beside the presses median %.0f ms, worst %.0f ms (%d)\n",
        median(alone), worst(alone), int(alone.size()), median(beside), worst(beside), int(beside.size()));
    return 0;
}

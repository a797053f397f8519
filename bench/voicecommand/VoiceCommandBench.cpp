// Push-to-talk presses over the real recogniser and a private PulseAudio daemon: each press activates the manager,
// espeak-ng speaks a sentence of about 5 s into the test microphone, and the key comes up. Prints, per press and as
// the median: key-down to the first captured buffer (target under 150 ms), key-up to the completion (target
// 500 ms for a 5 s sentence), and the GUI thread's CPU while the overlay is shown, as a share of one core
// (target 5 %; it includes the capture's buffers, which arrive on that thread).
//
//   voice_command_bench [presses]   (QT_QPA_PLATFORM=offscreen unless set)
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "PocketSphinxRecognizer.h"
#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "SpeechSynth.h"
#include "Wait.h"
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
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
            .otherSelection = [] { return std::optional<QString>(); },
            .insertText = [](const QString&) { return false; },
        });
    VoiceCommandOverlayWindow overlay(manager);
    if (!testsupport::waitUntil([&] { return transcriber.isPrepared(); }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "the recogniser did not get ready\n");
        return 1;
    }

    std::vector<double> toFirstBuffer, toCompletion, cpuShare;
    for (int press = 0; press < presses; ++press) {
        if (!testsupport::waitUntil([&] { return transcriber.isPrepared(); }, std::chrono::seconds(60)))
            return 1;
        QElapsedTimer clock;
        double firstBuffer = -1;
        double completed = -1;
        const auto heard = QObject::connect(
            &transcriber, &VoiceCommandTranscriber::captureStarted, [&] { firstBuffer = clock.nsecsElapsed() / 1e6; });
        const auto done = QObject::connect(
            &manager, &VoiceCommandManager::overlayHideRequested, [&] { completed = clock.nsecsElapsed() / 1e6; });
        const double cpuBefore = threadCpuSeconds();
        QElapsedTimer shown;
        shown.start();
        clock.start();
        manager.activate();
        testsupport::waitUntil([&] { return firstBuffer >= 0; }, std::chrono::seconds(10));
        auto player = daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), sentence, 16000, 1);
        testsupport::waitUntil([&] { return player->state() == QProcess::NotRunning; }, std::chrono::seconds(60));
        clock.restart();
        manager.deactivate();
        testsupport::waitUntil([&] { return completed >= 0; }, std::chrono::seconds(30));
        const double cpu = (threadCpuSeconds() - cpuBefore) / (double(shown.nsecsElapsed()) / 1e9);
        QObject::disconnect(heard);
        QObject::disconnect(done);
        std::printf("press %d: key-down to first buffer %.1f ms, key-up to completion %.1f ms, GUI thread CPU "
                    "while shown %.1f %%, text \"%s\"\n",
            press + 1, firstBuffer, completed, cpu * 100, qPrintable(manager.transcript()));
        toFirstBuffer.push_back(firstBuffer);
        toCompletion.push_back(completed);
        cpuShare.push_back(cpu * 100);
    }
    std::printf("median: key-down to first buffer %.1f ms (target < 150), key-up to completion %.1f ms (target "
                "< 500), overlay CPU %.1f %% of a core (target < 5)\n",
        median(toFirstBuffer), median(toCompletion), median(cpuShare));
    return 0;
}

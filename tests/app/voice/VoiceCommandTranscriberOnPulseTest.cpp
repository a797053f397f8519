/*
 * Runs the voice transcriber end to end, from a simulated microphone to recognised words, and
 * checks its timing and failure behaviour. The fixture starts a private sound server, points
 * PULSE_SERVER at it and gives the tests a recogniser limited to a small grammar. A test then
 * starts a transcriber, plays synthesised speech into the microphone with speak(), stops, and
 * reads the text from the future that stop() returns. The last test puts a manager and a
 * permission cache on top and takes the server away before the press. The environment variable is
 * shared by the whole process, so one test's setting reaches the others unless it is cleared.
 */
#include <QFutureWatcher>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include "PocketSphinxRecognizer.h"
#include "PulseAudioDaemon.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "VoiceCommandScripted.h"
#include "Wait.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/Clock.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandTranscriber.h"

namespace
{

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// The transcriber over the real recogniser and a private sound server, whose test microphone hears espeak-ng.
// A grammar of a few sentences keeps the recognition exact.
class VoiceCommandTranscriberOnPulse : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
        PocketSphinxRecognizer probe;
        ORVANE_REQUIRE(probe.assetsInstalled(u"en-US"_s),
            "the en-US speech model (pocketsphinx-en-us; scripts/setup installs it)");
        ASSERT_TRUE(m_daemon.start()) << m_daemon.errorText().toStdString();
        // Set after the start, since the address is taken from the running daemon, and before a
        // test creates a streamer that looks for its server there.
        qputenv("PULSE_SERVER", m_daemon.serverAddress().toUtf8());
    }
    void TearDown() override { qunsetenv("PULSE_SERVER"); }

    static PocketSphinxRecognizer::Options grammarOptions()
    {
        // The trailing + accepts one or more of the two sentences in a row, so a test may speak
        // other words only if they are added here first.
        PocketSphinxRecognizer::Options options;
        options.grammar = u"#JSGF V1.0;\ngrammar words;\npublic <words> = ( hello world | open the red door )+;\n"_s;
        return options;
    }

    template <typename T> static T await(const QFuture<T>& future)
    {
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a
        // timeout the test is marked failed, and result() then blocks until the future has a
        // result.
        EXPECT_TRUE(testsupport::waitUntil([&] { return future.isFinished(); }, 60s));
        return future.result();
    }

    // The text spoken into the test microphone; waits until it has been played.
    void speak(const std::string& text)
    {
        const std::vector<float> speech
            = testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us", 150, 50 }, text);
        // A failed ASSERT in this helper leaves speak() but not the test that called it.
        ASSERT_FALSE(speech.empty());
        // Silence around the words: 8000 samples at 16000 a second are half a second before them,
        // and 16000 are one second after, so the end of the speech is well inside the capture when
        // the test calls stop().
        std::vector<float> padded(8000, 0.0f);
        padded.insert(padded.end(), speech.begin(), speech.end());
        padded.insert(padded.end(), 16000, 0.0f);
        auto player = m_daemon.play(QString::fromLatin1(testsupport::SoundServer::kMicFeed), padded, 16000, 1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return player->state() == QProcess::NotRunning; }, 60s));
    }

    testsupport::PulseAudioDaemon m_daemon;
    PocketSphinxRecognizer m_recognizer { grammarOptions() };
};

// The model load holds a thread for seconds: it runs on the program's background pool, so it ends while every
// thread of Qt's global pool (which painting waits for) is taken.
TEST_F(VoiceCommandTranscriberOnPulse, TheModelLoadsWhileQtsGlobalPoolIsBusy)
{
    QThreadPool& global = *QThreadPool::globalInstance();
    QSemaphore release;
    QSemaphore started;
    // One blocking task for each thread the pool may have. With 8 threads, 8 tasks report in
    // through started and then wait on release, which leaves no thread for a ninth.
    for (int i = 0; i < global.maxThreadCount(); ++i)
        global.start([&] {
            started.release();
            release.acquire();
        });
    ASSERT_TRUE(started.tryAcquire(global.maxThreadCount(), 10000));
    VoiceCommandTranscriber transcriber(
        m_recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); }, u"en-US"_s);
    const auto prepared = transcriber.prepare();
    // Kept in a variable and asserted after the release: returning here would destroy the two
    // semaphores while the pool's tasks still use them.
    const bool finished = testsupport::waitUntil([&] { return prepared.isFinished(); }, 60s);
    release.release(global.maxThreadCount());
    global.waitForDone();
    ASSERT_TRUE(finished);
    EXPECT_TRUE(prepared.result().hasValue());
}

TEST_F(VoiceCommandTranscriberOnPulse, SpeechReturnsItsWordsProvisionalBeforeFinal)
{
    VoiceCommandTranscriber transcriber(
        m_recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); }, u"en-US"_s);
    ASSERT_TRUE(await(transcriber.prepare()).hasValue());
    QStringList transcripts;
    // An entry is the whole transcript, a bar, then the finalised part. A provisional "hello"
    // gives "hello|", while the final text gives "hello world|hello world", so a bar at the end
    // means nothing was final yet.
    QObject::connect(&transcriber, &VoiceCommandTranscriber::transcriptChanged,
        [&](const QString& text) { transcripts << text + u'|' + transcriber.finalizedText(); });
    float loudest = 0;
    QObject::connect(&transcriber, &VoiceCommandTranscriber::audioLevelChanged,
        [&](float level) { loudest = std::max(loudest, level); });

    const auto started = await(transcriber.start());
    ASSERT_TRUE(started.hasValue()) << started.error().toStdString();
    speak("hello world");
    const QString text = await(transcriber.stop());
    EXPECT_EQ(text, u"hello world"_s);
    EXPECT_GT(loudest, 0.0f);
    EXPECT_EQ(transcriber.audioLevel(), 0.0f);
    // A provisional "hello ..." showed before the final text (the final part still empty then).
    const auto provisional = std::find_if(transcripts.begin(), transcripts.end(),
        [](const QString& entry) { return entry.startsWith(u"hello"_s) && entry.endsWith(u'|'); });
    EXPECT_NE(provisional, transcripts.end()) << transcripts.join(u", "_s).toStdString();

    // The next press, on the session prepared after the stop, hears only silence.
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcriber.isPrepared(); }, 60s));
    ASSERT_TRUE(await(transcriber.start()).hasValue());
    // The first press's "hello world" must be gone once the new press has started, before anything
    // else is played.
    EXPECT_EQ(transcriber.transcript(), QString());
    speak("");
    EXPECT_EQ(await(transcriber.stop()), QString());
}

TEST_F(VoiceCommandTranscriberOnPulse, AFailedCaptureLeavesNothingRunningAndTheNextPressWorks)
{
    bool failCapture = true;
    // The factory reads failCapture by reference when it is called, so flipping the flag between
    // presses changes the server the next streamer finds.
    VoiceCommandTranscriber transcriber(
        m_recognizer,
        [&] {
            // A server that does not exist: the capture cannot start.
            qputenv("PULSE_SERVER", failCapture ? "unix:/nonexistent/pulse" : m_daemon.serverAddress().toUtf8());
            return std::make_unique<PulseAudioInputStreamer>();
        },
        u"en-US"_s);
    // No prepare() comes first here, so start() has to cope without a prepared session.
    const auto failed = await(transcriber.start());
    ASSERT_FALSE(failed.hasValue());
    EXPECT_FALSE(failed.error().isEmpty());
    EXPECT_FALSE(transcriber.isListening());

    failCapture = false;
    const auto started = await(transcriber.start());
    ASSERT_TRUE(started.hasValue()) << started.error().toStdString();
    speak("open the red door");
    EXPECT_EQ(await(transcriber.stop()), u"open the red door"_s);
}

// A press 0.15 s after the last key-up (here: at once) while that press still decodes its last words: the new
// press is not refused, its capture runs while its recogniser loads, and each press returns its own words.
TEST_F(VoiceCommandTranscriberOnPulse, APressWhileTheLastOneFinishesStartsAtOnceAndBothAreHeard)
{
    VoiceCommandTranscriber transcriber(
        m_recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); }, u"en-US"_s);
    ASSERT_TRUE(await(transcriber.prepare()).hasValue());
    ASSERT_TRUE(await(transcriber.start()).hasValue());
    speak("hello world");
    const QFuture<QString> first = transcriber.stop();
    // Nothing is awaited between stop() and start(), so the two presses overlap.
    const QFuture<Expected<void, QString>> second = transcriber.start();
    EXPECT_FALSE(first.isFinished()) << "the first press is still finishing";
    // Either outcome is fine: still loading, or already started. isFinished() is asked first
    // because result() would block on a pending future.
    ASSERT_TRUE(!second.isFinished() || second.result().hasValue())
        << (second.isFinished() ? second.result().error().toStdString() : std::string());
    EXPECT_TRUE(transcriber.isCapturing());
    speak("open the red door");
    // stop() may come before the second start() has finished; its future must still give that
    // press's words.
    const QString secondText = await(transcriber.stop());
    const Expected<void, QString> secondStarted = await(second);
    ASSERT_TRUE(secondStarted.hasValue()) << secondStarted.error().toStdString();
    EXPECT_EQ(await(first), u"hello world"_s);
    EXPECT_EQ(secondText, u"open the red door"_s);
}

// The sound server goes away after the microphone was last found: the first press says what the user can act on,
// not the capture's technical failure.
TEST_F(VoiceCommandTranscriberOnPulse, TheFirstPressAfterTheMicrophoneWentAwaySaysMicrophoneAccessIsNotAllowed)
{
    PermissionManager permissions(
        PermissionProbes { &PulsePermissionProbes::microphone, &PulsePermissionProbes::screenRecording,
            [] { return PermissionManager::Status::denied; } },
        Clock::system());
    // The refresh runs once, when the lambda is created, and the polling then looks at that one
    // future.
    ASSERT_TRUE(testsupport::waitUntil([f = permissions.refreshMicrophoneStatus()] { return f.isFinished(); }, 30s));
    ASSERT_EQ(permissions.microphoneStatus(), PermissionManager::Status::granted);
    VoiceCommandTranscriber transcriber(
        m_recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); }, u"en-US"_s);
    ASSERT_TRUE(await(transcriber.prepare()).hasValue());
    QTemporaryDir notes;
    VoiceCommandCompletion completion { inertCompletion([&notes] { return notes.path(); }) };
    // Reads the stored status without probing. As the continuation of a refresh below, it runs
    // after the probe and so sees the new status.
    const auto granted
        = [&permissions] { return permissions.microphoneStatus() == PermissionManager::Status::granted; };
    VoiceCommandManager manager(transcriber, completion,
        VoiceCommandManager::Services {
            .microphoneGranted = granted,
            .refreshMicrophone
            = [&permissions, granted] { return permissions.refreshMicrophoneStatus().then(granted); },
            .isApplicationActive = [] { return false; },
            .askEditorSelection = [](QObject*, std::function<void(const QString&)>) { return false; },
            .otherSelection = [] { return QtFuture::makeReadyFuture(std::optional<QString>()); },
            .insertText = [](const QString&) { return false; },
        });
    QSignalSpy failures(&manager, &VoiceCommandManager::failed);

    // The model is already prepared and the stored status still says granted, so the missing
    // server is what this press runs into.
    m_daemon.stop();
    manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return failures.count() == 1; }, 30s));
    EXPECT_EQ(failures.at(0).at(0).toString(), u"Microphone access is not allowed."_s);
    EXPECT_FALSE(manager.isActive());
    EXPECT_FALSE(transcriber.isCapturing());
    // The key-up after a failed press must not report a second failure; the events are drained
    // first so that a late signal would be counted.
    manager.deactivate();
    testsupport::drainEvents();
    EXPECT_EQ(failures.count(), 1);
}

} // namespace

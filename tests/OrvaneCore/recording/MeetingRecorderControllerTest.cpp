#include "recording/MeetingRecorderController.h"

#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>

#include "FakeSpeechRecognizer.h"
#include "FileSizeLimit.h"
#include "KilledRecording.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "MeetingCaptureFakes.h"
#include "NoVoices.h"
#include "ScriptedDiarizer.h"
#include "Wait.h"
#include "WavFile.h"
#include "audio/AudioInputStreamer.h"
#include "audio/MeetingAppDetector.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/DataFolder.h"
#include "base/LogStore.h"
#include "live/MergeEngine.h"
#include "live/TimelineManager.h"
#include "meetingaudio/OpusFileReader.h"
#include "meetings/MeetingStore.h"
#include "recording/DualAudioEngine.h"
#include "recording/MixedWAVRecorder.h"
#include "recording/RecordingRecovery.h"
#include "recording/TranscriptJournal.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RefinementError.h"
#include "refinement/RefinementProgress.h"
#include "voiceid/VoiceMatcher.h"

using testsupport::drainEvents;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace
{

using Status = PermissionManager::Status;

// One input device whose presence the test sets; when present, its capture yields what the test feeds.
class TestMicrophone final : public AudioInputStreamer
{
public:
    static AudioDevice device() { return { 9, QStringLiteral("Test Microphone"), QStringLiteral("test-mic"), 1 }; }

    Expected<AudioBufferStream*, AudioInputStreamerError> start(double) override
    {
        stop();
        m_stream = new AudioBufferStream(this);
        return m_stream.data();
    }
    void stop() override
    {
        if (m_stream)
            m_stream->finish();
        m_stream.clear();
    }
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice& device) override
    {
        m_currentDevice = device;
        return {};
    }
    QList<AudioDevice> listInputDevices() override
    {
        return present ? QList<AudioDevice> { device() } : QList<AudioDevice> {};
    }
    std::optional<AudioDevice> defaultInputDevice() override
    {
        return present ? std::optional(device()) : std::nullopt;
    }

    /// One second of a quiet tone into the running capture.
    void feedSecond()
    {
        ASSERT_TRUE(m_stream);
        QList<float> samples(16000);
        for (qsizetype i = 0; i < samples.size(); ++i)
            samples[i] = 0.2f * float(std::sin(double(i) * 0.1));
        m_stream->yield(AudioBuffer(AudioFormat {}, samples));
    }

    bool present = true;

private:
    QPointer<AudioBufferStream> m_stream;
};

class Processes final : public ProcessLister
{
public:
    QList<RunningProcess> runningProcesses() const override
    {
        std::lock_guard lock(m_mutex);
        return m_processes;
    }
    void set(QList<RunningProcess> processes)
    {
        std::lock_guard lock(m_mutex);
        m_processes = std::move(processes);
    }

private:
    mutable std::mutex m_mutex;
    QList<RunningProcess> m_processes;
};

// One text of lines, so that a failed comparison prints readably.
std::string lines(const QStringList& texts)
{
    return texts.join(u'\n').toStdString();
}

ASRSegment closingWords()
{
    return ASRSegment { StreamType::Mic, QStringLiteral("closing words"), 0.1, 0.9, true,
        { WordTiming { QStringLiteral(" closing"), 0.1, 0.5 }, WordTiming { QStringLiteral(" words"), 0.5, 0.9 } } };
}

// The permission manager's clock. Its probes here answer at once, so its bound on a probe is put far beyond any
// test: a pool thread that starts late (a loaded machine, a sanitizer) is then never counted as a denial.
class PatientClock final : public Clock
{
public:
    QDateTime now() const override { return m_base.now(); }
    double monotonicSeconds() const override { return m_base.monotonicSeconds(); }
    std::chrono::milliseconds timerInterval(std::chrono::milliseconds specified) const override
    {
        return specified * 1000;
    }

private:
    ManualClock m_base;
};

// The controller on the real dual audio engine (no live pipelines), a scripted microphone, the real meeting
// store, merge engine, permission manager, detector and progress, the real compressor, and a clock whose timers
// run a hundred times faster (the permission manager's excepted). The controller is given all of them; the log
// and the progress are also installed, for the engine and the refiner, which reach them as shared services.
class MeetingRecorderControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().clear();
        clock.setTimerSpeedUp(100);
        installedLog.emplace(log);
        installedProgress.emplace(progress);
        store = std::make_unique<MeetingStore>(clock, dataFolder);
        merge = std::make_unique<MergeEngine>(clock, voices);
        makePermissions(true);
        detector = std::make_unique<MeetingAppDetector>(processes, detectorStreams, clock);
        engine = std::make_unique<DualAudioEngine>(
            mic, engineStreams, applications, timeline, nullptr, std::nullopt, clock);
        makeController();
        QObject::connect(&progress, &RefinementProgress::stateChanged, [this] {
            states.append(progress.state().kind() == RefinementProgress::State::Kind::Idle ? QStringLiteral("idle")
                                                                                           : progress.statusText());
            const bool listed = !store->meetings().isEmpty();
            busy.append(listed && store->isBusy(store->meetings().first().folderURL));
        });
    }

    void TearDown() override
    {
        // The refinement's work on the pool uses the recogniser and diarizer script: let it end first.
        drainEvents();
        const QList<SavedMeeting> meetings = store->meetings(); // a refresh replaces the list
        for (const SavedMeeting& meeting : meetings)
            EXPECT_TRUE(waitUntil([&] { return !store->isBusy(meeting.folderURL); }, 60s));
        controller.reset();
    }

    /// A controller on the fixture's services and fakes.
    void makeController()
    {
        controller = std::make_unique<MeetingRecorderController>(MeetingRecorderController::Services {
            .engine = *engine,
            .mergeEngine = *merge,
            .meetings = *store,
            .permissions = *permissions,
            .meetingApps = *detector,
            .refinement = progress,
            .log = log,
            .clock = clock,
            .refiner = PostRecordingRefiner::Services { recognizer,
                [this] { return std::unique_ptr<OfflineSpeakerDiarizer>(new ScriptedDiarizer(script)); } },
            .choices = [this] { return choices; },
        });
    }

    /// A new permission manager; `probe` asks it once (else the status stays unknown).
    void makePermissions(bool probe)
    {
        permissions = std::make_unique<PermissionManager>(
            PermissionProbes { [this] { return micPermission.load(); }, [this] { return screenPermission.load(); },
                [] { return Status::granted; } },
            permissionClock);
        if (probe) {
            const QFuture<void> probed = permissions->refreshMicrophoneStatus();
            ASSERT_TRUE(waitUntil([&] { return probed.isFinished(); }));
            const QFuture<void> capture = permissions->refreshScreenRecordingStatus();
            ASSERT_TRUE(waitUntil([&] { return capture.isFinished(); }));
        }
    }

    void start()
    {
        const QFuture<void> started = controller->startRecording();
        ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }, 30s));
        ASSERT_TRUE(controller->isRecording()) << qPrintable(controller->errorMessageText());
    }

    std::optional<RecordingMetadata> stop()
    {
        const QFuture<std::optional<RecordingMetadata>> stopped = controller->stopRecording();
        EXPECT_TRUE(waitUntil([&] { return stopped.isFinished(); }, 30s));
        return stopped.resultCount() ? stopped.result() : std::nullopt;
    }

    /// Records "closing words" and stops; its refinement finds one speaker saying "hello world".
    void recordOneMeetingRefinedToHelloWorld()
    {
        script.turns = { diarizer::SpeakerSegment { "S1", 0.0f, 1.0f, {} } };
        recognizer.fileResults = { SpeechResult { QStringLiteral("hello world"), 0.2, 0.9, true,
            { WordTiming { QStringLiteral(" hello"), 0.2, 0.5 },
                WordTiming { QStringLiteral(" world"), 0.5, 0.9 } } } };
        start();
        mic.feedSecond();
        merge->addASR(closingWords());
        ASSERT_TRUE(stop());
    }

    /// Waits for the progress to have passed through `count` states and for the meeting to be free again.
    void waitForRefinement(qsizetype count)
    {
        EXPECT_TRUE(waitUntil([&] { return states.size() >= count; }, 60s)) << qPrintable(states.join(u'\n'));
        ASSERT_EQ(store->meetings().size(), 1);
        EXPECT_TRUE(waitUntil([&] { return !store->isBusy(meeting().folderURL); }, 60s));
    }

    SavedMeeting meeting() const { return store->meetings().value(0); }

    QStringList transcriptTexts() const
    {
        QStringList texts;
        for (const TranscriptEntry& entry : store->loadTranscript(meeting()).value_or(QList<TranscriptEntry> {}))
            texts.append(entry.speaker + u": " + entry.text);
        return texts;
    }

    QStringList meetingFiles() const { return QDir(meeting().folderPath()).entryList(QDir::Files, QDir::Name); }

    qsizetype inAppLines(const QString& fragment)
    {
        drainEvents();
        qsizetype count = 0;
        for (const LogStore::Entry& entry : log.entries())
            count += entry.message.contains(fragment) ? 1 : 0;
        return count;
    }

    LogCapture captured { { QStringLiteral("orvane.MeetingRecorder"), QStringLiteral("orvane.MeetingStore") } };
    ManualClock clock;
    PatientClock permissionClock;
    LogStore log;
    std::optional<LogStore::Installer> installedLog;
    RefinementProgress progress;
    std::optional<RefinementProgress::Installer> installedProgress;
    DataFolder dataFolder;
    std::unique_ptr<MeetingStore> store;
    NoVoices voices;
    std::unique_ptr<MergeEngine> merge;
    std::atomic<Status> micPermission { Status::granted };
    std::atomic<Status> screenPermission { Status::granted };
    std::unique_ptr<PermissionManager> permissions;
    Processes processes;
    ScriptedPlaybackStreams detectorStreams;
    std::unique_ptr<MeetingAppDetector> detector;
    TestMicrophone mic;
    ScriptedPlaybackStreams engineStreams;
    FixedMeetingApplications applications;
    TimelineManager timeline { clock };
    std::unique_ptr<DualAudioEngine> engine;
    FakeRecognizer recognizer;
    DiarizerScript script;
    MeetingRecorderController::RecordingChoices choices; // what the settings hold at each start
    std::unique_ptr<MeetingRecorderController> controller;
    QStringList states; // the progress's texts as they were set ("idle" for idle)
    QList<bool> busy; // whether the meeting was marked busy at each of them
};

struct FormatCase
{
    double seconds;
    const char* text;
};

class FormattedDurationTest : public testing::TestWithParam<FormatCase>
{ };

struct PermissionCase
{
    const char* name;
    bool probe; // without a probe the statuses are still unknown
    Status status;
    Status screen; // the capture's: missing too when no sound server answers
    const char* caseName;
    const char* text;
};

constexpr const char* kNoServer
    = "Microphone access is required. No sound server is running: start PulseAudio or PipeWire.";

class MeetingRecorderPermissionTest : public MeetingRecorderControllerTest,
                                      public testing::WithParamInterface<PermissionCase>
{ };

} // namespace

TEST_P(FormattedDurationTest, WholeSecondsAsMinutesAndSeconds)
{
    EXPECT_EQ(MeetingRecorderController::formatDuration(GetParam().seconds), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Durations, FormattedDurationTest,
    testing::Values(FormatCase { 0, "00:00" }, FormatCase { 59.9, "00:59" }, FormatCase { 60, "01:00" },
        FormatCase { 3725, "62:05" }),
    [](const auto& info) { return "s" + std::to_string(int(info.param.seconds * 10)); });

// Without the microphone nothing starts: the merge engine keeps its list and the engine is not asked.
TEST_P(MeetingRecorderPermissionTest, StartIsRefusedWithThePermissionMessage)
{
    micPermission = GetParam().status;
    screenPermission = GetParam().screen;
    controller.reset(); // it holds the manager replaced here
    makePermissions(GetParam().probe);
    makeController();
    merge->addASR(closingWords());
    merge->flushUnattributed();

    const QFuture<void> started = controller->startRecording();
    EXPECT_TRUE(started.isFinished());
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(controller->preparationStatus(), std::nullopt);
    EXPECT_EQ(controller->errorMessage(), std::optional(QString::fromUtf8(GetParam().text)));
    EXPECT_EQ(merge->mergedSegments().size(), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("Starting DualAudioEngine")), 0);
    EXPECT_EQ(inAppLines(QStringLiteral("Cannot start recording: microphone not authorized (status: ")
                  + QString::fromLatin1(GetParam().caseName) + u')'),
        1);
}

INSTANTIATE_TEST_SUITE_P(Statuses, MeetingRecorderPermissionTest,
    testing::Values(PermissionCase { "NeverProbed", false, Status::granted, Status::granted, "unknown", kNoServer },
        PermissionCase { "NoSoundServer", true, Status::denied, Status::denied, "denied", kNoServer },
        PermissionCase { "NoInputDevice", true, Status::denied, Status::granted, "denied",
            "Microphone access is required. The sound server has no input device: connect or turn on a "
            "microphone." }),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's own text, without a prefix; the next request clears it as it begins.
TEST_F(MeetingRecorderControllerTest, EngineFailureShowsItsDescriptionUntilTheNextStart)
{
    mic.present = false;
    const QFuture<void> failed = controller->startRecording();
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); }, 30s));
    EXPECT_FALSE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(controller->preparationStatus(), std::nullopt);
    EXPECT_EQ(controller->errorMessage(),
        std::optional(QStringLiteral(
            "No microphone available. Check that the sound server is running and has an input device.")));
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("None (mic only)"));

    mic.present = true;
    const QFuture<void> started = controller->startRecording();
    EXPECT_TRUE(controller->isStarting());
    EXPECT_EQ(controller->preparationStatus(), std::optional(QStringLiteral("Starting\u2026")));
    EXPECT_EQ(controller->errorMessage(), std::nullopt);
    EXPECT_FALSE(controller->hasError());
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }, 30s));
    EXPECT_TRUE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_TRUE(stop());
}

// Idle and Starting ignore a stop (it gives none); Starting and Recording ignore a start.
TEST_F(MeetingRecorderControllerTest, RequestsOutOfTurnChangeNothing)
{
    const QFuture<std::optional<RecordingMetadata>> idleStop = controller->stopRecording();
    ASSERT_TRUE(idleStop.isFinished());
    EXPECT_EQ(idleStop.result(), std::nullopt);

    const QFuture<void> starting = controller->startRecording();
    ASSERT_TRUE(controller->isStarting());
    EXPECT_TRUE(controller->startRecording().isFinished());
    const QFuture<std::optional<RecordingMetadata>> startingStop = controller->stopRecording();
    ASSERT_TRUE(startingStop.isFinished());
    EXPECT_EQ(startingStop.result(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return starting.isFinished(); }, 30s));
    EXPECT_TRUE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());

    EXPECT_TRUE(controller->startRecording().isFinished());
    EXPECT_TRUE(controller->isRecording());
    EXPECT_FALSE(controller->isStarting());
    EXPECT_EQ(inAppLines(QStringLiteral("Recording start requested")), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("Starting DualAudioEngine")), 1);
    EXPECT_TRUE(stop());
}

// The choices are asked at each start: a mode or a threshold changed between two recordings is the next one's,
// in the log and in the merge engine.
TEST_F(MeetingRecorderControllerTest, EachStartTakesTheChoicesAsTheyAreThen)
{
    choices.mode = DiarizationMode::Streaming;
    choices.embeddingMatchThreshold = 0.7f;
    start();
    EXPECT_EQ(merge->diarizationMode(), DiarizationMode::Streaming);
    EXPECT_EQ(merge->embeddingMatchThreshold(), 0.7f);
    EXPECT_TRUE(stop());
    ASSERT_TRUE(waitUntil([&] { return !controller->isStopping(); }));
    choices.mode = DiarizationMode::Windowed;
    choices.embeddingMatchThreshold = 0.55f;
    start();
    EXPECT_EQ(merge->diarizationMode(), DiarizationMode::Windowed);
    EXPECT_EQ(merge->embeddingMatchThreshold(), 0.55f);
    EXPECT_TRUE(stop());
    EXPECT_EQ(inAppLines(QStringLiteral("diarization mode: streaming")), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("diarization mode: windowed")), 1);
}

// While a stop is still stopping the engine, settling and saving, a start is ignored (it would reset the merge
// engine under the save), and a second stop (a quit, say) waits for the same save. Once the stop has returned, a
// start goes ahead.
TEST_F(MeetingRecorderControllerTest, StartWhileStoppingIsIgnoredAndASecondStopWaitsForTheSave)
{
    start();
    QSignalSpy stoppingChanged(controller.get(), &MeetingRecorderController::isStoppingChanged);
    const QFuture<std::optional<RecordingMetadata>> stopping = controller->stopRecording();
    EXPECT_FALSE(controller->isRecording());
    EXPECT_TRUE(controller->isStopping());
    EXPECT_FALSE(stopping.isFinished());

    EXPECT_TRUE(controller->startRecording().isFinished());
    EXPECT_FALSE(controller->isStarting());
    const QFuture<std::optional<RecordingMetadata>> secondStop = controller->stopRecording();
    EXPECT_FALSE(secondStop.isFinished());

    ASSERT_TRUE(waitUntil([&] { return stopping.isFinished(); }, 30s));
    ASSERT_EQ(stopping.resultCount(), 1);
    ASSERT_TRUE(stopping.result());
    ASSERT_TRUE(secondStop.isFinished());
    ASSERT_EQ(secondStop.resultCount(), 1);
    ASSERT_TRUE(secondStop.result());
    EXPECT_EQ(secondStop.result()->id, stopping.result()->id);
    // The stop ends once the saved meeting's refinement is under way, so that nothing waiting sees a gap.
    ASSERT_TRUE(waitUntil([&] { return !controller->isStopping(); }));
    EXPECT_EQ(stoppingChanged.size(), 2);
    EXPECT_EQ(inAppLines(QStringLiteral("Recording start requested")), 1);

    start();
    EXPECT_TRUE(stop());
}

// A microphone-only recording: the engine is started with meeting audio (an application may start later) and
// none comes, the duration follows the clock, the sidecar lies beside the mixed recording and the meeting folder
// holds its recordings and transcript.
TEST_F(MeetingRecorderControllerTest, MicOnlyRecordingIsSavedWithItsMetadata)
{
    start();
    const QDateTime startedAt = clock.now();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("None (mic only)"));
    EXPECT_EQ(inAppLines(QStringLiteral("Starting DualAudioEngine (mic: true, meeting: true")), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("Detected apps: None (mic only), diarization mode: windowed")), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("[TIMING] Total recording start: ")), 1);
    mic.feedSecond();
    clock.advance(61500ms);
    ASSERT_TRUE(waitUntil([&] { return controller->recordingDuration() == 61.5; }));
    EXPECT_EQ(controller->formattedDuration(), QStringLiteral("01:01"));

    const std::optional<RecordingMetadata> metadata = stop();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->detectedApps, QStringList { QStringLiteral("None (mic only)") });
    EXPECT_EQ(metadata->startDate, startedAt);
    EXPECT_EQ(metadata->endDate, clock.now());
    EXPECT_EQ(metadata->durationSeconds, 61.5);
    EXPECT_EQ(metadata->segmentCount, 0);
    EXPECT_EQ(metadata->speakerCount, 0);
    EXPECT_EQ(controller->recordingDuration(), 61.5); // kept after the stop
    ASSERT_TRUE(metadata->wavFileURL);

    QFile sidecar(metadata->sidecarPath());
    ASSERT_TRUE(sidecar.open(QIODevice::ReadOnly)) << qPrintable(sidecar.fileName());
    const QJsonObject json = QJsonDocument::fromJson(sidecar.readAll()).object();
    EXPECT_EQ(json.value(u"detectedApps").toArray(), QJsonArray { QStringLiteral("None (mic only)") });
    EXPECT_EQ(json.value(u"id").toString(), metadata->id.toString(QUuid::WithoutBraces).toUpper());

    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_EQ(meetingFiles(), (QStringList { QStringLiteral("local.wav"), QStringLiteral("recording.wav") }));
    EXPECT_FALSE(QFile::exists(metadata->wavFileURL->toLocalFile())); // moved into the meeting
    EXPECT_EQ(captured.matching(QStringLiteral("Meeting saved to ")),
        QStringList { QStringLiteral("Meeting saved to ") + meeting().id });
}

// A meeting application that starts during the recording (the call joined after Record) joins the recording's
// list and its metadata; one that quits stays in it.
TEST_F(MeetingRecorderControllerTest, AnApplicationStartedDuringTheRecordingJoinsItsList)
{
    start();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("None (mic only)"));
    processes.set({ { 12, QStringLiteral("zoom") } });
    detector->scanProcesses();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("Zoom"));
    processes.set({ { 11, QStringLiteral("teams-for-linux") } });
    detector->scanProcesses();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("Zoom, Microsoft Teams"));

    const std::optional<RecordingMetadata> metadata = stop();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->detectedApps, (QStringList { QStringLiteral("Zoom"), QStringLiteral("Microsoft Teams") }));
    // Idle again: an application starting now changes nothing.
    processes.set({ { 13, QStringLiteral("slack") } });
    detector->scanProcesses();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("Zoom, Microsoft Teams"));
}

// The names of the running meeting applications, joined for the view and split again for the metadata; the
// engine's warning about the meeting audio reaches the banner through the controller.
TEST_F(MeetingRecorderControllerTest, DetectedApplicationsAreJoinedAndSplit)
{
    processes.set({ { 11, QStringLiteral("teams-for-linux") }, { 12, QStringLiteral("zoom") } });
    detector->scanProcesses();
    QSignalSpy warnings(controller.get(), &MeetingRecorderController::meetingAudioWarningChanged);
    start();
    EXPECT_EQ(controller->detectedMeetingApps(), QStringLiteral("Zoom, Microsoft Teams"));
    EXPECT_EQ(inAppLines(QStringLiteral("Starting DualAudioEngine (mic: true, meeting: true")), 1);
    // The engine itself finds no application to record.
    EXPECT_EQ(controller->meetingAudioWarning(),
        QStringLiteral("No meeting audio found: only the microphone is recorded until a meeting app plays sound"));
    EXPECT_FALSE(warnings.isEmpty());

    const std::optional<RecordingMetadata> metadata = stop();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->detectedApps, (QStringList { QStringLiteral("Zoom"), QStringLiteral("Microsoft Teams") }));
}

// The flush at the stop attributes what was still waiting; the saved transcript and the counts include it.
TEST_F(MeetingRecorderControllerTest, SavedTranscriptHoldsWhatTheFinalFlushAttributed)
{
    start();
    mic.feedSecond();
    merge->addASR(closingWords()); // no speaker turn: only the flush labels it
    const std::optional<RecordingMetadata> metadata = stop();
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->segmentCount, 1);
    EXPECT_EQ(metadata->speakerCount, 1);
    ASSERT_EQ(controller->mergedSegments().size(), 1);
    EXPECT_EQ(controller->mergedSegments().first().speaker, QStringLiteral("Speaker-?"));
    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_EQ(transcriptTexts(), QStringList { QStringLiteral("Speaker-?: closing words") });
}

// A full refinement: every state in order, the meeting busy until compression has run, the refined transcript
// written and shown, and the recordings compressed.
TEST_F(MeetingRecorderControllerTest, RefinementReplacesTheTranscriptAndCompresses)
{
    ASSERT_NO_FATAL_FAILURE(recordOneMeetingRefinedToHelloWorld());
    waitForRefinement(7);

    EXPECT_EQ(lines(states),
        lines({ QStringLiteral("Preparing refinement models..."), QStringLiteral("Diarizing Local audio (1/1)..."),
            QStringLiteral("Transcribing Local audio (1/1)..."), QStringLiteral("Building refined transcript..."),
            QStringLiteral("Compressing audio to Opus..."), QStringLiteral("Refinement complete: 1 segments (was 1)"),
            QStringLiteral("idle") }));
    EXPECT_EQ(busy, (QList<bool> { true, true, true, true, true, false, false }));
    ASSERT_EQ(controller->mergedSegments().size(), 1);
    EXPECT_EQ(controller->mergedSegments().first().text, QStringLiteral("hello world"));
    ASSERT_EQ(transcriptTexts().size(), 1);
    EXPECT_TRUE(transcriptTexts().first().endsWith(QStringLiteral(": hello world")));
    EXPECT_EQ(captured.matching(QStringLiteral("Updated transcript with")).size(), 1);
    EXPECT_TRUE(meetingFiles().contains(QStringLiteral("local.opus")));
    EXPECT_FALSE(meetingFiles().contains(QStringLiteral("local.wav")));
}

// A refinement that ends while the next recording runs leaves that recording's live list alone, and counts the
// live segments of the meeting it refined.
TEST_F(MeetingRecorderControllerTest, ARefinementEndingDuringTheNextRecordingLeavesItsLiveList)
{
    std::promise<void> release;
    bool released = false;
    const auto releaseOnce = [&] {
        if (!std::exchange(released, true))
            release.set_value();
    };
    const auto releaseAtExit = qScopeGuard(releaseOnce);
    script.held = release.get_future().share();
    ASSERT_NO_FATAL_FAILURE(recordOneMeetingRefinedToHelloWorld());
    ASSERT_TRUE(waitUntil([&] { return states.contains(QStringLiteral("Diarizing Local audio (1/1)...")); }, 30s))
        << qPrintable(states.join(u'\n'));

    start();
    ASSERT_TRUE(waitUntil([&] { return controller->mergedSegments().isEmpty(); }));
    releaseOnce();
    ASSERT_TRUE(waitUntil([&] { return !states.filter(QStringLiteral("Refinement complete")).isEmpty(); }, 60s))
        << qPrintable(states.join(u'\n'));
    drainEvents();
    EXPECT_EQ(lines(states.filter(QStringLiteral("Refinement complete"))),
        lines({ QStringLiteral("Refinement complete: 1 segments (was 1)") }));
    EXPECT_TRUE(controller->isRecording());
    EXPECT_TRUE(controller->mergedSegments().isEmpty());
    EXPECT_EQ(captured.matching(QStringLiteral("Updated transcript with")).size(), 1);
    EXPECT_TRUE(stop());
}

// A failed refinement is shown as failed after the compression too, never as "complete: 0 segments (was 0)",
// and is cleared 10 s later; the audio is compressed all the same and the meeting freed.
TEST_F(MeetingRecorderControllerTest, FailedRefinementEndsAsFailed)
{
    script.prepareFailure = QStringLiteral("the models are missing");
    const QString failed = QStringLiteral("Refinement failed: ")
        + RefinementError::models(QStringLiteral("the models are missing")).description();
    start();
    mic.feedSecond();
    merge->addASR(closingWords());
    ASSERT_TRUE(stop());
    waitForRefinement(5);

    EXPECT_EQ(lines(states),
        lines({ QStringLiteral("Preparing refinement models..."), failed,
            QStringLiteral("Compressing audio to Opus..."), failed, QStringLiteral("idle") }));
    EXPECT_EQ(busy, (QList<bool> { true, true, true, false, false }));
    EXPECT_EQ(captured.matching(QStringLiteral("Post-recording refinement failed: ")).size(), 1);
    EXPECT_EQ(transcriptTexts(), QStringList { QStringLiteral("Speaker-?: closing words") });
    EXPECT_TRUE(meetingFiles().contains(QStringLiteral("local.opus")));
}

// When the refiner gives the live list back unchanged, the transcript files stay as saved; the progress still
// ends complete with the counts.
TEST_F(MeetingRecorderControllerTest, LiveListGivenBackLeavesTheTranscriptFiles)
{
    script.turns = { diarizer::SpeakerSegment { "S1", 0.0f, 1.0f, {} } }; // no offline words: nothing better
    start();
    mic.feedSecond();
    merge->addASR(closingWords());
    ASSERT_TRUE(stop());
    const QList<TranscriptEntry> saved = store->loadTranscript(meeting()).value_or(QList<TranscriptEntry> {});
    waitForRefinement(7);

    EXPECT_EQ(lines(states),
        lines({ QStringLiteral("Preparing refinement models..."), QStringLiteral("Diarizing Local audio (1/1)..."),
            QStringLiteral("Transcribing Local audio (1/1)..."), QStringLiteral("idle"),
            QStringLiteral("Compressing audio to Opus..."), QStringLiteral("Refinement complete: 1 segments (was 1)"),
            QStringLiteral("idle") }));
    EXPECT_TRUE(captured.matching(QStringLiteral("Updated transcript with")).isEmpty());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(store->loadTranscript(meeting()), std::optional(saved)); // identities included
    EXPECT_TRUE(meetingFiles().contains(QStringLiteral("local.opus")));
}

// A meeting folder without "local.wav" and "remote.wav" is neither refined nor compressed.
TEST_F(MeetingRecorderControllerTest, NoPerStreamRecordingSkipsRefinement)
{
    start();
    mic.feedSecond();
    // The microphone's own recording goes while it is written: only the mixed one reaches the meeting.
    const QStringList locals
        = QDir(MixedWAVRecorder::recordingsDirectory()).entryList({ QStringLiteral("local_*.wav") }, QDir::Files);
    ASSERT_EQ(locals.size(), 1);
    ASSERT_TRUE(QFile::remove(QDir(MixedWAVRecorder::recordingsDirectory()).filePath(locals.first())));
    ASSERT_TRUE(stop());
    ASSERT_TRUE(waitUntil([&] {
        return !captured.matching(QStringLiteral("No per-stream WAVs found; skipping post-recording refinement"))
                    .isEmpty();
    }));
    drainEvents();

    EXPECT_TRUE(states.isEmpty()) << qPrintable(states.join(u'\n'));
    EXPECT_EQ(meetingFiles(), QStringList { QStringLiteral("recording.wav") });
    EXPECT_FALSE(store->isBusy(meeting().folderURL));
}

// A full disk while recording: the recording stops at once and says so, and what its files hold is saved as the
// meeting: each recorder stopped at its first failed write and kept a valid file of what it had written.
TEST_F(MeetingRecorderControllerTest, AFullDiskStopsTheRecordingAndSavesWhatWasWritten)
{
    // Read as the save lists the meeting, before the refinement compresses the recordings.
    QObject context;
    std::optional<testsupport::WavFile> mixed, local;
    QObject::connect(store.get(), &MeetingStore::meetingsChanged, &context, [&] {
        if (store->meetings().size() != 1 || mixed)
            return;
        const QDir folder(meeting().folderPath());
        mixed = testsupport::readWav(folder.filePath(QStringLiteral("recording.wav")));
        local = testsupport::readWav(folder.filePath(QStringLiteral("local.wav")));
    });
    start();
    mic.feedSecond();
    // Once the recorders have that second, the mixer writes it alone at the next delivery.
    std::atomic<bool> handed { false };
    QMetaObject::invokeMethod(&engine->mixedRecorder(), [&handed] { handed = true; });
    ASSERT_TRUE(waitUntil([&] { return handed.load(); }));
    clock.advance(2s);
    {
        // Room for half a second more in each file: the next second fails part-way through.
        const testsupport::FileSizeLimit full(WAVFileWriter::kHeaderBytes + 3 * kStreamSampleRate);
        ASSERT_TRUE(full.active());
        for (int second = 0; second < 3; ++second)
            mic.feedSecond();
        ASSERT_TRUE(waitUntil([&] { return controller->hasError(); }));
        EXPECT_FALSE(controller->isRecording());
        EXPECT_EQ(controller->errorMessage(), std::optional(MeetingRecorderController::writeFailedMessage()));
        ASSERT_TRUE(waitUntil([&] { return store->meetings().size() == 1; }, 30s));
    }
    ASSERT_TRUE(mixed && local);
    EXPECT_EQ(mixed->samples.size(), size_t(kStreamSampleRate));
    EXPECT_EQ(local->samples.size(), size_t(kStreamSampleRate));
    EXPECT_EQ(inAppLines(QStringLiteral("Recording could not be written: ")), 1);
    EXPECT_EQ(inAppLines(QStringLiteral("Recording stopped: its audio could not be written: ")), 1);
    EXPECT_EQ(controller->errorMessage(), std::optional(MeetingRecorderController::writeFailedMessage()));
}

// A meeting that cannot be saved is not listed; its recordings stay whole where they were written, and the user
// is told where.
TEST_F(MeetingRecorderControllerTest, AFailedSaveKeepsTheRecordingsAndSaysWhere)
{
    start();
    mic.feedSecond();
    merge->addASR(ASRSegment { StreamType::Mic, QString(60000, u'a'), 0.1, 0.9, true, {} });
    {
        // Room for the recordings, not for a transcript this long.
        const testsupport::FileSizeLimit full(50000);
        ASSERT_TRUE(full.active());
        ASSERT_TRUE(stop());
    }

    const QString folder = MixedWAVRecorder::recordingsDirectory();
    ASSERT_TRUE(controller->errorMessage());
    // Why first, then where the recordings are: a long folder name cannot push the reason out of sight.
    const QString& message = *controller->errorMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("The meeting could not be saved: "))) << qPrintable(message);
    EXPECT_GT(message.indexOf(QStringLiteral("transcript.json")), 0) << qPrintable(message);
    EXPECT_GT(message.indexOf(folder), message.indexOf(QStringLiteral("transcript.json"))) << qPrintable(message);
    EXPECT_TRUE(store->meetings().isEmpty());
    EXPECT_TRUE(QDir(store->rootFolder()).isEmpty());
    const QStringList kept = QDir(folder).entryList({ QStringLiteral("*.wav") }, QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), 2) << qPrintable(kept.join(u' '));
    for (const QString& name : kept) {
        const auto wav = testsupport::readWav(QDir(folder).filePath(name));
        ASSERT_TRUE(wav) << qPrintable(name);
        EXPECT_EQ(wav->samples.size(), size_t(kStreamSampleRate)) << qPrintable(name);
    }
    drainEvents();
    EXPECT_TRUE(states.isEmpty()) << qPrintable(states.join(u'\n'));
}

// The final rows reach the journal beside the recording as they are published, the flush's too; a saved meeting
// takes its journal away.
TEST_F(MeetingRecorderControllerTest, JournalKeepsTheLiveTranscriptUntilTheSave)
{
    start();
    const QDir recordings(MixedWAVRecorder::recordingsDirectory());
    const QStringList journals = recordings.entryList({ QStringLiteral("transcript_*.jsonl") }, QDir::Files);
    ASSERT_EQ(journals.size(), 1);
    const QString journal = recordings.filePath(journals.first());
    mic.feedSecond();
    merge->add(
        TaggedSegment { QUuid::createUuid(), StreamType::Mic, QStringLiteral("Local-1"), 0, 1, {}, {}, true, {} });
    merge->addASR(closingWords());
    ASSERT_TRUE(waitUntil([&] { return TranscriptJournal::read(journal)->segments.size() == 1; }));
    EXPECT_EQ(TranscriptJournal::read(journal)->segments.first().text, QStringLiteral("closing words"));
    EXPECT_EQ(TranscriptJournal::read(journal)->files.local, engine->recordingFiles().local);

    ASSERT_TRUE(stop());
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_EQ(transcriptTexts(), QStringList { QStringLiteral("Local-1: closing words") });
}

// At launch, a recording that was killed becomes a meeting that is refined and compressed as a saved one is, from
// the transcript its journal kept; the live transcript the controller shows is not touched, and the meeting plays.
TEST_F(MeetingRecorderControllerTest, RecoveryAtLaunchRefinesAKilledRecording)
{
    script.turns = { diarizer::SpeakerSegment { "S1", 0.0f, 3.0f, {} } };
    recognizer.fileResults = { SpeechResult { QStringLiteral("hello world"), 0.2, 0.9, true,
        { WordTiming { QStringLiteral(" hello"), 0.2, 0.5 }, WordTiming { QStringLiteral(" world"), 0.5, 0.9 } } } };
    const testsupport::KilledRecording killed = testsupport::recordUntilKilled(2, QStringLiteral("mic"));
    ASSERT_EQ(killed.segments, 2);

    RecordingRecovery::runAtLaunch(*store, *controller);
    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_TRUE(meeting().id.startsWith(QStringLiteral("Recovered recording ")));
    const qsizetype journalled = store->loadTranscript(meeting()).value_or(QList<TranscriptEntry> {}).size();
    ASSERT_GE(journalled, killed.segments);
    waitForRefinement(7);

    EXPECT_EQ(states.mid(4, 2),
        (QStringList { QStringLiteral("Compressing audio to Opus..."),
            QStringLiteral("Refinement complete: 1 segments (was %1)").arg(journalled) }));
    EXPECT_EQ(busy, (QList<bool> { true, true, true, true, true, false, false }));
    EXPECT_TRUE(controller->mergedSegments().isEmpty());
    ASSERT_EQ(transcriptTexts().size(), 1);
    EXPECT_TRUE(transcriptTexts().first().endsWith(QStringLiteral(": hello world")));
    EXPECT_EQ(meetingFiles(),
        (QStringList { QStringLiteral("local.opus"), QStringLiteral("recording.opus"),
            QStringLiteral("transcript.json"), QStringLiteral("transcript.txt"),
            QStringLiteral("word_timings.json") }));
    EXPECT_TRUE(OpusFileReader::open(meeting().recordingURL().toLocalFile()));
}

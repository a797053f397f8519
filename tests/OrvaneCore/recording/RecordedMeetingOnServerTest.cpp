/*
 * Takes MeetingRecorderController from start to compressed audio, once for each sound server in
 * kEveryServer, with two generated voices played to the speaker and the microphone feed. SetUp
 * builds the capture sources, detector, permissions, engine and recogniser and hands them on by
 * reference, so the fixture owns them and must outlast the controller's work. Capture, saving and
 * refinement finish asynchronously, so the test body waits for each with a fatal assertion before
 * using its result. The words found on each side show that the streams stayed apart, and WAV
 * lengths noted before compression are compared with the decoded Opus files.
 */
#include "recording/MeetingRecorderController.h"

#include <memory>
#include <optional>

#include <opus/opusfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "CaptureTestSupport.h"
#include "NoVoices.h"
#include "OfflineDiarizer.h"
#include "PocketSphinxRecognizer.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePlaybackStreamSource.h"
#include "Require.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "WavFile.h"
#include "audio/MeetingAppDetector.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/BackgroundPool.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/LogStore.h"
#include "live/MergeEngine.h"
#include "live/TimelineManager.h"
#include "meetings/MeetingStore.h"
#include "refinement/RefinementProgress.h"
#include "voiceid/VoiceMatcher.h"

using testsupport::SoundServer;
using testsupport::waitUntil;
using namespace std::chrono_literals;

namespace
{

// Samples per channel at 48 kHz that an Ogg Opus file decodes to, or -1.
qint64 opusLength(const QString& path)
{
    int error = 0;
    // op_open_file returns null on failure, and unique_ptr does not call op_free for a null
    // pointer.
    std::unique_ptr<OggOpusFile, decltype(&op_free)> file(
        op_open_file(QFile::encodeName(path).constData(), &error), &op_free);
    if (!file)
        return -1;
    // Room for 120 ms at 48 kHz, the longest Opus packet, in two channels: 5760 samples each. The
    // size passed to op_read_float counts floats over all channels, while its result counts
    // samples per channel, so the total needs no division.
    std::vector<float> buffer(5760 * 2);
    qint64 total = 0;
    // Zero marks the end and a negative value an error. Both end the loop, so an error midway
    // gives the length decoded so far, not -1.
    for (int read; (read = op_read_float(file.get(), buffer.data(), int(buffer.size()), nullptr)) > 0;)
        total += read;
    return total;
}

} // namespace

// The whole road of a meeting on a private sound server: recorded through the real capture engine (a meeting
// application's voice and the microphone's), stopped, saved as a meeting folder, refined offline with the real
// diarizer and recogniser, and compressed.
class RecordedMeetingTest : public SoundServerTest, public testing::WithParamInterface<Server>
{
protected:
    void SetUp() override
    {
        useServer(GetParam());
        // A fatal failure inside useServer only returns from that helper, so without this check
        // the set-up would go on without its server.
        if (HasFatalFailure())
            return;
        m_mic.emplace("mic-capture");
        m_source.emplace("meeting-capture");
        // The first star opens the optional, the second the OnOwnThread wrapper.
        m_detector = std::make_unique<MeetingAppDetector>(m_processes, **m_source, Clock::system());
        // All three probes answer granted, so the result does not depend on the permissions of the
        // machine running the test.
        m_permissions = std::make_unique<PermissionManager>(
            PermissionProbes { [] { return PermissionManager::Status::granted; },
                [] { return PermissionManager::Status::granted; }, [] { return PermissionManager::Status::granted; } },
            Clock::system());
        const QFuture<void> probed = m_permissions->refreshMicrophoneStatus();
        ASSERT_TRUE(waitUntil([&] { return probed.isFinished(); }));
        m_engine = std::make_unique<DualAudioEngine>(
            **m_mic, **m_source, *m_detector, m_timeline, nullptr, std::nullopt, Clock::system());
        PocketSphinxRecognizer::Options options;
        // The grammar admits one or more of three phrases. The first two are the very constants
        // the test later looks for in the transcript; no assertion looks for the third.
        options.grammar
            = QStringLiteral("#JSGF V1.0;\ngrammar talk;\npublic <talk> = ( %1 | %2 | turn on the light )+;\n")
                  .arg(kMeetingWords, kMicWords);
        m_recognizer = std::make_unique<PocketSphinxRecognizer>(options);
        m_controller = std::make_unique<MeetingRecorderController>(MeetingRecorderController::Services {
            .engine = *m_engine,
            .mergeEngine = m_merge,
            .meetings = m_store,
            .permissions = *m_permissions,
            .meetingApps = *m_detector,
            .refinement = m_progress,
            .log = m_log,
            .clock = Clock::system(),
            .refiner = PostRecordingRefiner::Services { *m_recognizer },
        });
        // Connected before any recording starts, so the list holds the refinement's states from
        // the first one on.
        QObject::connect(
            &m_progress, &RefinementProgress::stateChanged, [this] { m_states.append(m_progress.state().kind()); });
    }
    void TearDown() override
    {
        // The refinement and compression end on the pool before the services they use go.
        waitUntil([&] { return !m_progress.isActive() && backgroundPool().activeThreadCount() == 0; }, 60s);
        // Users go before what they refer to: the controller holds the engine, the engine holds
        // the detector and both sources, and the detector holds the meeting source.
        m_controller.reset();
        m_engine.reset();
        m_detector.reset();
        m_source.reset();
        m_mic.reset();
    }

    // Declaration order matters here, as members are destroyed in reverse: each installer goes
    // before the object it was given, m_store before m_dataFolder, and m_merge before m_voices.
    LogStore m_log;
    LogStore::Installer m_installedLog { m_log };
    RefinementProgress m_progress;
    RefinementProgress::Installer m_installedProgress { m_progress };
    DataFolder m_dataFolder;
    MeetingStore m_store { Clock::system(), m_dataFolder };
    NoVoices m_voices;
    MergeEngine m_merge { Clock::system(), m_voices };
    TimelineManager m_timeline { Clock::system() };
    // Optional because the streams can be built only once SetUp has chosen the server.
    std::optional<OnOwnThread<PulseAudioInputStreamer>> m_mic;
    std::optional<OnOwnThread<PulsePlaybackStreamSource>> m_source;
    OwnChildProcesses m_processes;
    std::unique_ptr<MeetingAppDetector> m_detector;
    std::unique_ptr<PermissionManager> m_permissions;
    std::unique_ptr<DualAudioEngine> m_engine;
    std::unique_ptr<PocketSphinxRecognizer> m_recognizer;
    std::unique_ptr<MeetingRecorderController> m_controller;
    QList<RefinementProgress::State::Kind> m_states;
};

INSTANTIATE_TEST_SUITE_P(
    Servers, RecordedMeetingTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

TEST_P(RecordedMeetingTest, IsRecordedSavedRefinedAndCompressed)
{
    ORVANE_REQUIRE(testspeech::espeakAvailable(), "espeak-ng and sox (scripts/setup installs them)");
    const FakeMeetingVoices voices;
    const std::vector<float>& meetingVoice = voices.meeting;
    const std::vector<float>& micVoice = voices.mic;
    ASSERT_FALSE(meetingVoice.empty());
    ASSERT_FALSE(micVoice.empty());
    // The directory is deleted when this object goes out of scope, so it has to outlive the player
    // started from it.
    QTemporaryDir bin;
    const QString zoom = playerNamed(bin, QStringLiteral("zoom"));

    // The meeting application runs (still silent) when the recording starts, so the recording takes it in. It plays
    // from its launch: its 3 s of silence cover finding it and starting the recording on a busy machine.
    auto meeting = daemon()->playWith(zoom, kSpeaker, withSilence(meetingVoice, 3.0, 0.5), 16000, 1);
    // Each poll runs a scan itself, so finding the application does not hang on the detector's own
    // timing.
    ASSERT_TRUE(waitUntil([&] {
        m_detector->scanProcesses();
        return !m_detector->activeMeetingBundleIDs().isEmpty();
    }));
    const QFuture<void> started = m_controller->startRecording();
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }, 30s));
    // A finished future does not yet mean a running recording, so the state is checked separately
    // and the controller's message printed if it failed.
    ASSERT_TRUE(m_controller->isRecording()) << qPrintable(m_controller->errorMessageText());
    EXPECT_EQ(m_controller->detectedMeetingApps(), u"Zoom");
    // The microphone's speaker answers after the meeting's.
    auto micPlayer = daemon()->play(kMicFeed, withSilence(micVoice, 4.5, 0.5), 16000, 1);
    // Stopping only after both players have exited keeps either voice from being cut off.
    ASSERT_TRUE(waitUntil(
        [&] { return meeting->state() == QProcess::NotRunning && micPlayer->state() == QProcess::NotRunning; }, 30s));
    const QFuture<std::optional<RecordingMetadata>> stopped = m_controller->stopRecording();
    ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }, 30s));
    ASSERT_TRUE(stopped.result().has_value());
    EXPECT_EQ(stopped.result()->detectedApps, QStringList { QStringLiteral("Zoom") });

    ASSERT_EQ(m_store.meetings().size(), 1);
    const SavedMeeting meeting0 = m_store.meetings().first();
    const QDir folder(meeting0.folderURL.toLocalFile());
    // Lengths by base name, read now because the WAV files are gone after compression. The sample
    // count serves as the frame count since the recorder writes mono.
    QHash<QString, qint64> wavFrames;
    for (const char* name : { "recording", "local", "remote" }) {
        const auto wav = testsupport::readWav(folder.filePath(QString::fromLatin1(name) + u".wav"));
        ASSERT_TRUE(wav) << name << ".wav is missing from the meeting folder";
        wavFrames.insert(QString::fromLatin1(name), qint64(wav->samples.size()));
    }

    // A refinement that stops in another state uses up the whole 90 s, and the status text then
    // tells where it stood.
    ASSERT_TRUE(waitUntil([&] { return m_progress.state().kind() == RefinementProgress::State::Kind::Complete; }, 90s))
        << qPrintable(m_progress.statusText());
    using Kind = RefinementProgress::State::Kind;
    // The list gets one entry per stateChanged signal, not per distinct kind, which is why
    // Diarizing and Transcribing stand twice. One more or one fewer signal fails the comparison.
    EXPECT_EQ(m_states,
        (QList<Kind> { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::BuildingTranscript, Kind::CompressingAudio, Kind::Complete }));

    // The refined transcript: each stream's words, by its own offline speaker.
    const auto entries = m_store.loadTranscript(meeting0);
    ASSERT_TRUE(entries.has_value());
    QString local, remote;
    for (const TranscriptEntry& entry : *entries) {
        // An unknown prefix lands in remote, but the check below reports it. Joining the entries
        // with spaces lets a phrase split over two entries of one side still match.
        QString& side = entry.speaker.startsWith(u"Local-") ? local : remote;
        side += entry.text + u' ';
        EXPECT_TRUE(entry.speaker.startsWith(u"Local-") || entry.speaker.startsWith(u"Remote-"))
            << qPrintable(entry.speaker);
    }
    EXPECT_TRUE(local.contains(kMicWords)) << qPrintable(local);
    // The absence checks matter as much as the presence ones: they fail if one stream's voice
    // leaks into the other.
    EXPECT_FALSE(local.contains(kMeetingWords)) << qPrintable(local);
    EXPECT_TRUE(remote.contains(kMeetingWords)) << qPrintable(remote);
    EXPECT_FALSE(remote.contains(kMicWords)) << qPrintable(remote);
    EXPECT_EQ(m_controller->mergedSegments().size(), entries->size());

    // The audio: Ogg Opus files as long as the recordings were, and no WAV left.
    for (auto it = wavFrames.cbegin(); it != wavFrames.cend(); ++it) {
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(it.key() + u".wav"))) << qPrintable(it.key());
        // The recorder's 16 kHz becomes 48 kHz, hence the factor 3: 10 s is 160000 samples in the
        // WAV and 480000 decoded. The tolerance of 3 is one original sample, and the -1 of an
        // unreadable file falls outside it.
        EXPECT_NEAR(double(opusLength(folder.filePath(it.key() + u".opus"))), double(it.value() * 3), 3.0)
            << qPrintable(it.key());
    }
    EXPECT_FALSE(m_store.isBusy(meeting0.folderURL));
}

/*
 * Starts and stops a recording of meeting audio alone, with scripted streams and fake services,
 * and reads from the log whether it took the preloader's pipeline or prepared a new one. The
 * preloader is fixed to streaming diarization, so the requested mode in each case decides the
 * outcome. The order matters: preload, wait until ready, start, stop, then search the log.
 */
#include "recording/DualAudioEngine.h"

#include <gtest/gtest.h>

#include "FakeSpeechRecognizer.h"
#include "MeetingCaptureFakes.h"
#include "NoRegistration.h"
#include "NoVoices.h"
#include "RecordingMergeEngine.h"
#include "Wait.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "diarization/DiarizationRegistration.h"
#include "live/ModelPreloader.h"
#include "live/TimelineManager.h"
#include "voiceid/VoiceMatcher.h"

using testsupport::waitUntil;

namespace
{

// A recording without a microphone here: only stop() is called.
class NoMicrophone final : public AudioInputStreamer
{
public:
    Expected<AudioBufferStream*, AudioInputStreamerError> start(double) override
    {
        return makeUnexpected(AudioInputStreamerError {});
    }
    void stop() override { }
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice&) override
    {
        return makeUnexpected(AudioInputStreamerError {});
    }
    QList<AudioDevice> listInputDevices() override { return {}; }
    std::optional<AudioDevice> defaultInputDevice() override { return std::nullopt; }
};

struct ModeCase
{
    const char* name;
    DiarizationMode requested;
    // Compared for equality with a log message cut at its first colon, so it must hold that whole
    // part and no colon.
    const char* expectedLine;
};

class PrewarmedPipelineTest : public testing::TestWithParam<ModeCase>
{ };

} // namespace

// The preloader pre-warmed its pipelines in the selected mode; a recording of another mode builds its own.
TEST_P(PrewarmedPipelineTest, IsUsedOnlyInItsOwnDiarizationMode)
{
    // Declared first and so destroyed last, after the installer, the preloader and the engine
    // below.
    LogStore log;
    const LogStore::Installer installedLog(log);
    FakeRecognizer recognizer; // a supported locale whose speech model is not installed: the pipelines diarize only
    recognizer.installed = false;
    recognizer.prepareFailure = TranscriptionError {};
    RecordingMergeEngine merge;
    NoRegistration registration;
    NoVoices voices;
    ModelPreloader preloader(ModelPreloader::Services {
        recognizer, merge, registration, voices, [] { return DiarizationMode::Streaming; } });
    preloader.preload();
    // The same-mode case needs the pre-warmed pipeline to exist before the start; starting sooner
    // would make the result depend on timing.
    ASSERT_TRUE(waitUntil([&] { return preloader.state().isReady(); }, std::chrono::seconds(30)));

    NoMicrophone mic;
    ScriptedPlaybackStreams source;
    PlaybackStreamInfo call;
    // The same binary name as the application's below, which ties this stream to a meeting
    // application.
    call.processBinary = QStringLiteral("zoom");
    source.streams = { call };
    FixedMeetingApplications applications;
    applications.applications = { meetingApplication(QStringLiteral("Zoom"), QStringLiteral("zoom")) };
    TimelineManager timeline(Clock::system());
    DualAudioEngine engine(mic, source, applications, timeline, &preloader,
        RealtimePipeline::Services { recognizer, merge, registration, voices, &preloader }, Clock::system());

    auto started = engine.start(false, true, GetParam().requested, std::nullopt);
    // Waiting with a limit first matters because result() blocks: a start that never ends then
    // fails the test instead of hanging it.
    ASSERT_TRUE(waitUntil([&] { return started.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(started.result()) << qPrintable(started.result().error().description());
    auto stopped = engine.stop();
    ASSERT_TRUE(waitUntil([&] { return stopped.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(stopped.result().remote);

    QStringList pipelineLines;
    for (const LogStore::Entry& entry : log.entries()) {
        if (entry.message.contains(u"meeting pipeline") || entry.message.contains(u"MeetingPipeline")
            || entry.message.startsWith(u"[TIMING] meeting"))
            pipelineLines.append(entry.message.section(u':', 0, 0));
    }
    // On a string list, contains() looks for an equal element, not a substring; on failure the
    // collected lines are printed.
    EXPECT_TRUE(pipelineLines.contains(QString::fromUtf8(GetParam().expectedLine)))
        << qPrintable(pipelineLines.join(u'\n'));
}

INSTANTIATE_TEST_SUITE_P(Modes, PrewarmedPipelineTest,
    testing::Values(ModeCase { "SameMode", DiarizationMode::Streaming, "[TIMING] takePrewarmedMeetingPipeline" },
        ModeCase { "OtherMode", DiarizationMode::Windowed, "No pre-warmed meeting pipeline; preparing from scratch" }),
    [](const auto& info) { return std::string(info.param.name); });

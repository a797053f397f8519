#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "Expected.h"
#include "audio/AudioBufferStream.h"
#include "audio/MeetingApplication.h"
#include "diarization/DiarizationMode.h"
#include "live/RealtimePipeline.h"
#include "recording/CaptureBufferRouter.h"
#include "recording/DualAudioEngineError.h"

class AudioInputStreamer;
class Clock;
class MeetingApplicationSource;
class MeetingAudioCapture;
class MixedWAVRecorder;
class ModelPreloader;
class PlaybackStreamSource;
class TimelineManager;

// Runs the audio of one recording: the microphone ("Local") and the sound of the meeting applications
// ("Remote", every playback stream of theirs recorded alone and mixed into one continuous stream), each to its
// live pipeline and to the three WAV recorders ("meeting" mixes both, "local", "remote"), keeping the shared
// sample clock moving and a level per stream. One engine serves every recording of the main window: start(),
// then stop(), again and again; the caller never overlaps them.
//
// A recorder whose write fails (a full disk) writes nothing more to its file, which keeps what was written;
// recordingWriteFailed() reports the first such failure of a recording so the caller can end it.
//
// A recording that asks for meeting audio runs its Remote stream from the start also when no meeting application
// runs yet: an application that starts during the recording is captured from when it plays, at its place in the
// meeting's time. A recording in which no application's stream was ever captured keeps no Remote file.
//
// A start that fails undoes what it had started (pipelines stopped, captures ended, recorders closed and their
// empty files removed) before its future reports the error, so the engine is idle again.
//
// Thread rule: a GUI-thread object; call every member there, and the futures finish there. The microphone
// streamer and the playback-stream source live on their own capture threads and are reached only by queued
// calls; microphone buffers are handled on the streamer's thread and meeting-audio buffers on the source's. The
// three recorders live on one writer thread of the engine's, which every sample write reaches as one queued
// call per buffer, so each recorder writes each stream's samples in capture order. Nothing here waits on the
// GUI thread. The levels may be read from any thread. Destroy the engine only when it is idle (after stop()'s
// future has finished): the capture threads use it until then.
class DualAudioEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString meetingAudioWarning READ meetingAudioWarning NOTIFY meetingAudioWarningChanged)

public:
    // The files of a stopped recording; none for a recorder that wrote no file.
    struct RecordingURLs
    {
        std::optional<QString> mixed;
        std::optional<QString> local;
        std::optional<QString> remote;
    };

    using StartResult = Expected<void, DualAudioEngineError>;

    /// `preloader` may be null (every pipeline is then built fresh); without `pipelineServices` the engine
    /// records without live pipelines.
    DualAudioEngine(AudioInputStreamer& micStreamer, PlaybackStreamSource& playbackSource,
        MeetingApplicationSource& meetingApplications, TimelineManager& timeline, ModelPreloader* preloader,
        std::optional<RealtimePipeline::Services> pipelineServices, Clock& clock, QObject* parent = nullptr);
    ~DualAudioEngine() override;

    /// Starts one recording; on failure everything started is undone before the future finishes.
    QFuture<StartResult> start(
        bool mic, bool meeting, DiarizationMode diarization, std::optional<QString> preferredMicUID);
    /// Ends the recording and gives its files. Never fails.
    QFuture<RecordingURLs> stop();

    float micLevel() const { return m_router->micLevel(); }
    float meetingLevel() const { return m_router->meetingLevel(); }
    qint64 micBufferCount() const { return m_router->micBufferCount(); }
    qint64 meetingBufferCount() const { return m_router->meetingBufferCount(); }
    /// Why the meeting audio may not hold what the user expects (no application's stream captured, one muted,
    /// one capturing only silence, the sound server gone for a while); empty when all is well, and once the
    /// recording has stopped.
    const QString& meetingAudioWarning() const { return m_meetingAudioWarning; }
    /// Meeting-audio samples of the last recording that could not be placed in the Remote stream.
    qint64 droppedMeetingFrames() const { return m_droppedMeetingFrames.load(); }
    /// The files the running recording writes, from the recorders' start until a stop begins; none otherwise.
    const RecordingURLs& recordingFiles() const { return m_recordingFiles; }

    MixedWAVRecorder& mixedRecorder() { return *m_mixedRecorder; }
    MixedWAVRecorder& localRecorder() { return *m_localRecorder; }
    MixedWAVRecorder& remoteRecorder() { return *m_remoteRecorder; }

signals:
    void meetingAudioWarningChanged(const QString& warning);
    /// A recorder of the running recording could not write its file; at most once per start(). The message
    /// gives the system's reason.
    void recordingWriteFailed(const QString& message);

private:
    struct StartRun;
    using Step = std::function<void(std::optional<DualAudioEngineError>)>;

    void startPipeline(std::shared_ptr<StartRun> run, StreamType stream, Step done);
    void startMeeting(std::shared_ptr<StartRun> run, Step done);
    void startRecorders(std::shared_ptr<StartRun> run, Step done);
    void selectMicDevice(std::shared_ptr<StartRun> run, Step done);
    void startMicCapture(std::shared_ptr<StartRun> run, Step done);
    void startMeetingCapture(std::shared_ptr<StartRun> run, Step done);
    /// The stop sequence, its steps in the order they run; `discardFiles` removes the files (a start that failed).
    QFuture<RecordingURLs> teardown(bool discardFiles);
    QFuture<void> stopMicCapture();
    QFuture<void> endMeetingCapture();
    QFuture<void> shutDownRecorders();
    QFuture<void> stopPipelines();
    /// Lets the pipelines go and closes the files.
    QFuture<RecordingURLs> closeRecorders(bool discardFiles);
    void setMeetingAudioWarning(const QString& warning);
    void onRecorderWriteFailed(const QString& message);
    /// Gives the running meeting-audio capture the applications running now.
    void followMeetingApplications();
    void publishMeetingAudioWarning();
    void logInfo(const QString& text) const;
    void logTiming(const char* what, double seconds) const;

    AudioInputStreamer& m_micStreamer;
    PlaybackStreamSource& m_playbackSource;
    MeetingApplicationSource& m_meetingApplicationSource;
    TimelineManager& m_timeline;
    QPointer<ModelPreloader> m_preloader;
    std::optional<RealtimePipeline::Services> m_pipelineServices;
    Clock& m_clock;

    std::unique_ptr<QThread, void (*)(QThread*)> m_writerThread;
    std::unique_ptr<MixedWAVRecorder> m_mixedRecorder;
    std::unique_ptr<MixedWAVRecorder> m_localRecorder;
    std::unique_ptr<MixedWAVRecorder> m_remoteRecorder;
    std::unique_ptr<CaptureBufferRouter> m_router;

    std::unique_ptr<RealtimePipeline> m_micPipeline;
    std::unique_ptr<RealtimePipeline> m_meetingPipeline;
    QList<MeetingApplication> m_meetingApps;
    // Changes of the running applications told by the source, and the latest question whose answer reached the
    // capture: an answer older than one already given is dropped.
    quint64 m_meetingAppChanges = 0;
    quint64 m_meetingAppsAsked = 0;
    quint64 m_meetingAppsGiven = 0;
    // Whether the meeting-audio capture of the recording being stopped captured any stream.
    bool m_remoteHeldAudio = false;
    // Lives on the playback source's thread; deleted there.
    QPointer<MeetingAudioCapture> m_meetingCapture;
    // The microphone's stream and the connection that routes its buffers (made on the streamer's thread).
    QPointer<AudioBufferStream> m_micStream;
    QMetaObject::Connection m_micConnection;
    bool m_micCapturing = false;
    std::atomic<qint64> m_droppedMeetingFrames { 0 };
    QString m_meetingAudioWarning;
    bool m_writeFailureReported = false;
    RecordingURLs m_recordingFiles;
    // What the meeting capture reports, and whether the microphone's capture is interrupted (the streamer says).
    QString m_captureWarning;
    bool m_captureInterrupted = false;
};

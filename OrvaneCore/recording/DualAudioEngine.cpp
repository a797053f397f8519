/*
 * Carries one recording from start to stop as chains of asynchronous steps, each doing its work on
 * the thread that owns the object concerned and handing the outcome back to the engine's thread.
 * Starting runs through the microphone pipeline, the meeting applications with their pipeline and
 * capture object, the recorders, the microphone device, and then the two captures; an error at one
 * step skips the rest and runs the same teardown that an ordinary stop uses. Stopping ends the
 * sources of audio first, then shuts the recorders to new samples, stops the pipelines and finally
 * closes the files. Sound itself bypasses these chains: the captures hand buffers straight to the
 * router, which holds plain pointers to the pipelines, so these are set before a capture begins
 * and cleared before the pipelines are freed.
 */
#include "recording/DualAudioEngine.h"

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <QFile>
#include <QLoggingCategory>
#include <QPromise>
#include <QStringList>
#include <QThread>

#include "audio/AudioInputStreamer.h"
#include "audio/MeetingApplicationSource.h"
#include "audio/PlaybackStreamSource.h"
#include "base/Clock.h"
#include "base/LogStore.h"
#include "live/ModelPreloader.h"
#include "live/TimelineManager.h"
#include "recording/MeetingAudioCapture.h"
#include "recording/MixedWAVRecorder.h"

Q_LOGGING_CATEGORY(lcDualAudioEngine, "orvane.DualAudioEngine")

namespace
{

// Runs `work` on `target`'s thread; the future gives its result once it has run. Nothing waits.
template <typename Work> auto runQueuedOn(QObject* target, Work work)
{
    using Result = std::invoke_result_t<Work>;
    // QPromise can only be moved, so it is shared to keep the queued lambda copyable. If the
    // target is destroyed before the call is delivered, the last reference goes with the lambda;
    // an unfinished QPromise then cancels its future, and plain then() continuations on it are
    // skipped.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    // The queued connection is explicit, so the work runs from the target's event loop even when
    // the caller is already on that thread: it never runs inside this function.
    QMetaObject::invokeMethod(
        target,
        [promise, work]() mutable {
            if constexpr (std::is_void_v<Result>)
                work();
            else
                promise->addResult(work());
            promise->finish();
        },
        Qt::QueuedConnection);
    return future;
}

// Runs `work` on `target`'s thread, then `then` with its result on `back`'s thread. Neither side waits.
template <typename Work, typename Then> void callOn(QObject* target, QObject* back, Work work, Then then)
{
    // The future is not kept, because the continuation stays attached to the shared state. With
    // `back` as context it runs on that object's thread, and not at all once `back` is destroyed.
    runQueuedOn(target, std::move(work)).then(back, std::move(then));
}

void logAudio(const QString& text, LogStore::Level level)
{
    LogStore::shared().log(text, LogStore::Category::Audio, level);
}

QString flag(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Runs `job` on `target`'s thread and returns once it has run. The wait is on a future rather than a blocking
// queued call, so that the job's end visibly comes before the return (the sanitizer sees the one, not the other).
template <typename Job> void runAndWaitOn(QObject* target, Job job)
{
    // Waiting for a queued call to one's own thread would deadlock, and a thread that is not
    // running would never deliver it, so in both cases the job runs right here.
    if (target->thread() == QThread::currentThread() || !target->thread()->isRunning()) {
        job();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    QMetaObject::invokeMethod(
        target,
        [job = std::move(job), done] {
            job();
            done->set_value();
        },
        Qt::QueuedConnection);
    ran.wait();
}

} // namespace

// What the steps of one start() share. The closures of the pending steps hold it through a
// shared_ptr, so it lives as long as a step can still use it, well after start() itself has
// returned.
struct DualAudioEngine::StartRun
{
    bool mic = false;
    bool meeting = false;
    DiarizationMode mode = DiarizationMode::Streaming;
    std::optional<QString> preferredMicUID;
    double startedAt = 0;
    // Read just after the timeline starts; the microphone capture's timing counts from here. With
    // startedAt 10.0, this at 12.5 and the microphone running at 12.7, the log gives 0.200 seconds
    // for the capture, while the total counts from 10.0.
    double clockResetAt = 0;
    // Finished by the `finish` step of start(): at once on success, after the teardown on failure.
    QPromise<StartResult> promise;
};

// The router is built from references to the three recorders, so they must be declared, and
// thereby constructed, before it.
DualAudioEngine::DualAudioEngine(AudioInputStreamer& micStreamer, PlaybackStreamSource& playbackSource,
    MeetingApplicationSource& meetingApplications, TimelineManager& timeline, ModelPreloader* preloader,
    std::optional<RealtimePipeline::Services> pipelineServices, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_micStreamer(micStreamer)
    , m_playbackSource(playbackSource)
    , m_meetingApplicationSource(meetingApplications)
    , m_timeline(timeline)
    , m_preloader(preloader)
    , m_pipelineServices(pipelineServices)
    , m_clock(clock)
    , m_writerThread(new QThread,
          [](QThread* thread) {
              // The event loop must have ended and the thread returned before the delete, since
              // destroying a QThread that still runs aborts the program.
              thread->quit();
              thread->wait();
              delete thread;
          })
    , m_mixedRecorder(std::make_unique<MixedWAVRecorder>(QStringLiteral("meeting"), true, clock))
    , m_localRecorder(std::make_unique<MixedWAVRecorder>(QStringLiteral("local"), false, clock))
    , m_remoteRecorder(std::make_unique<MixedWAVRecorder>(QStringLiteral("remote"), false, clock))
    , m_router(std::make_unique<CaptureBufferRouter>(timeline, *m_mixedRecorder, *m_localRecorder, *m_remoteRecorder))
{
    m_writerThread->setObjectName(QStringLiteral("app.orvane.Orvane.wav-writer"));
    for (MixedWAVRecorder* recorder : { m_mixedRecorder.get(), m_localRecorder.get(), m_remoteRecorder.get() })
        connect(recorder, &MixedWAVRecorder::writeFailed, this, &DualAudioEngine::onRecorderWriteFailed);
    // An object can be moved only from the thread it lives in and only without a parent, so the
    // recorders are created parentless and moved before the writer thread starts. From here on
    // they are worked through calls queued to that thread.
    m_mixedRecorder->moveToThread(m_writerThread.get());
    m_localRecorder->moveToThread(m_writerThread.get());
    m_remoteRecorder->moveToThread(m_writerThread.get());
    m_writerThread->start();
    // An application that starts or ends during a recording changes what its meeting audio captures.
    meetingApplications.onMeetingApplicationsChanged(this, [this] {
        // Counted even when there is no capture to inform yet: startMeeting() compares this number
        // before and after its own question to notice a change that followMeetingApplications()
        // had to ignore.
        ++m_meetingAppChanges;
        followMeetingApplications();
    });
    connect(&m_micStreamer, &AudioInputStreamer::captureInterrupted, this, [this](bool interrupted) {
        m_captureInterrupted = interrupted;
        publishMeetingAudioWarning();
    });
}

// Unlike stop(), this blocks: each capture is ended on its own thread while the router, the
// pipelines and the recorders still exist. The writer thread has to be ended explicitly, because
// members are destroyed in reverse order and the recorders would otherwise go while it still runs.
DualAudioEngine::~DualAudioEngine()
{
    // Captures still running when the engine goes (a quit during a recording) hand buffers to the router from their
    // own threads: they are ended there, and waited for, before the router is freed.
    if (m_micConnection) {
        const QMetaObject::Connection connection = std::exchange(m_micConnection, {});
        AudioInputStreamer* streamer = &m_micStreamer;
        // Buffers are handled on the streamer's thread, so a job that runs there cannot fall in
        // the middle of one; once it returns, no microphone buffer reaches the router.
        runAndWaitOn(streamer, [streamer, connection] {
            QObject::disconnect(connection);
            streamer->stop();
        });
    }
    if (MeetingAudioCapture* capture = std::exchange(m_meetingCapture, nullptr)) {
        runAndWaitOn(capture, [capture] {
            // No end position is passed here, whereas endMeetingCapture() gives the microphone's
            // length when there is one. The object is deleted on the thread it lives in.
            capture->stop(std::nullopt);
            delete capture;
        });
    }
    // The recorders are deleted once their thread has ended.
    m_writerThread.reset();
}

void DualAudioEngine::logInfo(const QString& text) const
{
    logAudio(text, LogStore::Level::Info);
}

void DualAudioEngine::logTiming(const char* what, double seconds) const
{
    logInfo(QString::fromLatin1(what) + QString::asprintf("%.3f seconds", seconds));
}

// Every recorder fails in turn on a full disk: the first one tells.
void DualAudioEngine::onRecorderWriteFailed(const QString& message)
{
    // start() clears this flag, so a later recording can report a failure of its own.
    if (m_writeFailureReported)
        return;
    m_writeFailureReported = true;
    logAudio(QStringLiteral("Recording could not be written: ") + message, LogStore::Level::Error);
    emit recordingWriteFailed(message);
}

void DualAudioEngine::setMeetingAudioWarning(const QString& warning)
{
    // Only the capture's own warning is replaced; what is shown is worked out again together with
    // the interruption flag.
    m_captureWarning = warning;
    publishMeetingAudioWarning();
}

// While capture is interrupted that is what the user must know first; the other warning shows again after it.
void DualAudioEngine::publishMeetingAudioWarning()
{
    // Both inputs are kept apart so neither is lost. If the capture reports A, then an
    // interruption begins, and the capture changes to B meanwhile, the user sees A, then the
    // interruption text, and B once it ends; the change to B during the interruption emits
    // nothing, as the shown text stays the same.
    const QString warning = m_captureInterrupted
        ? QStringLiteral("The sound server stopped: the recording goes on with silence until it is back")
        : m_captureWarning;
    if (warning == m_meetingAudioWarning)
        return;
    m_meetingAudioWarning = warning;
    emit meetingAudioWarningChanged(warning);
}

// The steps are defined from last to first, because each one captures the one that follows it;
// they run in the opposite order, beginning with the `if (mic)` at the bottom. Steps without
// asynchronous work call on directly, but the recorders' start is always queued, so a successful
// start never finishes before this function returns.
QFuture<DualAudioEngine::StartResult> DualAudioEngine::start(
    bool mic, bool meeting, DiarizationMode diarization, std::optional<QString> preferredMicUID)
{
    auto run = std::make_shared<StartRun>();
    run->mic = mic;
    run->meeting = meeting;
    run->mode = diarization;
    run->preferredMicUID = std::move(preferredMicUID);
    run->promise.start();
    QFuture<StartResult> future = run->promise.future();

    // Counts and state of the previous recording are cleared before a step can run, so nothing of
    // it shows in this one.
    m_router->reset();
    // A recording with a microphone always has its pipeline, except where the engine runs without live analysis.
    m_router->setMicDrivesClock(mic);
    m_droppedMeetingFrames.store(0);
    m_writeFailureReported = false;
    setMeetingAudioWarning({});
    run->startedAt = m_clock.monotonicSeconds();
    qCInfo(lcDualAudioEngine, "Starting DualAudioEngine (mic: %d, meeting: %d, diarization: %s)", int(mic),
        int(meeting), qPrintable(modeName(diarization)));
    logInfo(QStringLiteral("Starting DualAudioEngine (mic: ") + flag(mic) + QStringLiteral(", meeting: ")
        + flag(meeting) + QStringLiteral(", diarization: ") + modeName(diarization) + QStringLiteral(")"));

    // The one end of the chain, reached with an empty error on success. On failure the error is
    // copied into the continuation, since the parameter is gone by the time the teardown finishes.
    const Step finish = [this, run](std::optional<DualAudioEngineError> error) {
        if (!error) {
            logTiming("[TIMING] DualAudioEngine total start: ", m_clock.monotonicSeconds() - run->startedAt);
            qCInfo(lcDualAudioEngine) << "DualAudioEngine started";
            run->promise.addResult(StartResult());
            run->promise.finish();
            return;
        }
        // Nothing of a failed start stays running or open: the engine is idle when the caller hears of it.
        teardown(true).then(this, [run, failure = *error](const RecordingURLs&) {
            run->promise.addResult(StartResult(makeUnexpected(failure)));
            run->promise.finish();
        });
    };
    // Turns a plain next action into a Step: an error goes straight to `finish` and the next
    // action is never called. The steps therefore need no error handling for those before them.
    const auto orFail = [finish](std::function<void()> next) -> Step {
        return [finish, next](std::optional<DualAudioEngineError> error) {
            if (error)
                finish(error);
            else
                next();
        };
    };

    const auto afterMicCapture = [this, run, finish] { startMeetingCapture(run, finish); };
    const auto afterMicDevice = [this, run, orFail, afterMicCapture] {
        // Everything a capture path reads is set before either path begins.
        m_router->setPipelines(m_micPipeline.get(), m_meetingPipeline.get());
        // Started only after pipelines, recorders and device are ready, so the time they took lies
        // before the timeline's start and not inside the recording.
        m_timeline.start();
        run->clockResetAt = m_clock.monotonicSeconds();
        startMicCapture(run, orFail(afterMicCapture));
    };
    const auto afterRecorders = [this, run, orFail, afterMicDevice] {
        // Without a microphone only the choice of device is skipped; startMicCapture() is still
        // passed through and returns success at once, so the chain keeps one shape.
        if (run->mic)
            selectMicDevice(run, orFail(afterMicDevice));
        else
            afterMicDevice();
    };
    const auto afterMeeting = [this, run, orFail, afterRecorders] { startRecorders(run, orFail(afterRecorders)); };
    const auto afterMicPipeline = [this, run, orFail, afterMeeting] {
        if (run->meeting)
            startMeeting(run, orFail(afterMeeting));
        else
            afterMeeting();
    };
    if (mic)
        startPipeline(run, StreamType::Mic, orFail(afterMicPipeline));
    else
        afterMicPipeline();
    return future;
}

// Fills the pipeline slot of one stream, with a pre-warmed pipeline if a fitting one exists and a
// newly prepared one otherwise. `done` may be called before this returns (no services, or a
// pre-warmed pipeline) or later from the continuation.
void DualAudioEngine::startPipeline(std::shared_ptr<StartRun> run, StreamType stream, Step done)
{
    // Having no live pipelines is not an error: the slot stays null, and the later steps accept a
    // null pipeline.
    if (!m_pipelineServices) {
        done({});
        return;
    }
    const bool mic = stream == StreamType::Mic;
    std::unique_ptr<RealtimePipeline>& slot = mic ? m_micPipeline : m_meetingPipeline;
    const double before = m_clock.monotonicSeconds();
    std::unique_ptr<RealtimePipeline> pipeline;
    // The preloader is held in a QPointer, so this is false both when none was given and when it
    // has since been destroyed. Either way the pipeline is built fresh.
    if (m_preloader)
        pipeline = mic ? m_preloader->takePrewarmedMicPipeline() : m_preloader->takePrewarmedMeetingPipeline();
    // A pipeline diarizes in the mode it was built in: one of another mode than asked for is of no use here.
    if (pipeline && pipeline->diarizationMode() != run->mode) {
        qCInfo(lcDualAudioEngine) << "Dropping pre-warmed" << rawValue(stream) << "pipeline of mode"
                                  << modeName(pipeline->diarizationMode());
        // Destroyed before the fresh one is created, so the two do not exist side by side.
        pipeline.reset();
    }
    if (pipeline) {
        logTiming(mic ? "[TIMING] takePrewarmedMicPipeline: " : "[TIMING] takePrewarmedMeetingPipeline: ",
            m_clock.monotonicSeconds() - before);
        const double activating = m_clock.monotonicSeconds();
        // A pre-warmed pipeline needs only activating, which is done before it is stored;
        // prepare() is for the fresh ones below.
        pipeline->activate();
        logTiming(mic ? "[TIMING] mic activate(): " : "[TIMING] meeting activate(): ",
            m_clock.monotonicSeconds() - activating);
        slot = std::move(pipeline);
        done({});
        return;
    }
    logInfo(mic ? QStringLiteral("No pre-warmed mic pipeline; preparing from scratch")
                : QStringLiteral("No pre-warmed meeting pipeline; preparing from scratch"));
    // Held by the continuation until prepared: a pipeline that fails is released without being stored.
    auto fresh = std::make_shared<std::unique_ptr<RealtimePipeline>>(mic
            ? RealtimePipeline::createMic(run->mode, *m_pipelineServices)
            : RealtimePipeline::createMeeting(run->mode, *m_pipelineServices));
    (*fresh)->prepare().then(this, [this, fresh, mic, before, done](RealtimePipeline::PrewarmResult result) {
        if (!result) {
            // The member slot stays null here, so the teardown finds nothing to stop for this
            // stream.
            done(DualAudioEngineError::pipeline(result.error()));
            return;
        }
        logTiming(mic ? "[TIMING] mic prepare() from scratch: " : "[TIMING] meeting prepare() from scratch: ",
            m_clock.monotonicSeconds() - before);
        (mic ? m_micPipeline : m_meetingPipeline) = std::move(*fresh);
        done({});
    });
}

// Asks for the running applications, then readies the meeting pipeline, then creates the capture
// without starting it. The capture comes last so that a pipeline that fails leaves none behind.
void DualAudioEngine::startMeeting(std::shared_ptr<StartRun> run, Step done)
{
    const double asked = m_clock.monotonicSeconds();
    // Questions are numbered across recordings. If the last recording's question 4 is answered
    // only after this start's question 5, the answer is dropped, as 4 is less than 5.
    const quint64 question = ++m_meetingAppsAsked;
    // Remembers the count of changes at the time of asking. If it is 3 here and an application
    // starts before the capture exists, it becomes 4; the difference, seen once the capture is
    // stored, makes the engine ask again.
    const quint64 changes = m_meetingAppChanges;
    m_meetingApplicationSource.runningMeetingApplications().then(
        this, [this, run, done, asked, question, changes](const QList<MeetingApplication>& applications) {
            m_meetingApps = applications;
            m_meetingAppsGiven = question;
            logTiming("[TIMING] runningMeetingApplications: ", m_clock.monotonicSeconds() - asked);
            QStringList names;
            for (const MeetingApplication& application : applications)
                names.append(application.applicationName);
            if (applications.isEmpty()) {
                // The meeting audio is set up all the same: an application that starts during the recording is
                // captured from then on.
                qCWarning(lcDualAudioEngine) << "No meeting apps detected; capturing meeting audio once one starts";
                logAudio(QStringLiteral("No meeting apps detected; mic-only mode"), LogStore::Level::Warning);
            } else {
                logInfo(QStringLiteral("Found meeting apps: ") + names.join(QStringLiteral(", "))
                    + QStringLiteral(". Activating meeting pipeline."));
            }
            startPipeline(
                run, StreamType::Meeting, [this, run, done, names, changes](std::optional<DualAudioEngineError> error) {
                    if (error) {
                        done(error);
                        return;
                    }
                    const double setUp = m_clock.monotonicSeconds();
                    qCInfo(lcDualAudioEngine) << "Setting up meeting-audio capture for apps:" << names.join(u", ");
                    // Without a microphone the meeting audio is paced by the monotonic clock from its first reading.
                    std::function<qint64()> pace;
                    if (run->mic) {
                        // With a microphone, the meeting stream advances by the microphone's frame
                        // count, which keeps Local and Remote on one sample clock. The plain
                        // router pointer is valid because the capture is ended before the router
                        // is freed.
                        pace = [router = m_router.get()] { return router->micFrames(); };
                    } else {
                        // The origin is shared, so copies of this function measure from the same
                        // first reading. That reading gives 0; if kStreamSampleRate is 16000 and
                        // the first reading was at 100.0 seconds, one at 102.5 gives 40000.
                        pace = [clock = &m_clock, origin = std::make_shared<std::optional<double>>()] {
                            const double now = clock->monotonicSeconds();
                            if (!*origin)
                                *origin = now;
                            // Each value is computed from the origin and not added to the last
                            // one, so the fractions cut off by the cast do not pile up.
                            return qint64((now - **origin) * kStreamSampleRate);
                        };
                    }
                    // Created without a parent, because an object with one cannot be moved to
                    // another thread. The engine owns it and has it deleted on the source's
                    // thread, in endMeetingCapture() or the destructor.
                    auto* capture = new MeetingAudioCapture(m_playbackSource, m_meetingApps, *m_router, pace, m_clock);
                    capture->moveToThread(m_playbackSource.thread());
                    connect(
                        capture, &MeetingAudioCapture::warningChanged, this, &DualAudioEngine::setMeetingAudioWarning);
                    // From this assignment on, followMeetingApplications() acts on changes and the
                    // teardown has a capture to end.
                    m_meetingCapture = capture;
                    // An application that started or ended while the list was asked for.
                    if (m_meetingAppChanges != changes)
                        followMeetingApplications();
                    qCInfo(lcDualAudioEngine,
                        "Meeting-audio capture configured for %lld app(s) (capture not yet started)",
                        qlonglong(m_meetingApps.size()));
                    logTiming("[TIMING] setupMeetingAudioCapture: ", m_clock.monotonicSeconds() - setUp);
                    done({});
                });
        });
}

// Asks again for the list and passes it on if it differs. Answers can arrive late or out of order,
// so the continuation checks everything anew instead of relying on what held when it asked.
void DualAudioEngine::followMeetingApplications()
{
    if (!m_meetingCapture)
        return;
    const quint64 question = ++m_meetingAppsAsked;
    m_meetingApplicationSource.runningMeetingApplications().then(
        this, [this, question](const QList<MeetingApplication>& applications) {
            // Only while the recording runs, and never over the answer to a later question.
            MeetingAudioCapture* capture = m_meetingCapture;
            // The recording may have begun to stop since the question. If questions 6 and 7 are
            // open and 7 is answered first, 6 is dropped, since it would bring back an older list.
            if (!capture || question < m_meetingAppsGiven)
                return;
            // Set even when the list turns out unchanged, so that answers to earlier questions are
            // still recognised as outdated.
            m_meetingAppsGiven = question;
            if (applications == m_meetingApps)
                return;
            m_meetingApps = applications;
            QStringList names;
            for (const MeetingApplication& application : applications)
                names.append(application.applicationName);
            logInfo(QStringLiteral("Meeting apps during the recording: ")
                + (names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", "))));
            // Queued with the capture as context: the teardown's stop and delete are queued to the
            // same thread later and so run after this, and a call left over for a deleted capture
            // is dropped.
            QMetaObject::invokeMethod(
                capture, [capture, applications] { capture->setApplications(applications); }, Qt::QueuedConnection);
        });
}

void DualAudioEngine::startRecorders(std::shared_ptr<StartRun>, Step done)
{
    const double before = m_clock.monotonicSeconds();
    // Decided by whether a capture object exists, not by whether an application was found, so the
    // Remote file is also begun when no application runs yet.
    const bool remote = bool(m_meetingCapture);
    m_router->setRecordsRemote(remote);
    MixedWAVRecorder* mixed = m_mixedRecorder.get();
    MixedWAVRecorder* local = m_localRecorder.get();
    MixedWAVRecorder* remoteRecorder = m_remoteRecorder.get();
    using Started = Expected<RecordingURLs, FileError>;
    // The three recorders live on one thread, so a single call queued through the mixed one can
    // work on them all.
    callOn(
        mixed, this,
        [mixed, local, remoteRecorder, remote]() -> Started {
            // The mixed and local recorders start even in a recording without a microphone; only
            // the remote one depends on meeting audio.
            for (MixedWAVRecorder* recorder : { mixed, local, remote ? remoteRecorder : nullptr }) {
                if (!recorder)
                    continue;
                // The first failure ends the loop. Recorders already started are left as they are
                // here, and the teardown that follows the error closes them and removes their
                // files.
                if (auto started = recorder->start(); !started)
                    return makeUnexpected(started.error());
            }
            return RecordingURLs { mixed->outputURL(), local->outputURL(),
                remote ? remoteRecorder->outputURL() : std::nullopt };
        },
        [this, before, done](const Started& started) {
            if (!started) {
                done(DualAudioEngineError::file(started.error()));
                return;
            }
            m_recordingFiles = started.value();
            logTiming("[TIMING] WAV recorders start: ", m_clock.monotonicSeconds() - before);
            done({});
        });
}

void DualAudioEngine::selectMicDevice(std::shared_ptr<StartRun> run, Step done)
{
    // Carries the outcome from the streamer's thread to the engine's, log text included, so the
    // logging happens after the hop back.
    struct Selection
    {
        std::optional<DualAudioEngineError> error;
        QString text;
        LogStore::Level level = LogStore::Level::Info;
    };
    const double before = m_clock.monotonicSeconds();
    AudioInputStreamer* streamer = &m_micStreamer;
    // No preference and an empty UID are treated alike: both lead to the default device without a
    // warning.
    const QString uid = run->preferredMicUID.value_or(QString());
    callOn(
        streamer, this,
        [streamer, uid]() -> Selection {
            if (!uid.isEmpty()) {
                if (const std::optional<AudioDevice> device = streamer->deviceByUID(uid)) {
                    // A preferred device that is present but cannot be selected fails the start.
                    // The default device is the fallback only when the preferred one is not found.
                    if (auto selected = streamer->selectDevice(*device); !selected)
                        return { DualAudioEngineError::microphone(selected.error()), {} };
                    return { std::nullopt,
                        QStringLiteral("Selected preferred mic: ") + device->name + QStringLiteral(" (UID: ") + uid
                            + QStringLiteral(")") };
                }
            }
            const std::optional<AudioDevice> device = streamer->defaultInputDevice();
            if (!device)
                return { DualAudioEngineError::noMicrophoneAvailable(), {} };
            if (auto selected = streamer->selectDevice(*device); !selected)
                return { DualAudioEngineError::microphone(selected.error()), {} };
            // A UID that is still set at this point was not found, because the branch above
            // returns in every case where it was.
            if (!uid.isEmpty()) {
                return { std::nullopt,
                    QStringLiteral("Preferred mic UID '") + uid + QStringLiteral("' not found; using default: ")
                        + device->name,
                    LogStore::Level::Warning };
            }
            return { std::nullopt, QStringLiteral("No mic preference set; using default: ") + device->name };
        },
        [this, before, done](const Selection& selection) {
            if (selection.error) {
                done(selection.error);
                return;
            }
            logAudio(selection.text, selection.level);
            logTiming("[TIMING] selectMicDevice: ", m_clock.monotonicSeconds() - before);
            done({});
        });
}

void DualAudioEngine::startMicCapture(std::shared_ptr<StartRun> run, Step done)
{
    if (!run->mic) {
        logTiming("[TIMING] startMicCapture: ", m_clock.monotonicSeconds() - run->clockResetAt);
        done({});
        return;
    }
    struct Started
    {
        std::optional<AudioInputStreamerError> error;
        // Handed back to the engine so that a stop can break exactly this connection.
        // Disconnecting before the streamer's stop keeps buffers delivered during that stop from
        // being routed.
        QMetaObject::Connection connection;
        QString deviceName;
    };
    AudioInputStreamer* streamer = &m_micStreamer;
    CaptureBufferRouter* router = m_router.get();
    callOn(
        streamer, this,
        [streamer, router]() -> Started {
            // Buffers may reach the router as soon as the connection below exists, before the
            // continuation has run on the engine's thread. That is why the router got its
            // pipelines and the timeline was started in the step before.
            auto started = streamer->start(kStreamSampleRate);
            if (!started)
                return { started.error(), {}, {} };
            AudioBufferStream* stream = started.value();
            // Made on the streamer's thread with the stream as context: every buffer is handled right there.
            auto connection = QObject::connect(stream, &AudioBufferStream::bufferReceived, stream,
                [router](const AudioBuffer& buffer) { router->handleMicBuffer(buffer); });
            const std::optional<AudioDevice> device = streamer->currentDevice();
            return { std::nullopt, connection, device ? device->name : QStringLiteral("unknown") };
        },
        [this, run, done](const Started& started) {
            if (started.error) {
                done(DualAudioEngineError::microphone(*started.error));
                return;
            }
            m_micConnection = started.connection;
            // Tells endMeetingCapture() that the microphone's frame count gives the recording's
            // length; it stays false if the start failed before this point.
            m_micCapturing = true;
            logInfo(QStringLiteral("Mic capture started via AudioInputStreamer (device: ") + started.deviceName
                + QStringLiteral(", 16kHz mono)"));
            logTiming("[TIMING] startMicCapture: ", m_clock.monotonicSeconds() - run->clockResetAt);
            done({});
        });
}

// Runs after the microphone capture has started, because that capture's frame count paces the
// meeting stream when both are recorded.
void DualAudioEngine::startMeetingCapture(std::shared_ptr<StartRun>, Step done)
{
    MeetingAudioCapture* capture = m_meetingCapture;
    if (!capture) {
        done({});
        return;
    }
    const double before = m_clock.monotonicSeconds();
    callOn(
        capture, this,
        [capture] {
            capture->start();
            // callOn() passes the work's result to the continuation; this work has none, so a
            // fixed value is returned and ignored there.
            return true;
        },
        [this, before, done](bool) {
            logTiming("[TIMING] MeetingAudioCapture.start: ", m_clock.monotonicSeconds() - before);
            done({});
        });
}

QFuture<DualAudioEngine::RecordingURLs> DualAudioEngine::stop()
{
    qCInfo(lcDualAudioEngine) << "Stopping DualAudioEngine";
    logInfo(QStringLiteral("Stopping DualAudioEngine (mic buffers processed: %1, meeting buffers: %2)")
                .arg(m_router->micBufferCount())
                .arg(m_router->meetingBufferCount()));
    return teardown(false);
}

// The order matters. The captures end first so that nothing new is produced, the microphone's
// before the meeting's because its final length completes the Remote stream. The recorders are
// shut and the pipelines stopped before the last step frees the pipelines and closes the files.
// Each step returns a future of its own, which unwrap() flattens so that the next one waits for
// it.
QFuture<DualAudioEngine::RecordingURLs> DualAudioEngine::teardown(bool discardFiles)
{
    // Cleared at once, not at the end, so recordingFiles() names no files while they are being
    // closed or removed.
    m_recordingFiles = {};
    // Each step begins once the one before it has ended, on this thread.
    return stopMicCapture()
        .then(this, [this] { return endMeetingCapture(); })
        .unwrap()
        .then(this, [this] { return shutDownRecorders(); })
        .unwrap()
        .then(this, [this] { return stopPipelines(); })
        .unwrap()
        .then(this, [this, discardFiles] { return closeRecorders(discardFiles); })
        .unwrap()
        .then(this, [](const RecordingURLs& urls) {
            qCInfo(lcDualAudioEngine) << "DualAudioEngine stopped";
            return urls;
        });
}

QFuture<void> DualAudioEngine::stopMicCapture()
{
    // The microphone's buffers stop being routed, and its capture ends (whether or not it was started).
    AudioInputStreamer* streamer = &m_micStreamer;
    // Empty if the microphone never started; disconnecting an empty connection does nothing, so
    // the teardown of a partial start needs no special case.
    const QMetaObject::Connection connection = std::exchange(m_micConnection, {});
    return runQueuedOn(streamer, [streamer, connection] {
        QObject::disconnect(connection);
        streamer->stop();
    });
}

QFuture<void> DualAudioEngine::endMeetingCapture()
{
    // The meeting-audio captures end, and the Remote stream is completed to the length of the recording.
    MeetingAudioCapture* capture = m_meetingCapture;
    // Cleared before the capture has ended, so an answer about applications that arrives in
    // between finds no capture and is ignored.
    m_meetingCapture = nullptr;
    // The microphone's capture has already ended on its own thread, so the count no longer grows.
    // Without a microphone there is no such length, and the capture is stopped with none.
    const std::optional<qint64> end = m_micCapturing ? std::optional(m_router->micFrames()) : std::nullopt;
    m_micCapturing = false;
    if (!capture) {
        // Without a meeting capture there can be no Remote audio; clearing this keeps the previous
        // recording's value from reaching closeRecorders().
        m_remoteHeldAudio = false;
        return QtFuture::makeReadyFuture();
    }
    return runQueuedOn(capture, [capture, end] {
        capture->stop(end);
        // Read after stop(), so that whatever the stop itself adds is included, and before the
        // delete, after which the capture is gone.
        const std::pair<qint64, bool> ended { capture->droppedFrames(), capture->capturedAnyStream() };
        delete capture;
        return ended;
    }).then(this, [this](const std::pair<qint64, bool>& ended) {
        m_droppedMeetingFrames.store(ended.first);
        m_remoteHeldAudio = ended.second;
        if (!m_remoteHeldAudio)
            logInfo(QStringLiteral("No meeting audio was captured; the recording keeps no Remote file"));
        // The capture's warnings were of this recording (they all arrived before this answer), and so was an
        // interruption the stopped microphone capture may not have ended.
        m_captureInterrupted = false;
        // The interruption flag is cleared first, so this one call publishes an empty warning
        // instead of the interruption text.
        setMeetingAudioWarning({});
    });
}

QFuture<void> DualAudioEngine::shutDownRecorders()
{
    // No capture delivers any more: the recorders refuse the samples still on their way.
    MixedWAVRecorder* mixed = m_mixedRecorder.get();
    MixedWAVRecorder* local = m_localRecorder.get();
    MixedWAVRecorder* remote = m_remoteRecorder.get();
    // One queued call covers all three, as they share the writer thread. Their paths are collected
    // only in closeRecorders(), after the pipelines have stopped.
    return runQueuedOn(mixed, [mixed, local, remote] {
        mixed->shutdown();
        local->shutdown();
        remote->shutdown();
    });
}

QFuture<void> DualAudioEngine::stopPipelines()
{
    // The microphone's pipeline stops first, then the meeting's.
    const auto stopped = [](const std::unique_ptr<RealtimePipeline>& pipeline) {
        // A stream without a pipeline (not asked for, no services, or a start that failed earlier)
        // counts as already stopped. The pipelines stay owned by the engine until
        // closeRecorders(), so the objects exist for as long as their stop takes.
        return pipeline ? pipeline->stop() : QtFuture::makeReadyFuture();
    };
    return stopped(m_micPipeline).then(this, [this, stopped] { return stopped(m_meetingPipeline); }).unwrap();
}

QFuture<DualAudioEngine::RecordingURLs> DualAudioEngine::closeRecorders(bool discardFiles)
{
    // The router holds plain pointers, so it has to let go of the pipelines before the next two
    // lines destroy them.
    m_router->setPipelines(nullptr, nullptr);
    m_micPipeline.reset();
    m_meetingPipeline.reset();
    m_meetingApps.clear();
    m_meetingApplicationSource.resetCache();
    MixedWAVRecorder* mixed = m_mixedRecorder.get();
    MixedWAVRecorder* local = m_localRecorder.get();
    MixedWAVRecorder* remote = m_remoteRecorder.get();
    // Copied here on the engine's thread, since the lambda runs on the writer thread and must not
    // read the member from there.
    const bool keepRemote = m_remoteHeldAudio;
    return runQueuedOn(mixed, [mixed, local, remote, discardFiles, keepRemote] {
        // Elements in braces are evaluated from left to right, so the recorders stop in the order
        // mixed, local, remote.
        RecordingURLs urls { mixed->stop(), local->stop(), remote->stop() };
        // A Remote stream that no application's audio ever reached is silence throughout.
        if (!keepRemote && urls.remote) {
            // The path is cleared along with the file: a recording whose meeting applications
            // never played returns its mixed and local paths and no remote one.
            QFile::remove(*urls.remote);
            urls.remote.reset();
        }
        // The files of a start that failed hold nothing the user asked for.
        if (discardFiles) {
            for (std::optional<QString>* url : { &urls.mixed, &urls.local, &urls.remote }) {
                if (*url)
                    QFile::remove(**url);
                // Reset whether or not there was a file, so a discarded recording returns no path
                // at all.
                url->reset();
            }
        }
        return urls;
    });
}

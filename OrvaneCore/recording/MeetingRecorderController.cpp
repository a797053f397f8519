#include "recording/MeetingRecorderController.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaEnum>
#include <QPromise>
#include <QStringList>
#include <QUuid>

#include "audio/MeetingAppDetector.h"
#include "audio/PermissionManager.h"
#include "base/Clock.h"
#include "base/DurationText.h"
#include "base/LogStore.h"
#include "base/Logging.h"
#include "diarization/DiarizationMode.h"
#include "live/MergeEngine.h"
#include "live/ModelPreloader.h"
#include "meetings/MeetingStore.h"
#include "recording/MixedWAVRecorder.h"

namespace
{

QString statusName(PermissionManager::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<PermissionManager::Status>().valueToKey(int(status)));
}

// The display names of the active meeting applications in the detector's table order, so that the same
// applications always read the same.
QStringList activeAppNames(const MeetingAppDetector& detector)
{
    const QHash<QString, QString> names = detector.activeMeetingAppNames();
    QStringList out;
    for (const KnownMeetingApp& app : MeetingAppDetector::knownMeetingApps()) {
        if (const auto name = names.constFind(app.bundleID); name != names.cend())
            out.append(name.value());
    }
    return out;
}

// The same segments in the same order, by identity and text.
bool sameSegments(const QList<TaggedSegment>& a, const QList<TaggedSegment>& b)
{
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const TaggedSegment& x, const TaggedSegment& y) {
        return x.id == y.id && x.text == y.text && x.speaker == y.speaker;
    });
}

int distinctSpeakers(const QList<TaggedSegment>& segments)
{
    std::set<QString> speakers;
    for (const TaggedSegment& segment : segments)
        speakers.insert(segment.speaker);
    return int(speakers.size());
}

// Calls `done` (with the result) on the context's thread once `future` has finished, always from the event loop,
// so after every queued call the work posted before it finished (the refiner's progress writes), also when the
// future had finished already (a continuation attached with then() runs at once then, ahead of them). Nothing is
// called once the context is gone.
template <typename T, typename Done> void whenFinished(QObject* context, const QFuture<T>& future, Done done)
{
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        if constexpr (std::is_void_v<T>)
            done();
        else
            done(watcher->result());
    });
    watcher->setFuture(future);
}

std::optional<QUrl> fileURL(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

} // namespace

QString MeetingRecorderController::writeFailedMessage()
{
    return QStringLiteral(
        "The disk is full or cannot be written, so the recording has stopped; what was recorded until then is kept.");
}

QString MeetingRecorderController::saveFailedMessage(const QString& folder, const QString& reason)
{
    // Why first, where second: a long folder name must not push the reason out of sight.
    return QStringLiteral("The meeting could not be saved: %1\nIts recordings stay in \u201c%2\u201d.")
        .arg(reason, folder);
}

MeetingRecorderController::MeetingRecorderController(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_durationTimer.setInterval(m_services.clock.timerInterval(kDurationTick));
    connect(&m_durationTimer, &QTimer::timeout, this, &MeetingRecorderController::updateDuration);
    connect(&m_services.engine, &DualAudioEngine::meetingAudioWarningChanged, this,
        &MeetingRecorderController::meetingAudioWarningChanged);
    connect(&m_services.engine, &DualAudioEngine::recordingWriteFailed, this,
        &MeetingRecorderController::onRecordingWriteFailed);
}

MeetingRecorderController::~MeetingRecorderController() = default;

void MeetingRecorderController::logInApp(const QString& message, LogStore::Level level) const
{
    m_services.log.log(message, LogStore::Category::Recording, level);
}

QString MeetingRecorderController::formatDuration(double seconds)
{
    // The timer keeps two digits of minutes, so its width holds still through the first hour.
    return DurationText::minutesSeconds(seconds, DurationText::Minutes::TwoDigits);
}

QFuture<void> MeetingRecorderController::startRecording()
{
    if (m_isRecording || m_isStarting || m_isStopping)
        return QtFuture::makeReadyFuture();

    setIsStarting(true);
    m_stopOnceStarted = false;
    setPreparationStatus(QStringLiteral("Starting\u2026"));
    setErrorMessage(std::nullopt);
    const double requestedAt = m_services.clock.monotonicSeconds();
    logInApp(QStringLiteral("Recording start requested"), LogStore::Level::Info);

    const PermissionManager::Status microphone = m_services.permissions.microphoneStatus();
    if (microphone != PermissionManager::Status::granted) {
        setIsStarting(false);
        setPreparationStatus(std::nullopt);
        setErrorMessage(PermissionManager::microphoneRequiredText(m_services.permissions.screenRecordingStatus()));
        qCCritical(lcMeetingRecorder, "Cannot start recording: microphone not authorized");
        logInApp(QStringLiteral("Cannot start recording: microphone not authorized (status: ") + statusName(microphone)
                + QStringLiteral(")"),
            LogStore::Level::Error);
        return QtFuture::makeReadyFuture();
    }

    MeetingAppDetector& detector = m_services.meetingApps;
    const QStringList names = activeAppNames(detector);
    setDetectedMeetingApps(names.isEmpty() ? micOnlyApps() : names.join(QStringLiteral(", ")));
    if (!std::exchange(m_followsDetector, true))
        detector.onMeetingApplicationsChanged(this, [this] { noteMeetingAppsJoined(); });

    const RecordingChoices choices = m_services.choices ? m_services.choices() : RecordingChoices {};
    const DiarizationMode mode = choices.mode;
    qCInfo(lcMeetingRecorder, "Starting recording. Detected apps: %s, mode: %s", qUtf8Printable(m_detectedMeetingApps),
        qUtf8Printable(modeName(mode)));
    logInApp(QStringLiteral("Detected apps: ") + m_detectedMeetingApps + QStringLiteral(", diarization mode: ")
            + modeName(mode),
        LogStore::Level::Info);

    m_services.mergeEngine.reset({ .mode = mode, .embeddingMatchThreshold = choices.embeddingMatchThreshold });
    // Left unfinished only when the controller goes first; its future then reads cancelled.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The meeting audio is asked for also when no meeting application runs yet: one that starts during the
    // recording is captured from then on.
    whenFinished(this, m_services.engine.start(true, true, mode, choices.microphone),
        [this, requestedAt, promise](const DualAudioEngine::StartResult& result) {
            finishStart(result, requestedAt);
            promise->finish();
        });
    return promise->future();
}

void MeetingRecorderController::finishStart(const DualAudioEngine::StartResult& result, double requestedAt)
{
    if (!result) {
        m_stopOnceStarted = false;
        const QString description = result.error().description();
        setIsStarting(false);
        setPreparationStatus(std::nullopt);
        qCCritical(lcMeetingRecorder, "Failed to start recording: %s", qUtf8Printable(description));
        logInApp(QStringLiteral("Failed to start recording: ") + description, LogStore::Level::Error);
        setErrorMessage(description);
        return;
    }

    MergeEngine& mergeEngine = m_services.mergeEngine;
    if (!m_followsMergeEngine) {
        // Kept for the controller's life, so the flush at a stop and the reset at the next start reach the views.
        // Delivered one event-loop pass after the engine publishes.
        m_followsMergeEngine = true;
        connect(&mergeEngine, &MergeEngine::mergedSegmentsChanged, this,
            &MeetingRecorderController::followMergedSegments, Qt::QueuedConnection);
        setMergedSegments(mergeEngine.mergedSegments());
    }
    openJournal();
    mergeEngine.startRefinementTimer();
    m_recordingStartDate = m_services.clock.now();
    m_durationTimer.start();
    setIsRecording(true);
    setIsStarting(false);
    setPreparationStatus(std::nullopt);
    qCInfo(lcMeetingRecorder, "Recording started");
    logInApp(QStringLiteral("[TIMING] Total recording start: ")
            + QString::asprintf("%.3f seconds", m_services.clock.monotonicSeconds() - requestedAt),
        LogStore::Level::Info);
    if (std::exchange(m_stopOnceStarted, false))
        static_cast<void>(stopRecording());
}

// Nothing more reaches the files, so the recording ends with what they hold rather than run on unrecorded.
void MeetingRecorderController::onRecordingWriteFailed(const QString& reason)
{
    if (!m_isRecording && !m_isStarting && !m_isStopping)
        return;
    qCCritical(lcMeetingRecorder, "Recording audio could not be written, stopping: %s", qUtf8Printable(reason));
    logInApp(QStringLiteral("Recording stopped: its audio could not be written: ") + reason, LogStore::Level::Error);
    setErrorMessage(writeFailedMessage());
    if (m_isRecording)
        static_cast<void>(stopRecording());
    else if (m_isStarting)
        m_stopOnceStarted = true;
}

void MeetingRecorderController::followMergedSegments(const QList<TaggedSegment>& segments)
{
    setMergedSegments(segments);
    journal(segments);
}

void MeetingRecorderController::openJournal()
{
    const DualAudioEngine::RecordingURLs& files = m_services.engine.recordingFiles();
    if (!files.local)
        return;
    auto opened = TranscriptJournal::create(
        TranscriptJournal::pathBeside(*files.local), { files.mixed, files.local, files.remote });
    if (!opened) {
        qCCritical(
            lcMeetingRecorder, "The live transcript is not kept on disk: %s", qUtf8Printable(opened.error().message));
        return;
    }
    m_journal.emplace(std::move(opened).value());
}

void MeetingRecorderController::journal(const QList<TaggedSegment>& segments)
{
    if (!m_journal)
        return;
    if (auto written = m_journal->update(segments); !written) {
        // The journal keeps what it has; the meeting is still saved at the stop.
        qCCritical(lcMeetingRecorder, "The live transcript is no longer kept on disk: %s",
            qUtf8Printable(written.error().message));
        m_journal.reset();
    }
}

void MeetingRecorderController::updateDuration()
{
    if (!m_recordingStartDate)
        return;
    const double seconds = double(m_recordingStartDate->msecsTo(m_services.clock.now())) / 1000.0;
    if (seconds == m_recordingDuration)
        return;
    m_recordingDuration = seconds;
    emit recordingDurationChanged(seconds);
}

QFuture<std::optional<RecordingMetadata>> MeetingRecorderController::stopRecording()
{
    // Whoever asks while the save is under way (a quit, an install) waits for the same save.
    if (m_isStopping)
        return m_stopFuture;
    if (!m_isRecording)
        return QtFuture::makeReadyFuture(std::optional<RecordingMetadata>());

    setIsStopping(true);
    setIsRecording(false);
    qCInfo(lcMeetingRecorder, "Stopping recording");
    logInApp(QStringLiteral("Stopping recording (duration: ") + QString::asprintf("%.1f", m_recordingDuration)
            + QStringLiteral("s, segments: ") + QString::number(m_mergedSegments.size()) + QStringLiteral(")"),
        LogStore::Level::Info);
    m_durationTimer.stop();
    m_services.mergeEngine.stopTimers();

    // Left unfinished only when the controller goes first; its future then reads cancelled.
    auto promise = std::make_shared<QPromise<std::optional<RecordingMetadata>>>();
    promise->start();
    QFuture<std::optional<RecordingMetadata>> future = promise->future();
    m_stopFuture = future;
    whenFinished(this, m_services.engine.stop(), [this, promise](const DualAudioEngine::RecordingURLs& urls) {
        // The last recognition results settle before the transcript is taken.
        QTimer::singleShot(m_services.clock.timerInterval(kSettleDelay), this, [this, promise, urls] {
            promise->addResult(saveRecording(urls));
            promise->finish();
        });
    });
    return future;
}

std::optional<RecordingMetadata> MeetingRecorderController::saveRecording(const DualAudioEngine::RecordingURLs& urls)
{
    // The flush publishes the segments it attributes at once, but the mirror above hears of them only on the next
    // event-loop pass: the saved transcript takes them from the engine itself.
    MergeEngine& mergeEngine = m_services.mergeEngine;
    mergeEngine.flushUnattributed();
    setMergedSegments(mergeEngine.mergedSegments());
    // Should the save fail, the journal holds the whole transcript for the recovery at the next launch.
    journal(m_mergedSegments);
    const std::optional<QString> journalPath = m_journal ? std::optional(m_journal->path()) : std::nullopt;
    m_journal.reset();

    RecordingMetadata metadata;
    metadata.id = QUuid::createUuid();
    metadata.startDate = m_recordingStartDate.value_or(m_services.clock.now());
    metadata.endDate = m_services.clock.now();
    metadata.durationSeconds = m_recordingDuration;
    metadata.wavFileURL = fileURL(urls.mixed);
    metadata.detectedApps = m_detectedMeetingApps.split(QStringLiteral(", "));
    metadata.speakerCount = distinctSpeakers(m_mergedSegments);
    metadata.segmentCount = int(m_mergedSegments.size());

    if (auto written = metadata.writeSidecar(); written)
        qCInfo(lcMeetingRecorder, "Recording metadata saved");
    else
        qCCritical(lcMeetingRecorder, "Failed to save metadata: %s", qUtf8Printable(written.error().message));

    auto saved = m_services.meetings.saveMeeting(
        std::nullopt, fileURL(urls.mixed), fileURL(urls.local), fileURL(urls.remote), m_mergedSegments);
    if (!saved) {
        qCCritical(lcMeetingRecorder, "Failed to save meeting to Meetings directory");
        const QString folder = MixedWAVRecorder::recordingsDirectory();
        logInApp(QStringLiteral("Failed to save meeting; its recordings stay in ") + folder + QStringLiteral(": ")
                + saved.error().message,
            LogStore::Level::Error);
        setErrorMessage(saveFailedMessage(folder, saved.error().message));
    } else {
        const SavedMeeting meeting = saved.value().meeting;
        qCInfo(lcMeetingRecorder, "Meeting saved to %s", qUtf8Printable(QFileInfo(meeting.folderPath()).fileName()));
        if (journalPath && !QFile::remove(*journalPath))
            qCWarning(lcMeetingRecorder, "Could not remove %s", qUtf8Printable(*journalPath));
        // Runs once this stop has returned, so pipeline replenishment below is always asked for first. The stop
        // ends with it: whoever waits for the meeting's work (an install) then finds the refinement under way.
        QMetaObject::invokeMethod(
            this,
            [this, meeting] {
                runPostRecordingRefinement(meeting, m_mergedSegments, true);
                setIsStopping(false);
            },
            Qt::QueuedConnection);
    }

    m_recordingStartDate.reset();
    qCInfo(lcMeetingRecorder, "Recording stopped. Duration: %.1fs, Speakers: %d", m_recordingDuration,
        metadata.speakerCount);
    if (m_services.preloader)
        m_services.preloader->replenishPipelines();
    if (!saved)
        setIsStopping(false);
    return metadata;
}

void MeetingRecorderController::refineSavedMeeting(
    const SavedMeeting& meeting, const QList<TaggedSegment>& liveSegments)
{
    runPostRecordingRefinement(meeting, liveSegments, false);
}

void MeetingRecorderController::runPostRecordingRefinement(
    const SavedMeeting& meeting, const QList<TaggedSegment>& liveSegments, bool shown)
{
    const QDir folder(meeting.folderPath());
    const QString localPath = folder.filePath(QStringLiteral("local.wav"));
    const QString remotePath = folder.filePath(QStringLiteral("remote.wav"));
    const bool hasLocal = QFileInfo::exists(localPath);
    const bool hasRemote = QFileInfo::exists(remotePath);
    if (!hasLocal && !hasRemote) {
        qCInfo(lcMeetingRecorder, "No per-stream WAVs found; skipping post-recording refinement");
        return;
    }
    qCInfo(lcMeetingRecorder, "Starting post-recording refinement for %s", qUtf8Printable(folder.dirName()));

    // Refinement and compression rewrite the folder: no rename or delete meanwhile.
    m_services.meetings.markBusy(meeting.folderURL);
    const PostRecordingRefiner refiner(m_services.refiner);
    const QList<TaggedSegment> live = liveSegments;
    const auto work = refiner.refine(
        hasLocal ? std::optional(localPath) : std::nullopt, hasRemote ? std::optional(remotePath) : std::nullopt, live);
    const int liveCount = int(TaggedSegment::substantialFinalCount(live));
    whenFinished(this, work, [this, meeting, refiner, live, liveCount, shown](const auto& result) {
        const QString name = QDir(meeting.folderPath()).dirName();
        RefinementProgress& progress = m_services.refinement;
        RefinementProgress::State outcome = RefinementProgress::State::idle();
        std::chrono::milliseconds resetDelay = kCompleteResetDelay;
        if (result) {
            const PostRecordingRefiner::Outcome& refined = result.value();
            // Shown only while the live list is still this meeting's: a recording started meanwhile (or its failed
            // start, which reset the merge engine) owns the live list, and a meeting recovered at launch was never
            // shown.
            if (shown && !m_isRecording && !m_isStarting && !m_isStopping && sameSegments(m_mergedSegments, live))
                setMergedSegments(refined.segments);
            // The live list given back as it was changes nothing on disk; rewriting it would only give its
            // entries new identities. A failed write is logged by the store; the live files stay.
            if (refined.refined)
                static_cast<void>(m_services.meetings.updateTranscript(meeting, refined.segments));
            qCInfo(lcMeetingRecorder, "Post-recording refinement complete for %s", qUtf8Printable(name));
            // Refinement loads its models and decodes the whole meeting on threads of its own, then frees it all:
            // without this the allocator keeps those pages in its per-thread arenas, and each later meeting, on
            // another thread, raises the program's size again.
            ::malloc_trim(0);
            outcome = RefinementProgress::State::complete(int(refined.segments.size()), liveCount);
        } else {
            const QString description = result.error().description();
            qCCritical(lcMeetingRecorder, "Post-recording refinement failed: %s", qUtf8Printable(description));
            outcome = RefinementProgress::State::failed(description);
            progress.setState(outcome);
            resetDelay = kFailedResetDelay;
        }
        // The audio is compressed whatever the refinement's outcome.
        whenFinished(this, refiner.convertWAVsToOpus(meeting.folderPath()),
            [this, meeting, outcome, resetDelay] { finishRefinement(meeting, outcome, resetDelay); });
    });
}

void MeetingRecorderController::finishRefinement(
    const SavedMeeting& meeting, const RefinementProgress::State& outcome, std::chrono::milliseconds resetDelay)
{
    MeetingStore& store = m_services.meetings;
    store.clearBusy(meeting.folderURL);
    store.refresh();
    // The outcome comes back after the compression's own state: a failure is still shown as a failure.
    m_services.refinement.setState(outcome);
    QTimer::singleShot(m_services.clock.timerInterval(resetDelay), this, [this, outcome] {
        RefinementProgress& progress = m_services.refinement;
        if (progress.state() == outcome)
            progress.setState(RefinementProgress::State::idle());
    });
}

void MeetingRecorderController::setIsRecording(bool value)
{
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    emit isRecordingChanged(value);
}

void MeetingRecorderController::setIsStarting(bool value)
{
    if (m_isStarting == value)
        return;
    m_isStarting = value;
    emit isStartingChanged(value);
}

void MeetingRecorderController::setIsStopping(bool value)
{
    if (m_isStopping == value)
        return;
    m_isStopping = value;
    emit isStoppingChanged(value);
}

void MeetingRecorderController::setMergedSegments(const QList<TaggedSegment>& segments)
{
    m_mergedSegments = segments;
    emit mergedSegmentsChanged(m_mergedSegments);
}

// A meeting application that starts during the recording is recorded from then on, so it joins the recording's
// list; one that quits stays in it.
void MeetingRecorderController::noteMeetingAppsJoined()
{
    if (!m_isRecording && !m_isStarting)
        return;
    QStringList apps
        = m_detectedMeetingApps == micOnlyApps() ? QStringList() : m_detectedMeetingApps.split(QStringLiteral(", "));
    const qsizetype before = apps.size();
    for (const QString& name : activeAppNames(m_services.meetingApps)) {
        if (!apps.contains(name))
            apps.append(name);
    }
    if (apps.size() == before)
        return;
    setDetectedMeetingApps(apps.join(QStringLiteral(", ")));
    logInApp(QStringLiteral("Meeting apps during the recording: ") + m_detectedMeetingApps, LogStore::Level::Info);
}

void MeetingRecorderController::setDetectedMeetingApps(const QString& apps)
{
    if (m_detectedMeetingApps == apps)
        return;
    m_detectedMeetingApps = apps;
    emit detectedMeetingAppsChanged(apps);
}

void MeetingRecorderController::setErrorMessage(const std::optional<QString>& message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = message;
    emit errorMessageChanged();
}

void MeetingRecorderController::setPreparationStatus(const std::optional<QString>& status)
{
    if (m_preparationStatus == status)
        return;
    m_preparationStatus = status;
    emit preparationStatusChanged();
}

#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "base/LogStore.h"
#include "base/SettingsKeys.h"
#include "base/SharedInstance.h"
#include "diarization/DiarizationMode.h"
#include "meetings/SavedMeeting.h"
#include "recording/DualAudioEngine.h"
#include "recording/TranscriptJournal.h"
#include "refinement/PostRecordingRefiner.h"
#include "refinement/RefinementProgress.h"
#include "transcript/RecordingMetadata.h"
#include "transcript/TaggedSegment.h"

class Clock;
class MeetingAppDetector;
class MeetingStore;
class MergeEngine;
class ModelPreloader;
class PermissionManager;

// The one object through which the user interface starts and stops a meeting recording. A start checks the
// microphone permission, notes the meeting applications running, resets the shared merge engine and starts the
// dual audio engine; while recording it mirrors the merge engine's live transcript, keeps its final segments in a
// journal beside the recording (TranscriptJournal, removed once the meeting is saved) and keeps the duration. A
// stop ends the engine, lets the last results settle, saves the meeting folder through the meeting store and then
// refines and compresses it in the background, reporting on RefinementProgress.
//
// States: Idle (no flag), Starting (isStarting), Recording (isRecording), and Stopping (isStopping): from the stop
// request until the meeting is saved. A start request is ignored while Starting, Recording or Stopping (a second
// recording would reset the merge engine under the first one's save). A stop request while Stopping gives the
// future of the stop under way; otherwise it is ignored unless Recording, and its future then gives none.
//
// A recording whose audio can no longer be written (a full disk) is stopped and saved with what it holds, and
// errorMessage says so at once; a save that fails leaves the recordings where the engine wrote them, lists no
// meeting and says where they are.
//
// Optional texts: errorMessage() and preparationStatus() are optional; their properties read an empty text for
// none, and hasError tells an error apart.
//
// Every service it uses comes in its Services, from the composition root.
//
// Thread rule: a GUI-thread object; call every member there, and the futures finish there. Nothing here waits on
// the GUI thread: each step continues from the future or timer before it. The refinement and compression run
// where PostRecordingRefiner places them. The engine, the services and the clock outlive the controller.
class MeetingRecorderController : public QObject, public SharedInstance<MeetingRecorderController>
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QList<TaggedSegment> mergedSegments READ mergedSegments NOTIFY mergedSegmentsChanged)
    Q_PROPERTY(QString detectedMeetingApps READ detectedMeetingApps NOTIFY detectedMeetingAppsChanged)
    Q_PROPERTY(double recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(QString formattedDuration READ formattedDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY errorMessageChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(bool isStopping READ isStopping NOTIFY isStoppingChanged)
    Q_PROPERTY(QString preparationStatus READ preparationStatusText NOTIFY preparationStatusChanged)
    Q_PROPERTY(QString meetingAudioWarning READ meetingAudioWarning NOTIFY meetingAudioWarningChanged)

public:
    static constexpr std::chrono::milliseconds kDurationTick { 500 };
    static constexpr std::chrono::milliseconds kSettleDelay { 500 };
    static constexpr std::chrono::milliseconds kFailedResetDelay { 10000 };
    static constexpr std::chrono::milliseconds kCompleteResetDelay { 5000 };

    /// The text published when the recording's audio could not be written and the recording stopped.
    static QString writeFailedMessage();
    /// The text published when a stopped recording could not be saved: `reason` on its first line, and on the second
    /// `folder`, which holds its recordings.
    static QString saveFailedMessage(const QString& folder, const QString& reason);
    /// What detectedMeetingApps reads for a recording without a meeting application.
    static QString micOnlyApps() { return QStringLiteral("None (mic only)"); }

    /// What the user chose in the settings for a recording.
    struct RecordingChoices
    {
        DiarizationMode mode = DiarizationMode::Windowed;
        std::optional<QString> microphone; // an input device identifier; none: the system default
        /// The merge engine's embedding match threshold; zero or negative: its default.
        float embeddingMatchThreshold = float(SettingsKeys::kEmbeddingMatchThreshold.fallback);
    };

    struct Services
    {
        DualAudioEngine& engine; // reused by every recording
        MergeEngine& mergeEngine; // reset at each start; its transcript is the recording's
        MeetingStore& meetings;
        PermissionManager& permissions; // its microphone status gates a start
        MeetingAppDetector& meetingApps;
        RefinementProgress& refinement;
        LogStore& log;
        Clock& clock;
        /// Serves a new PostRecordingRefiner after each save.
        PostRecordingRefiner::Services refiner;
        ModelPreloader* preloader = nullptr; // none: no pipelines are replenished after a save
        /// Asked at each start, so that a choice changed between recordings applies to the next; none: the
        /// defaults.
        std::function<RecordingChoices()> choices = {};
    };

    explicit MeetingRecorderController(Services services, QObject* parent = nullptr);
    ~MeetingRecorderController() override;

    bool isRecording() const { return m_isRecording; }
    bool isStarting() const { return m_isStarting; }
    /// From a stop request until its meeting is saved (or its save failed and said so).
    bool isStopping() const { return m_isStopping; }
    const QList<TaggedSegment>& mergedSegments() const { return m_mergedSegments; }
    const QString& detectedMeetingApps() const { return m_detectedMeetingApps; }
    double recordingDuration() const { return m_recordingDuration; }
    /// mm:ss of the whole seconds of recordingDuration; minutes do not wrap into hours.
    QString formattedDuration() const { return formatDuration(m_recordingDuration); }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    bool hasError() const { return m_errorMessage.has_value(); }
    const std::optional<QString>& preparationStatus() const { return m_preparationStatus; }
    QString preparationStatusText() const { return m_preparationStatus.value_or(QString()); }
    /// The engine's warning about the meeting audio, for the live banner.
    const QString& meetingAudioWarning() const { return m_services.engine.meetingAudioWarning(); }
    /// The capture engine, for its input levels.
    DualAudioEngine& dualEngine() const { return m_services.engine; }

    /// Starts a recording; the outcome is published in the flags and errorMessage. Never fails.
    QFuture<void> startRecording();
    /// Stops the recording and saves it; none when no recording was running, else its metadata (also when
    /// saving failed). While a stop is under way, that stop's future. Refinement follows in the background once a
    /// meeting was saved.
    QFuture<std::optional<RecordingMetadata>> stopRecording();
    /// Refines and compresses a meeting that another path saved (a recording recovered at launch) as a stop does
    /// its own, from `liveSegments`, reporting on RefinementProgress; the live transcript shown stays as it is.
    void refineSavedMeeting(const SavedMeeting& meeting, const QList<TaggedSegment>& liveSegments);

    /// "%02d:%02d" of the whole seconds, truncated: 59.9 s reads "00:59", 3725 s "62:05".
    static QString formatDuration(double seconds);

signals:
    void isRecordingChanged(bool isRecording);
    void mergedSegmentsChanged(const QList<TaggedSegment>& segments);
    void detectedMeetingAppsChanged(const QString& apps);
    void recordingDurationChanged(double seconds);
    void errorMessageChanged();
    void isStartingChanged(bool isStarting);
    void isStoppingChanged(bool isStopping);
    void preparationStatusChanged();
    void meetingAudioWarningChanged(const QString& warning);

private:
    void finishStart(const DualAudioEngine::StartResult& result, double requestedAt);
    void onRecordingWriteFailed(const QString& reason);
    std::optional<RecordingMetadata> saveRecording(const DualAudioEngine::RecordingURLs& urls);
    void runPostRecordingRefinement(const SavedMeeting& meeting, const QList<TaggedSegment>& liveSegments, bool shown);
    void finishRefinement(
        const SavedMeeting& meeting, const RefinementProgress::State& outcome, std::chrono::milliseconds resetDelay);
    void updateDuration();
    void followMergedSegments(const QList<TaggedSegment>& segments);
    void openJournal();
    void journal(const QList<TaggedSegment>& segments);

    void setIsRecording(bool value);
    void setIsStarting(bool value);
    void setIsStopping(bool value);
    void setMergedSegments(const QList<TaggedSegment>& segments);
    void setDetectedMeetingApps(const QString& apps);
    void noteMeetingAppsJoined();
    void setErrorMessage(const std::optional<QString>& message);
    void setPreparationStatus(const std::optional<QString>& status);

    void logInApp(const QString& message, LogStore::Level level) const;

    Services m_services;

    bool m_isRecording = false;
    QList<TaggedSegment> m_mergedSegments;
    QString m_detectedMeetingApps = QStringLiteral("None");
    double m_recordingDuration = 0;
    std::optional<QString> m_errorMessage;
    bool m_isStarting = false;
    std::optional<QString> m_preparationStatus;
    // From a stop request until its save has returned; the stop's future meanwhile.
    bool m_isStopping = false;
    QFuture<std::optional<RecordingMetadata>> m_stopFuture;
    bool m_followsMergeEngine = false;
    bool m_followsDetector = false;
    // The audio failed while the start was still under way: the recording ends as soon as it has started.
    bool m_stopOnceStarted = false;
    QTimer m_durationTimer;
    std::optional<QDateTime> m_recordingStartDate;
    // From the engine's start until the save; none when it could not be written.
    std::optional<TranscriptJournal> m_journal;
};

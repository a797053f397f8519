#include "shell/RecorderHolder.h"

#include <QFutureWatcher>

#include "recording/MeetingRecorderController.h"

RecorderHolder::RecorderHolder(MeetingRecorderController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
    if (!m_controller)
        return;
    using C = MeetingRecorderController;
    connect(m_controller, &C::isRecordingChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::isStartingChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::preparationStatusChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::errorMessageChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::mergedSegmentsChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::detectedMeetingAppsChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::recordingDurationChanged, this, &RecorderHolder::changed);
    connect(m_controller, &C::meetingAudioWarningChanged, this, &RecorderHolder::changed);
}

void RecorderHolder::toggleRecording()
{
    if (!m_controller)
        return;
    // Both return futures at once; the controller reports its own failures.
    if (m_controller->isRecording())
        m_controller->stopRecording();
    else
        m_controller->startRecording();
}

bool RecorderHolder::isRecording() const
{
    return m_controller && m_controller->isRecording();
}

void RecorderHolder::stopAndSave(std::function<void()> saved)
{
    if (!m_controller) {
        saved();
        return;
    }
    // The stop's future ends once the meeting is saved (the refinement goes on in the background).
    auto* watcher = new QFutureWatcher<std::optional<RecordingMetadata>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, saved = std::move(saved)] {
        watcher->deleteLater();
        saved();
    });
    watcher->setFuture(m_controller->stopRecording());
}

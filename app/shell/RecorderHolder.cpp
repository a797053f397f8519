#include "shell/RecorderHolder.h"

#include <memory>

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
    connect(m_controller, &C::isStoppingChanged, this, &RecorderHolder::changed);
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

bool RecorderHolder::hasMeetingToSave() const
{
    return m_controller && (m_controller->isStarting() || m_controller->isRecording() || m_controller->isStopping());
}

void RecorderHolder::stopAndSave(std::function<void()> saved)
{
    if (!hasMeetingToSave()) {
        saved();
        return;
    }
    if (m_controller->isStarting()) {
        // The start ends first, started or not; then its recording is stopped and saved like any other.
        auto started = std::make_shared<QMetaObject::Connection>();
        *started = connect(m_controller, &MeetingRecorderController::isStartingChanged, this,
            [this, started, saved = std::move(saved)](bool starting) mutable {
                if (starting)
                    return;
                disconnect(*started);
                stopAndSave(std::move(saved));
            });
        return;
    }
    // The stop's future ends once the meeting is saved (the refinement goes on in the background); while a stop is
    // under way, stopRecording() gives that stop's future.
    auto* watcher = new QFutureWatcher<std::optional<RecordingMetadata>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, saved = std::move(saved)] {
        watcher->deleteLater();
        saved();
    });
    watcher->setFuture(m_controller->stopRecording());
}

#include "shell/RecorderHolder.h"

#include <QFutureWatcher>

#include "recording/MeetingRecorderController.h"
#include "shell/AppNotifications.h"
#include "shell/MainWindow.h"

RecorderHolder::RecorderHolder(
    MeetingRecorderController& controller, AppNotifications& notifications, MainWindow& window, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
    , m_window(window)
{
    connect(&notifications, &AppNotifications::posted, this, [this](const QString& name) {
        if (name == AppNotifications::toggleRecording)
            toggleRecording();
    });
    connect(&m_controller, &MeetingRecorderController::isStartingChanged, this, &RecorderHolder::showPreparation);
    connect(
        &m_controller, &MeetingRecorderController::preparationStatusChanged, this, &RecorderHolder::showPreparation);
    showPreparation();
}

void RecorderHolder::toggleRecording()
{
    if (m_controller.isRecording())
        m_controller.stopRecording();
    else
        m_controller.startRecording();
}

bool RecorderHolder::isRecording() const
{
    return m_controller.isRecording();
}

void RecorderHolder::stopAndSave(std::function<void()> saved)
{
    // The stop's future ends once the meeting is saved (the refinement goes on in the background).
    auto* watcher = new QFutureWatcher<std::optional<RecordingMetadata>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, saved = std::move(saved)] {
        watcher->deleteLater();
        saved();
    });
    watcher->setFuture(m_controller.stopRecording());
}

void RecorderHolder::showPreparation()
{
    m_window.setRecorderValues(m_controller.preparationStatus(), m_controller.isStarting());
}

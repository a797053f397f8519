#pragma once

#include <QObject>

#include "shell/RecordingSession.h"

class AppNotifications;
class MainWindow;
class MeetingRecorderController;

// Holds the main window's recording controller for the shell: toggles the recording when "orvane.toggleRecording"
// is posted, shows the controller's preparation values in the main window's footer, and lets quitting stop a
// running recording and wait for its meeting to be saved.
//
// Thread rule: GUI thread only. The controller, the notification center and the window outlive the holder.
class RecorderHolder final : public QObject, public RecordingSession
{
    Q_OBJECT

public:
    RecorderHolder(MeetingRecorderController& controller, AppNotifications& notifications, MainWindow& window,
        QObject* parent = nullptr);

    MeetingRecorderController& controller() const { return m_controller; }

    /// Starts a recording when none runs, else stops it.
    void toggleRecording();

    bool isRecording() const override;
    void stopAndSave(std::function<void()> saved) override;

private:
    void showPreparation();

    MeetingRecorderController& m_controller;
    MainWindow& m_window;
};

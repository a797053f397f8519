#pragma once

#include <QObject>

#include "shell/RecordingSession.h"

class MeetingRecorderController;

// Holds the main window's recording controller, the one the composition root made (none in a window without
// recording), and tells the window of every published change of it through changed(), so that the live banner,
// the record button and the footer follow it. Quitting stops a running recording through it and waits until the
// meeting is saved.
//
// Thread rule: GUI thread only. The controller outlives the holder.
class RecorderHolder final : public QObject, public RecordingSession
{
    Q_OBJECT

public:
    /// `controller` may be null: the window then shows no recording controls.
    explicit RecorderHolder(MeetingRecorderController* controller, QObject* parent = nullptr);

    MeetingRecorderController* recorder() const { return m_controller; }

    /// Stops the running recording, else starts one, and returns at once; the controller's own guards decide what
    /// a request does while another is under way. Without a controller nothing happens.
    void toggleRecording();

    bool hasMeetingToSave() const override;
    void stopAndSave(std::function<void()> saved) override;

signals:
    /// Any published value of the controller changed.
    void changed();

private:
    MeetingRecorderController* m_controller;
};

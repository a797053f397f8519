#pragma once

#include <optional>

#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>

#include "audio/AudioDevice.h"
#include "voiceid/VoiceEnrollmentManager.h"

// What the enrolment sheet reads of its voice recorder and the operations it calls, so the sheet can run over a
// scripted recorder in tests. ManagerEnrollmentRecorder is the one over a real VoiceEnrollmentManager.
//
// Thread rule: GUI thread only; changed() and peakLevelChanged() are emitted there.
class EnrollmentRecorder : public QObject
{
    Q_OBJECT

public:
    using State = VoiceEnrollmentManager::State;

    using QObject::QObject;

    virtual const State& state() const = 0;
    virtual int clipCount() const = 0;
    virtual float peakLevel() const = 0;
    virtual QList<AudioDevice> availableDevices() const = 0;
    virtual std::optional<quint32> currentDeviceID() const = 0;
    virtual bool silenceWarningActive() const = 0;

    /// Discards the clips, lists the devices and loads the models; then ready with the preview, or an error.
    virtual QFuture<void> prepare() = 0;
    virtual void selectDevice(const AudioDevice& device) = 0;
    virtual void startRecording() = 0;
    /// True when the clip was kept; the state tells the outcome either way.
    virtual QFuture<bool> stopRecording() = 0;
    virtual void cancelRecording() = 0;
    /// Stops everything, discards the clips, idle.
    virtual void cleanup() = 0;
    /// Enrols the clips under `name` (the recorder trims it); true on success.
    virtual QFuture<bool> processEnrollment(const QString& name, qint64 colorIndex) = 0;

signals:
    /// Anything but the level changed.
    void changed();
    void peakLevelChanged();
};

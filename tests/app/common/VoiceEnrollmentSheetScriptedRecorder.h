/*
 * Plays the recorder behind the enrollment sheet without audio or models. Each action the sheet
 * asks for is added to the test's log, and the state is whatever that action or the test last set.
 * Preparing and stopping return futures that are already finished, while a save stays open until
 * the test calls finishSave. Values are stored before their signal is emitted, so a slot that
 * reads them back sees the new ones.
 */
#pragma once

#include <memory>
#include <optional>

#include <QPromise>
#include <QStringList>

#include "AppTestSupport.h"
#include "voice/EnrollmentRecorder.h"

// A recorder the test sets; it logs the calls the sheet makes. prepare() ends at once in ready with no clips, as
// the real one does once its models are loaded.
class ScriptedRecorder : public EnrollmentRecorder
{
public:
    explicit ScriptedRecorder(QStringList& log)
        : log(log)
    { }

    const State& state() const override { return m_state; }
    int clipCount() const override { return m_clips; }
    float peakLevel() const override { return m_level; }
    QList<AudioDevice> availableDevices() const override { return m_devices; }
    std::optional<quint32> currentDeviceID() const override { return m_current; }
    bool silenceWarningActive() const override { return m_silence; }

    QFuture<void> prepare() override
    {
        log << u"prepare"_s;
        set(EnrollmentRecorder::State::ready(), 0);
        return QtFuture::makeReadyFuture();
    }
    void selectDevice(const AudioDevice& device) override
    {
        log << u"select %1"_s.arg(device.audioDeviceID);
        m_current = device.audioDeviceID;
        emit changed();
    }
    void startRecording() override
    {
        log << u"start"_s;
        set(EnrollmentRecorder::State::recording(0), m_clips);
    }
    QFuture<bool> stopRecording() override
    {
        // Each stop counts as a good clip: with two clips before, the state is ready with three.
        log << u"stop"_s;
        set(EnrollmentRecorder::State::ready(), m_clips + 1);
        return QtFuture::makeReadyFuture(true);
    }
    // Cancel and cleanup only leave a trace in the log; state and clip count stay as they were.
    void cancelRecording() override { log << u"cancel"_s; }
    void cleanup() override { log << u"cleanup"_s; }
    QFuture<bool> processEnrollment(const QString& name, qint64 colorIndex) override
    {
        log << u"save %1 %2"_s.arg(name).arg(colorIndex);
        // Kept as a member because destroying an unfinished promise cancels its future. A second
        // save replaces the first one's promise.
        saving = std::make_unique<QPromise<bool>>();
        saving->start();
        set(EnrollmentRecorder::State::processing(), m_clips);
        return saving->future();
    }

    void set(State state, int clips)
    {
        m_state = std::move(state);
        m_clips = clips;
        emit changed();
    }
    void setSilence(bool active)
    {
        m_silence = active;
        emit changed();
    }
    void setLevel(float level)
    {
        // The level has a signal of its own, so a level change does not emit changed().
        m_level = level;
        emit peakLevelChanged();
    }
    void setDevices(QList<AudioDevice> devices, std::optional<quint32> current)
    {
        m_devices = std::move(devices);
        m_current = current;
        emit changed();
    }
    /// Answers the pending save as the real recorder would.
    void finishSave(bool saved)
    {
        set(saved ? EnrollmentRecorder::State::done(u"Ann"_s)
                  : EnrollmentRecorder::State::error(u"Enrollment failed"_s),
            m_clips);
        // The state is set before the future finishes, so whoever continues on the future already
        // finds done or error. `saving` is null until processEnrollment has run, so that call must
        // come first.
        saving->addResult(saved);
        saving->finish();
    }

    // Refers to the test's list, which must outlive the recorder.
    QStringList& log;
    std::unique_ptr<QPromise<bool>> saving;

private:
    State m_state;
    int m_clips = 0;
    float m_level = 0;
    QList<AudioDevice> m_devices;
    std::optional<quint32> m_current;
    bool m_silence = false;
};

/*
 * Lets code written against EnrollmentRecorder drive a real VoiceEnrollmentManager. Calls go
 * straight to the owned manager, and its answers come back without being cached here;
 * stopRecording() alone needs an adapter to fit the interface.
 */
#pragma once

#include <memory>

#include "voice/EnrollmentRecorder.h"

// The enrolment sheet's recorder over a real VoiceEnrollmentManager, which it owns.
//
// Thread rule: GUI thread only, like the manager.
class ManagerEnrollmentRecorder : public EnrollmentRecorder
{
    Q_OBJECT

public:
    // The manager must not be null: the constructor connects to it and the overrides dereference
    // it unchecked.
    explicit ManagerEnrollmentRecorder(std::unique_ptr<VoiceEnrollmentManager> manager, QObject* parent = nullptr);
    ~ManagerEnrollmentRecorder() override;

    // The reference is good only while this recorder lives.
    VoiceEnrollmentManager& manager() const { return *m_manager; }

    const State& state() const override { return m_manager->state(); }
    int clipCount() const override { return m_manager->clipCount(); }
    float peakLevel() const override { return m_manager->peakLevel(); }
    QList<AudioDevice> availableDevices() const override { return m_manager->availableDevices(); }
    std::optional<quint32> currentDeviceID() const override { return m_manager->currentDeviceID(); }
    bool silenceWarningActive() const override { return m_manager->silenceWarningActive(); }

    QFuture<void> prepare() override { return m_manager->prepare(); }
    void selectDevice(const AudioDevice& device) override { m_manager->selectDevice(device); }
    void startRecording() override { m_manager->startRecording(); }
    QFuture<bool> stopRecording() override;
    void cancelRecording() override { m_manager->cancelRecording(); }
    void cleanup() override { m_manager->cleanup(); }
    // The name is handed on as given; nothing is trimmed at this level.
    QFuture<bool> processEnrollment(const QString& name, qint64 colorIndex) override
    {
        return m_manager->processEnrollment(name, colorIndex);
    }

private:
    // Set once at construction and reset only in the destructor, so the calls above can rely on
    // it.
    std::unique_ptr<VoiceEnrollmentManager> m_manager;
};

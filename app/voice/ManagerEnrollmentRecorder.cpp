/*
 * Connects a VoiceEnrollmentManager's signals to those of the EnrollmentRecorder interface: five
 * of them fold into changed(), and the peak level keeps its own.
 */
#include "voice/ManagerEnrollmentRecorder.h"

#include <QFuture>

ManagerEnrollmentRecorder::ManagerEnrollmentRecorder(std::unique_ptr<VoiceEnrollmentManager> manager, QObject* parent)
    : EnrollmentRecorder(parent)
    , m_manager(std::move(manager))
{
    VoiceEnrollmentManager* m = m_manager.get();
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others.
    for (auto signal : { &VoiceEnrollmentManager::stateChanged, &VoiceEnrollmentManager::clipCountChanged,
             &VoiceEnrollmentManager::availableDevicesChanged, &VoiceEnrollmentManager::currentDeviceIDChanged,
             &VoiceEnrollmentManager::silenceWarningActiveChanged })
        connect(m, signal, this, &EnrollmentRecorder::changed);
    connect(m, &VoiceEnrollmentManager::peakLevelChanged, this, &EnrollmentRecorder::peakLevelChanged);
}

// The manager goes first, while this object can still take its last signals.
ManagerEnrollmentRecorder::~ManagerEnrollmentRecorder()
{
    m_manager.reset();
}

QFuture<bool> ManagerEnrollmentRecorder::stopRecording()
{
    // The manager answers before it returns, so the future is already finished when the caller
    // gets it.
    return QtFuture::makeReadyFuture(m_manager->stopRecording());
}

/*
 * Turns raw audio readings into a smoothed drawing amplitude, and supplies the clock that drives
 * the waveform's drift.
 */
#include "voice/WaveMotionModel.h"

#include <algorithm>

#include <QDateTime>

double WaveMotionModel::step(float audioLevel, bool isRecording, int steps)
{
    if (!isRecording) {
        m_smoothedLevel = 0;
        return kIdleAmplitude;
    }
    const double level = std::clamp(double(audioLevel), 0.0, 1.0);
    // From silence, a steady level of 1 gives 0.2, then 0.36.
    for (int i = 0; i < steps; ++i)
        m_smoothedLevel = 0.2 * level + 0.8 * m_smoothedLevel;
    return m_smoothedLevel;
}

double WaveMotionModel::frameTime()
{
    constexpr qint64 kReferenceMsecs = 978307200000LL;
    return double(QDateTime::currentMSecsSinceEpoch() - kReferenceMsecs) / 1000.0;
}

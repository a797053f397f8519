#pragma once

#include <deque>
#include <map>
#include <span>

#include <QList>
#include <QtGlobal>

#include "base/SampleRate.h"

// Sums the captures of the meeting applications' playback streams into one continuous 16 kHz mono stream.
//
// Time comes from outside as a position in frames (the microphone's count of samples, or a monotonic clock):
// never from the captures, since a paused application delivers nothing at all on some servers. Each capture's
// fragments are placed one after another from where its first one arrived; a capture that falls further behind
// than the latency allowance (it paused, or stalled) or runs that far ahead is placed afresh at the present.
// Output is released up to the present minus the allowance, so a fragment arriving a little late still lands in
// place, and silence fills the places no capture covered. Samples that arrive for places already released are
// dropped and counted.
//
// Thread rule: not thread-safe; one thread uses it (the playback-stream source's).
class MeetingAudioMixer
{
public:
    /// How far output trails the present: about 150 ms.
    static constexpr qint64 kLatencyFrames = kStreamSampleRate * 150 / 1000;
    /// The most the mixer holds beyond the released output: five seconds.
    static constexpr qint64 kMaxPendingFrames = 5 * kStreamSampleRate;

    /// Starts an empty stream at position `start`.
    void reset(qint64 start = 0);
    /// Forgets a capture (its stream ended); its samples already summed stay.
    void removeCapture(quint32 capture) { m_tracks.erase(capture); }
    /// Adds one fragment of capture `capture`, which arrived at position `now`.
    void add(quint32 capture, std::span<const float> samples, qint64 now);
    /// The output due at position `now`: everything up to now minus the allowance not released yet.
    QList<float> take(qint64 now);
    /// Everything up to position `end` (the end of the recording), silence where nothing was captured.
    QList<float> flush(qint64 end);

    /// The position up to which output was released.
    qint64 releasedUpTo() const { return m_released; }
    /// Captured samples that could not be placed (too late or too far ahead).
    qint64 droppedFrames() const { return m_dropped; }

private:
    QList<float> release(qint64 end);

    std::map<quint32, qint64> m_tracks; // capture -> position of its next sample
    std::deque<float> m_pending; // sums for positions m_released, m_released + 1, ...
    qint64 m_released = 0;
    qint64 m_dropped = 0;
};

#pragma once

#include <deque>
#include <map>
#include <optional>
#include <span>

#include <QList>
#include <QtGlobal>

#include "SampleRate.h"

// Sums the captures of the meeting applications' playback streams into one continuous 16 kHz mono stream.
//
// Time comes from outside as a position in frames (the microphone's count of samples, or a monotonic clock),
// and each fragment may bring its capture time (when it was recorded, in frames on a steady time base shared by
// the captures). The first capture's first fragment is placed where it ends at the present, or, given the
// present's time on the captures' time base, as long before the present as it was recorded (a capture's first
// audio may come in a burst, long after it was recorded, and it is not shifted by that); from then on the
// captures' fragments are placed by their capture time, a new capture's too (after a server restart, say, when
// the present may still lag), so a fragment that arrives late, or a burst that arrives after the thread stalled,
// lands where its audio belongs and never on top of its predecessors. A fragment without a capture time follows
// its predecessor, and a capture's first one without it ends at the present. A fragment whose place was already
// released goes whole to the nearest place still open when it ends no more than the allowance before that (it
// came late), and afresh at the present when it ends further back (the capture resumed after a pause). A capture's
// first fragment that reaches back into the released output (a burst that came later than the allowance) goes
// whole to the first place still open, and so does any fragment longer than what is still open before the present:
// captured audio is moved later rather than lost. The capture times cannot tell a capture that paused from one
// whose audio came late (they count the audio delivered), so a fragment that came later than the allowance leaves
// the silence already released in its place; add() says how far it moved. Output is released up to the present
// minus the allowance, and silence fills the places no capture covered. Samples beyond what the mixer holds are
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
    /// Adds one fragment of capture `capture`, which arrived at position `now`; `capturedAt` is when its first
    /// sample was recorded, in frames on a steady time base that is the same for every capture, and `nowAt` is
    /// position `now` on that time base. Returns how many frames later than its place (where its capture time
    /// or its predecessor puts it) the fragment went because that place was already released: 0 when in place.
    qint64 add(quint32 capture, std::span<const float> samples, qint64 now, std::optional<qint64> capturedAt = {},
        std::optional<qint64> nowAt = {});
    /// The output due at position `now`: everything up to now minus the allowance not released yet.
    QList<float> take(qint64 now);
    /// Everything up to position `end` (the end of the recording), silence where nothing was captured.
    QList<float> flush(qint64 end);

    /// The position up to which output was released.
    qint64 releasedUpTo() const { return m_released; }
    /// Captured samples that could not be placed (too far ahead of the released output).
    qint64 droppedFrames() const { return m_dropped; }

private:
    QList<float> release(qint64 end);

    struct Track
    {
        qint64 next = 0; // the position of its next sample
        std::optional<qint64> nextCapturedAt; // when that sample is due to be recorded
        bool byTime = false; // placed where its capture time says (never moved since)
    };

    std::map<quint32, Track> m_tracks;
    // Position less capture time, as the captures placed by their time have it.
    std::optional<qint64> m_timeOffset;
    std::deque<float> m_pending; // sums for positions m_released, m_released + 1, ...
    qint64 m_released = 0;
    qint64 m_dropped = 0;
};

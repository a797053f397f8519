#include "recording/MeetingAudioMixer.h"

#include <algorithm>

void MeetingAudioMixer::reset(qint64 start)
{
    m_tracks.clear();
    m_timeOffset.reset();
    m_pending.clear();
    m_released = start;
    m_dropped = 0;
}

qint64 MeetingAudioMixer::add(quint32 capture, std::span<const float> samples, qint64 now,
    std::optional<qint64> capturedAt, std::optional<qint64> nowAt)
{
    const qint64 frames = qint64(samples.size());
    if (frames == 0)
        return 0;
    auto track = m_tracks.find(capture);
    qint64 position = now - frames;
    qint64 belongs = position;
    bool byTime = false;
    if (track == m_tracks.end()) {
        // A new capture goes where its capture time says, as the others went; the very first defines that.
        byTime = bool(capturedAt);
        if (capturedAt && nowAt && !m_timeOffset) {
            // Never ahead of the present.
            position = std::min(now - (*nowAt - *capturedAt), now - frames);
        } else if (capturedAt && m_timeOffset) {
            const qint64 placed = *capturedAt + *m_timeOffset;
            byTime = placed >= m_released && placed + frames <= m_released + kMaxPendingFrames;
            if (byTime)
                position = placed;
        }
        belongs = position;
        // A first burst that reaches back into the output already released (it came late, longer than the
        // allowance) goes whole to the first place still open rather than losing its head.
        position = std::max(position, m_released);
    } else {
        const Track& last = track->second;
        // Recorded later than its predecessor's end by a hole in the capture: the hole stays silence. Never
        // before that end, so a capture's fragments never overlap.
        const qint64 hole
            = capturedAt && last.nextCapturedAt ? std::max<qint64>(0, *capturedAt - *last.nextCapturedAt) : 0;
        position = last.next + hole;
        belongs = position;
        byTime = last.byTime;
        // Its place is already released. Where it ends at most an allowance before that, the fragment came late
        // (a long one on a busy machine, say): it goes to the nearest place still open, whole. Where it ends
        // further back, the capture resumed after a pause: it goes to the present, or where it is longer than
        // what is still open, whole to the first place still open.
        if (position < m_released) {
            position
                = position + frames >= m_released - kLatencyFrames ? m_released : std::max(now - frames, m_released);
            byTime = false;
        }
    }
    if (byTime)
        m_timeOffset = position - *capturedAt;
    m_tracks[capture] = { position + frames, capturedAt ? std::optional(*capturedAt + frames) : std::nullopt, byTime };

    qint64 skip = std::max<qint64>(0, m_released - position);
    const qint64 limit = m_released + kMaxPendingFrames;
    const qint64 placed = std::clamp<qint64>(std::min(position + frames, limit) - (position + skip), 0, frames);
    m_dropped += frames - placed;
    if (placed == 0)
        return position - belongs;
    const qint64 offset = position + skip - m_released;
    if (qint64(m_pending.size()) < offset + placed)
        m_pending.resize(size_t(offset + placed), 0.0f);
    for (qint64 i = 0; i < placed; ++i)
        m_pending[size_t(offset + i)] += samples[size_t(skip + i)];
    return position - belongs;
}

QList<float> MeetingAudioMixer::take(qint64 now)
{
    return release(now - kLatencyFrames);
}

QList<float> MeetingAudioMixer::flush(qint64 end)
{
    return release(end);
}

QList<float> MeetingAudioMixer::release(qint64 end)
{
    QList<float> out;
    if (end <= m_released)
        return out;
    const qint64 frames = end - m_released;
    out.reserve(frames);
    const qint64 held = std::min<qint64>(frames, qint64(m_pending.size()));
    out.append(QList<float>(m_pending.begin(), m_pending.begin() + held));
    m_pending.erase(m_pending.begin(), m_pending.begin() + held);
    out.resize(frames, 0.0f);
    m_released = end;
    return out;
}

#include "recording/MeetingAudioMixer.h"

#include <algorithm>

void MeetingAudioMixer::reset(qint64 start)
{
    m_tracks.clear();
    m_pending.clear();
    m_released = start;
    m_dropped = 0;
}

void MeetingAudioMixer::add(quint32 capture, std::span<const float> samples, qint64 now)
{
    const qint64 frames = qint64(samples.size());
    if (frames == 0)
        return;
    auto track = m_tracks.find(capture);
    qint64 position = track == m_tracks.end() ? -1 : track->second;
    // A first fragment, one after a pause or stall, or one of a capture that runs ahead: it ended about now.
    if (position < 0 || position + frames < now - kLatencyFrames || position > now + kLatencyFrames)
        position = now - frames;
    m_tracks[capture] = position + frames;

    qint64 skip = std::max<qint64>(0, m_released - position);
    const qint64 limit = m_released + kMaxPendingFrames;
    const qint64 placed = std::clamp<qint64>(std::min(position + frames, limit) - (position + skip), 0, frames);
    m_dropped += frames - placed;
    if (placed == 0)
        return;
    const qint64 offset = position + skip - m_released;
    if (qint64(m_pending.size()) < offset + placed)
        m_pending.resize(size_t(offset + placed), 0.0f);
    for (qint64 i = 0; i < placed; ++i)
        m_pending[size_t(offset + i)] += samples[size_t(skip + i)];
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

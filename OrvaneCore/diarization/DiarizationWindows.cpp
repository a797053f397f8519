/*
 * Collects a stream's samples, runs the diarizer on each full window and hands over the part of
 * its result that has not gone out before. m_bufferStartTime follows the front of the sample
 * buffer, while m_lastEmittedTime marks how far results have gone out.
 */
#include "diarization/DiarizationWindows.h"

#include <algorithm>

void DiarizationWindows::reset()
{
    m_sampleBuffer.clear();
    m_bufferStartTime = 0;
    m_lastEmittedTime = 0;
    m_isFirstChunk = true;
    m_isFirstDiarChunk = true;
}

void DiarizationWindows::clear()
{
    m_sampleBuffer.clear();
    m_sampleBuffer.shrink_to_fit();
    m_lastEmittedTime = 0;
    m_isFirstChunk = true;
    m_isFirstDiarChunk = true;
}

void DiarizationWindows::append(
    std::span<const float> samples, double startTime, const Diarize& diarize, const HandOver& handOver)
{
    if (m_isFirstChunk) {
        m_bufferStartTime = startTime;
        m_isFirstChunk = false;
    }
    m_sampleBuffer.insert(m_sampleBuffer.end(), samples.begin(), samples.end());

    while (qsizetype(m_sampleBuffer.size()) >= windowLength) {
        const double windowStart = m_bufferStartTime;
        const double windowEnd = windowStart + double(windowLength) / sampleRate;
        std::optional<QList<TaggedSegment>> segments
            = diarize(std::span<const float>(m_sampleBuffer.data(), windowLength), windowStart);
        // A failed window leaves the boundary where it was, so the next one fills in what it can:
        // if 0 to 10 s fails, the window from 5 to 15 s hands over all its segments.
        if (segments) {
            QList<TaggedSegment> fresh;
            for (TaggedSegment& segment : *segments) {
                if (!m_isFirstDiarChunk) {
                    // The stretch before the boundary went out with the previous window.
                    if (segment.end <= m_lastEmittedTime)
                        continue;
                    // With 0 to 10 s already out, a segment from 8 to 12 s becomes 10 to 12 s.
                    segment.start = std::max(segment.start, m_lastEmittedTime);
                }
                if (segment.start < segment.end)
                    fresh.append(std::move(segment));
            }
            if (!fresh.isEmpty())
                handOver(std::move(fresh));
            m_isFirstDiarChunk = false;
            // A window without segments moves the boundary too, since its audio has been diarized.
            m_lastEmittedTime = std::max(m_lastEmittedTime, windowEnd);
        }
        const qsizetype removed = std::min<qsizetype>(windowStep, qsizetype(m_sampleBuffer.size()));
        m_sampleBuffer.erase(m_sampleBuffer.begin(), m_sampleBuffer.begin() + removed);
        // Advances by what was really removed, after failed windows as well, so the time always
        // belongs to the first buffered sample.
        m_bufferStartTime += double(removed) / sampleRate;
    }
}

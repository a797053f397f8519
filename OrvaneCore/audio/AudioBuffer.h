#pragma once

#include <chrono>
#include <optional>

#include <QList>
#include <QtGlobal>

#include "SampleRate.h"

// PCM audio as the engine passes it around: interleaved frames of 32-bit float or 16-bit integer samples.
// The sample storage is implicitly shared, so copying a buffer is cheap and never copies the samples.
//
// Thread rule: a value type; distinct buffers may be used on distinct threads.

enum class SampleFormat { Float32, Int16 };

struct AudioFormat
{
    double sampleRate = kStreamSampleRate;
    int channels = 1;
    SampleFormat sampleFormat = SampleFormat::Float32;

    int bytesPerFrame() const { return channels * (sampleFormat == SampleFormat::Float32 ? 4 : 2); }
    bool operator==(const AudioFormat&) const = default;
};

class AudioBuffer
{
public:
    AudioBuffer() = default;
    /// A float buffer; `interleaved` holds frames x channels samples.
    AudioBuffer(AudioFormat format, QList<float> interleaved);
    /// A 16-bit integer buffer; `interleaved` holds frames x channels samples.
    AudioBuffer(AudioFormat format, QList<qint16> interleaved);

    const AudioFormat& format() const { return m_format; }
    /// The number of frames (samples per channel).
    qsizetype frameLength() const;
    /// The interleaved float samples; empty unless the format is Float32.
    const QList<float>& floatSamples() const { return m_float; }
    /// The interleaved integer samples; empty unless the format is Int16.
    const QList<qint16>& int16Samples() const { return m_int16; }

    /// When the first frame was recorded, on the steady clock; none when the producer does not know.
    std::optional<std::chrono::steady_clock::time_point> captureTime() const { return m_captureTime; }
    void setCaptureTime(std::chrono::steady_clock::time_point time) { m_captureTime = time; }

private:
    AudioFormat m_format;
    std::optional<std::chrono::steady_clock::time_point> m_captureTime;
    QList<float> m_float;
    QList<qint16> m_int16;
};

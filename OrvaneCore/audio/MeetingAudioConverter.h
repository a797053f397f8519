#pragma once

#include <optional>

#include <QList>

#include "audio/AudioBuffer.h"

struct soxr;

// Brings captured or decoded PCM audio into the engine's one format: 16 kHz, one channel, 32-bit float.
//
// One converter belongs to one stream for that stream's whole life: its resampler's filter state runs on from
// buffer to buffer, so the output of a long recording has exactly (input frames x 16000 / input rate) samples
// once flush() has given the resampler's tail. Converting each buffer on its own would lose the fraction of a
// sample at every buffer (about 14 s an hour at 44.1 kHz).
//
// Thread rule: one converter is used by one thread at a time; the static members may be called from any thread.
class MeetingAudioConverter
{
public:
    MeetingAudioConverter();
    ~MeetingAudioConverter();
    MeetingAudioConverter(MeetingAudioConverter&&) noexcept;
    MeetingAudioConverter& operator=(MeetingAudioConverter&&) noexcept;
    MeetingAudioConverter(const MeetingAudioConverter&) = delete;
    MeetingAudioConverter& operator=(const MeetingAudioConverter&) = delete;

    /// 16000 Hz, one channel, 32-bit float.
    static const AudioFormat& targetFormat();

    /// A buffer of `bytes` bytes of interleaved samples in `format` (as a capture stream delivers them), or none
    /// when they hold no whole frame.
    static std::optional<AudioBuffer> pcmBuffer(const void* data, qsizetype bytes, const AudioFormat& format);

    /// The next piece of this stream in the target format. A buffer already in it is returned as it is (its
    /// samples are shared, not copied) unless it holds a sample that is not a finite number. Channels are averaged
    /// to one. A sample that is not a finite number (NaN, an infinity) is taken as 0 before anything else, so the
    /// output is always finite and as long as it would have been. None when the resampler has produced
    /// nothing yet (it holds the input back for its filter) or the conversion failed; the failure is written to
    /// standard output as "[MeetingAudioConverter] Conversion error: " and the reason.
    std::optional<AudioBuffer> convertTo16kMono(const AudioBuffer& buffer);

    /// True when the last convertTo16kMono() gave none because the buffer could not be converted (a format
    /// without rate or channels, a resampler failure), false when it gave a buffer, was given an empty one, or
    /// the resampler only held the input back.
    bool lastConversionFailed() const { return m_lastConversionFailed; }

    /// The samples the resampler still holds, at the end of the stream; none when it holds none. The converter
    /// then starts afresh.
    std::optional<AudioBuffer> flush();

    /// A copy of channel 0 of a float buffer; empty for an integer or empty buffer.
    static QList<float> toFloatArray(const AudioBuffer& buffer);

private:
    void resetResampler();
    bool process(const float* input, qsizetype frames, QList<float>& output);

    soxr* m_resampler = nullptr;
    double m_inputRate = 0;
    bool m_lastConversionFailed = false;
};

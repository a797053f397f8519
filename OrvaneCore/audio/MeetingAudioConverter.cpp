/*
 * Turns PCM audio into mono Float32 buffers at one target rate. Raw bytes become an AudioBuffer,
 * its channels are averaged and cleaned, and a soxr resampler changes the rate where it differs.
 * That resampler lives across calls, because its filter needs the samples before and after each
 * point; buffers must therefore come in stream order, and flush() at the end hands out what it
 * still holds. A change of input rate flushes the old resampler and starts another.
 */
#include "audio/MeetingAudioConverter.h"
#include "SampleRate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <soxr.h>

#include "base/Logging.h"

namespace
{

// A sample that is not a finite number is silence. Cleaned before the resampler, it cannot spread over the
// filter's length (one NaN would otherwise turn some 30 ms of output into NaN).
float finite(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}

bool allFinite(const QList<float>& samples)
{
    return std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); });
}

// Mono float samples of any buffer: channels averaged, integers scaled to -1..1, non-finite samples 0.
QList<float> monoSamples(const AudioBuffer& buffer)
{
    const int channels = buffer.format().channels;
    const qsizetype frames = buffer.frameLength();
    QList<float> mono(frames);
    const bool isFloat = buffer.format().sampleFormat == SampleFormat::Float32;
    const float* f = buffer.floatSamples().constData();
    const qint16* s = buffer.int16Samples().constData();
    const float scale = 1.0f / float(channels);
    for (qsizetype i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            const qsizetype k = i * channels + c;
            // Samples are interleaved: channel 1 of stereo frame 3 is at index 7. An integer
            // -32768 becomes -1.0 and 32767 just under 1.0.
            sum += isFloat ? finite(f[k]) : float(s[k]) / 32768.0f;
        }
        // Channels near the float limit can still add up to an infinity.
        mono[i] = finite(channels == 1 ? sum : sum * scale);
    }
    return mono;
}

void reportError(const char* reason)
{
    qCWarning(lcAudio, "Meeting audio conversion error: %s", reason);
}

} // namespace

MeetingAudioConverter::MeetingAudioConverter() = default;

MeetingAudioConverter::~MeetingAudioConverter()
{
    resetResampler();
}

// The source is left with no resampler, so its destructor cannot delete the one taken here.
MeetingAudioConverter::MeetingAudioConverter(MeetingAudioConverter&& other) noexcept
    : m_resampler(std::exchange(other.m_resampler, nullptr))
    , m_inputRate(std::exchange(other.m_inputRate, 0))
    , m_lastConversionFailed(std::exchange(other.m_lastConversionFailed, false))
{ }

MeetingAudioConverter& MeetingAudioConverter::operator=(MeetingAudioConverter&& other) noexcept
{
    // Without this check a self-move would delete the resampler it is about to keep.
    if (this != &other) {
        resetResampler();
        m_resampler = std::exchange(other.m_resampler, nullptr);
        m_inputRate = std::exchange(other.m_inputRate, 0);
        m_lastConversionFailed = std::exchange(other.m_lastConversionFailed, false);
    }
    return *this;
}

const AudioFormat& MeetingAudioConverter::targetFormat()
{
    static const AudioFormat format { kStreamSampleRate, 1, SampleFormat::Float32 };
    return format;
}

std::optional<AudioBuffer> MeetingAudioConverter::pcmBuffer(
    const void* data, qsizetype bytes, const AudioFormat& format)
{
    // Checked before the division by the frame size below, which depends on the channel count.
    if (!data || format.channels < 1 || format.sampleRate <= 0)
        return std::nullopt;
    // Rounds down, so a trailing partial frame is dropped: 20 bytes at 8 bytes a frame give 2
    // frames.
    const qsizetype frames = bytes / format.bytesPerFrame();
    if (frames < 1)
        return std::nullopt;
    const qsizetype samples = frames * format.channels;
    if (format.sampleFormat == SampleFormat::Float32) {
        QList<float> values(samples);
        // The samples are copied, so `data` need not outlive the call or be aligned for floats.
        std::memcpy(values.data(), data, samples * sizeof(float));
        return AudioBuffer(format, std::move(values));
    }
    QList<qint16> values(samples);
    std::memcpy(values.data(), data, samples * sizeof(qint16));
    return AudioBuffer(format, std::move(values));
}

// An empty result is not always a failure: an empty buffer, or one the resampler has wholly
// absorbed, gives none either. m_lastConversionFailed, set anew by each call, tells these apart.
std::optional<AudioBuffer> MeetingAudioConverter::convertTo16kMono(const AudioBuffer& buffer)
{
    const AudioFormat& format = buffer.format();
    m_lastConversionFailed = format.sampleRate <= 0 || format.channels < 1;
    if (m_lastConversionFailed || buffer.frameLength() < 1)
        return std::nullopt;
    QList<float> output;
    if (m_resampler && format.sampleRate != m_inputRate) {
        // The stream changed its rate: what the old resampler holds still belongs before the new audio.
        if (auto tail = flush())
            output = tail->floatSamples();
    }
    // Audio already in the target format passes through unchanged, unless a flushed tail must go
    // before it or a non-finite sample needs cleaning.
    if (format == targetFormat() && output.isEmpty() && allFinite(buffer.floatSamples()))
        return buffer;

    const QList<float> mono = monoSamples(buffer);
    if (format.sampleRate == targetFormat().sampleRate) {
        output.append(mono);
    } else {
        // One channel is enough because the mix to mono comes first; a change of channel count at
        // the same rate thus keeps the resampler and its history.
        if (!m_resampler) {
            soxr_error_t error = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            m_resampler = soxr_create(format.sampleRate, targetFormat().sampleRate, 1, &error, &io, &quality, nullptr);
            if (error || !m_resampler) {
                reportError(error ? error : "resampler could not be created");
                m_resampler = nullptr;
                m_lastConversionFailed = true;
                return std::nullopt;
            }
            // Set only once the resampler exists; process() divides by it.
            m_inputRate = format.sampleRate;
        }
        if (!process(mono.constData(), mono.size(), output)) {
            m_lastConversionFailed = true;
            return std::nullopt;
        }
    }
    if (output.isEmpty())
        return std::nullopt;
    return AudioBuffer(targetFormat(), std::move(output));
}

std::optional<AudioBuffer> MeetingAudioConverter::flush()
{
    if (!m_resampler)
        return std::nullopt;
    QList<float> output;
    const bool ok = process(nullptr, 0, output);
    // The null input has ended the soxr stream, so later audio needs a new resampler.
    resetResampler();
    if (!ok || output.isEmpty())
        return std::nullopt;
    return AudioBuffer(targetFormat(), std::move(output));
}

// Takes the first channel only, where the conversion averages them all; integer buffers give an
// empty list.
QList<float> MeetingAudioConverter::toFloatArray(const AudioBuffer& buffer)
{
    if (buffer.format().sampleFormat != SampleFormat::Float32 || buffer.frameLength() == 0)
        return {};
    const int channels = buffer.format().channels;
    if (channels == 1)
        return buffer.floatSamples();
    QList<float> channel0(buffer.frameLength());
    for (qsizetype i = 0; i < channel0.size(); ++i)
        channel0[i] = buffer.floatSamples()[i * channels];
    return channel0;
}

void MeetingAudioConverter::resetResampler()
{
    if (m_resampler)
        soxr_delete(m_resampler);
    m_resampler = nullptr;
    m_inputRate = 0;
}

// Feeds `frames` samples (none and a null `input` at the end of the stream) and appends all output the
// resampler gives now.
bool MeetingAudioConverter::process(const float* input, qsizetype frames, QList<float>& output)
{
    const double ratio = targetFormat().sampleRate / m_inputRate;
    // Room for the expected output plus a margin: 4800 frames at a ratio of 1/3 give 1600 + 256 =
    // 1856. When flushing, `frames` is 0 and the loop drains 256 samples at a time.
    const size_t chunk = size_t(std::ceil(double(frames) * ratio)) + 256;
    size_t consumed = 0;
    for (;;) {
        const qsizetype start = output.size();
        output.resize(start + qsizetype(chunk));
        size_t used = 0;
        size_t produced = 0;
        const float* in = input ? input + consumed : nullptr;
        soxr_error_t error
            = soxr_process(m_resampler, in, size_t(frames) - consumed, &used, output.data() + start, chunk, &produced);
        // Cuts off the unused part of the chunk, on an error too, so `output` holds only samples
        // soxr wrote.
        output.resize(start + qsizetype(produced));
        if (error) {
            reportError(error);
            return false;
        }
        consumed += used;
        // A full output chunk may leave more waiting; otherwise all input is taken and all output given.
        if (produced < chunk && consumed >= size_t(frames))
            return true;
    }
}

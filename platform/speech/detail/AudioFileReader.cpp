#include "AudioFileReader.h"
#include "base/SampleRate.h"

#include <memory>

#include <sndfile.h>
#include <soxr.h>

namespace speech::detail
{

namespace
{

struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

Expected<std::vector<float>, QString> readMono16k(const QString& path)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.toLocal8Bit().constData(), SFM_READ, &info));
    if (!file)
        return makeUnexpected(QStringLiteral("The audio file %1 could not be read: %2")
                                  .arg(path, QString::fromUtf8(sf_strerror(nullptr))));
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        return makeUnexpected(QStringLiteral("The audio file %1 has no usable audio.").arg(path));

    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * info.channels);
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    std::vector<float> mono(static_cast<std::size_t>(read));
    for (std::size_t frame = 0; frame < mono.size(); ++frame) {
        float sum = 0;
        for (int channel = 0; channel < info.channels; ++channel)
            sum += interleaved[frame * info.channels + channel];
        mono[frame] = sum / static_cast<float>(info.channels);
    }
    if (info.samplerate == kStreamSampleRate || mono.empty())
        return mono;

    const double ratio = double(kStreamSampleRate) / info.samplerate;
    std::vector<float> resampled(static_cast<std::size_t>(mono.size() * ratio) + 16);
    std::size_t used = 0;
    std::size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (soxr_error_t error = soxr_oneshot(info.samplerate, kStreamSampleRate, 1, mono.data(), mono.size(), &used,
            resampled.data(), resampled.size(), &produced, &io, &quality, nullptr))
        return makeUnexpected(
            QStringLiteral("The audio file %1 could not be resampled: %2").arg(path, QString::fromUtf8(error)));
    resampled.resize(produced);
    return resampled;
}

} // namespace speech::detail

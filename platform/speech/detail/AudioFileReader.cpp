/*
 * Loads a whole recording into memory as mono samples and, where its rate differs from
 * kStreamSampleRate, converts it in a single soxr call.
 */
#include "AudioFileReader.h"

#include <soxr.h>

#include "MonoAudioFile.h"
#include "SampleRate.h"

namespace speech::detail
{

Expected<std::vector<float>, QString> readMono16k(const QString& path)
{
    auto audio = MonoAudioFile::read(path.toLocal8Bit().toStdString());
    if (!audio && audio.error().kind == MonoAudioFile::Error::Kind::Unreadable)
        return makeUnexpected(QStringLiteral("The audio file %1 could not be read: %2")
                                  .arg(path, QString::fromStdString(audio.error().reason)));
    if (!audio)
        return makeUnexpected(QStringLiteral("The audio file %1 has no usable audio.").arg(path));
    std::vector<float>& mono = audio->samples;
    // Empty audio leaves here too, so the resampler always has input. `mono` is a reference into
    // `audio`, hence the explicit move to avoid a copy.
    if (audio->sampleRate == kStreamSampleRate || mono.empty())
        return std::move(mono);

    const double ratio = double(kStreamSampleRate) / audio->sampleRate;
    // Room for the expected length, rounded down, plus 16 spare samples: 8000 samples at 8 kHz get
    // 16016 places.
    std::vector<float> resampled(static_cast<std::size_t>(mono.size() * ratio) + 16);
    std::size_t used = 0;
    std::size_t produced = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (soxr_error_t error = soxr_oneshot(audio->sampleRate, kStreamSampleRate, 1, mono.data(), mono.size(), &used,
            resampled.data(), resampled.size(), &produced, &io, &quality, nullptr))
        return makeUnexpected(
            QStringLiteral("The audio file %1 could not be resampled: %2").arg(path, QString::fromUtf8(error)));
    // Drops the unused room, which would otherwise be decoded as silence at the end.
    resampled.resize(produced);
    return resampled;
}

} // namespace speech::detail

/*
 * Decodes a whole sound file through libsndfile into interleaved floats, then averages the
 * channels of each frame into one mono sample. An unopenable file and a header without usable
 * audio come back as different error kinds.
 */
#include "MonoAudioFile.h"

#include <memory>

#include <sndfile.h>

namespace
{

// Lets the unique_ptr close the handle on every return path; it is not called for a null handle.
struct SndfileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

Expected<MonoAudioFile, MonoAudioFile::Error> MonoAudioFile::read(const std::filesystem::path& file)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndfileCloser> handle(sf_open(file.c_str(), SFM_READ, &info));
    // With no handle to ask, sf_strerror(nullptr) gives the reason of the failed open.
    if (!handle)
        return makeUnexpected(Error { Error::Kind::Unreadable, sf_strerror(nullptr) });
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        return makeUnexpected(Error { Error::Kind::NoUsableAudio, {} });

    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
    // Counts frames, not single floats, and may return fewer than the header promised, so the
    // result is sized from it.
    const sf_count_t read = sf_readf_float(handle.get(), interleaved.data(), info.frames);
    MonoAudioFile audio { std::vector<float>(static_cast<std::size_t>(read > 0 ? read : 0)), info.samplerate };
    for (std::size_t frame = 0; frame < audio.samples.size(); ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += interleaved[frame * channels + channel];
        audio.samples[frame] = sum / static_cast<float>(channels);
    }
    return audio;
}

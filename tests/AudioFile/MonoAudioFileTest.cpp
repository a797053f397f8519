/*
 * Checks MonoAudioFile::read against a small WAV with known samples, a text file named .wav and a
 * path that does not exist. The files are removed right after the read, before the result is
 * checked, so a failed check leaves none behind.
 */
#include "MonoAudioFile.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include <sndfile.h>

#include <gtest/gtest.h>

namespace
{

std::filesystem::path tempFile(const char* name)
{
    // The process id keeps test processes running at the same time off each other's files.
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + name);
}

// A 44.1 kHz stereo file: channels are averaged and the file's own rate is reported.
TEST(MonoAudioFile, AveragesChannelsAtTheFilesRate)
{
    const auto path = tempFile("-stereo.wav");
    SF_INFO info { 0, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0 };
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(out, nullptr);
    // Three interleaved frames: (0.5 + 0.1) / 2 = 0.3, (-0.25 - 0.75) / 2 = -0.5 and (0 + 1) / 2 =
    // 0.5.
    const std::vector<float> frames { 0.5f, 0.1f, -0.25f, -0.75f, 0.0f, 1.0f };
    ASSERT_EQ(sf_writef_float(out, frames.data(), 3), 3);
    sf_close(out);

    auto audio = MonoAudioFile::read(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 44100);
    EXPECT_EQ(audio->samples, (std::vector<float> { 0.3f, -0.5f, 0.5f }));
}

TEST(MonoAudioFile, ANonAudioFileIsUnreadableWithItsReason)
{
    const auto path = tempFile("-text.wav");
    std::ofstream(path) << "not audio";
    auto audio = MonoAudioFile::read(path);
    std::filesystem::remove(path);
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().kind, MonoAudioFile::Error::Kind::Unreadable);
    EXPECT_FALSE(audio.error().reason.empty());
    EXPECT_FALSE(MonoAudioFile::read(tempFile("-missing.wav")));
}

} // namespace

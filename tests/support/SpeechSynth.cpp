/*
 * Turns text into 16 kHz mono float samples by running command-line synthesisers through the
 * shell, and holds helpers to trim and store such samples. synthesize() builds one shell command
 * per voice, with sox as the last converter, and readFloats() collects the raw floats from its
 * output. Failures surface as an empty vector, not as an error text.
 */
#include "SpeechSynth.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testspeech
{

namespace
{

// The words are ours (tests and the benchmark's sentence list), but quoting keeps the shell out of them.
std::string shellQuoted(const std::string& text)
{
    // Inside single quotes only the quote itself is special, so it closes, escapes and reopens
    // them: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::vector<float> readFloats(const std::string& command)
{
    std::vector<float> samples;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return samples;
    float buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, sizeof(float), 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + n);
    // A non-zero exit status discards what was already read, so a caller never gets speech cut
    // short by a reported failure.
    if (pclose(pipe) != 0)
        samples.clear();
    return samples;
}

const char* kToFloat16k = " | sox -q -t wav - -t raw -r 16000 -c 1 -e floating-point -b 32 - 2>/dev/null";

} // namespace

std::string Voice::key() const
{
    std::ostringstream out;
    out << (engine == Engine::Espeak ? "espeak:" : "flite:") << name;
    // Only the espeak-ng command takes a pitch, so only its keys carry one, as in
    // espeak:en-us+m3/p50.
    if (engine == Engine::Espeak)
        out << "/p" << pitch;
    return out.str();
}

bool espeakAvailable()
{
    return std::system("command -v espeak-ng >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

std::vector<float> synthesize(const Voice& voice, const std::string& text)
{
    std::ostringstream command;
    if (voice.engine == Voice::Engine::Espeak) {
        command << "espeak-ng -v " << shellQuoted(voice.name) << " -s " << voice.wordsPerMinute << " -p " << voice.pitch
                << " --stdout " << shellQuoted(text) << " 2>/dev/null" << kToFloat16k;
    } else {
        char path[] = "/tmp/orvane-flite-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return {};
        // Only the unique name is needed: flite writes to the path itself.
        close(fd);
        // When flite fails, && skips cat and sox, so no samples arrive; rm after the semicolon
        // runs either way.
        command << "flite -voice " << shellQuoted(voice.name) << " -t " << shellQuoted(text) << " -o " << path
                << " >/dev/null 2>&1 && cat " << path << kToFloat16k << "; rm -f " << path;
    }
    return readFloats(command.str());
}

std::vector<float> trimSilence(std::vector<float> samples)
{
    constexpr float kLevel = 0.003f;
    std::size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < kLevel)
        ++first;
    // Stopping at first keeps the range valid: wholly silent input gives first == last and an
    // empty result.
    std::size_t last = samples.size();
    while (last > first && std::fabs(samples[last - 1]) < kLevel)
        --last;
    return std::vector<float>(samples.begin() + std::ptrdiff_t(first), samples.begin() + std::ptrdiff_t(last));
}

bool writeWav(const std::string& path, const std::vector<float>& samples)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = std::uint32_t(samples.size() * sizeof(float));
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36. One sample gives 40.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(16000);
    u32(16000 * 4);
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(bytes));
    return bool(out);
}

} // namespace testspeech

#pragma once

#include <string>
#include <vector>

// Real synthetic speech for tests and benchmarks: espeak-ng or flite, converted by sox to 16 kHz mono floats.
// No Qt. Thread rules: the functions start child processes and may run on any thread.
namespace testspeech
{

struct Voice
{
    enum class Engine { Espeak, Flite };
    Engine engine = Engine::Espeak;
    /// espeak-ng: a voice with an optional variant ("en-us+m3"); flite: a voice name ("slt").
    std::string name;
    int wordsPerMinute = 160; ///< espeak-ng only
    int pitch = 50; ///< espeak-ng only, 0 .. 99

    /// A readable key, unique per distinct voice.
    std::string key() const;
};

/// True when espeak-ng and sox are installed.
bool espeakAvailable();

/// The text spoken by the voice, at 16 kHz mono; empty when the synthesiser or sox is missing or fails.
std::vector<float> synthesize(const Voice& voice, const std::string& text);

/// Leading and trailing samples below about -50 dBFS removed.
std::vector<float> trimSilence(std::vector<float> samples);

/// Writes 16 kHz mono 32-bit float samples as a WAV file; false on failure.
bool writeWav(const std::string& path, const std::vector<float>& samples);

} // namespace testspeech

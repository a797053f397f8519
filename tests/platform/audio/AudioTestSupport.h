#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QList>

#include "PipeWireSession.h"
#include "PulseAudioDaemon.h"

// The sound servers every capture test runs against.
enum class Server {
    PulseAudio,
    PipeWire,
};

inline std::string serverName(Server server)
{
    return server == Server::PulseAudio ? "PulseAudio" : "PipeWire";
}

// Names the server in the test runner's listings.
inline void PrintTo(Server server, std::ostream* out)
{
    *out << serverName(server);
}

inline const auto kEveryServer = testing::Values(Server::PulseAudio, Server::PipeWire);

// A private server of each kind for the whole test suite: each is started before the first test that needs it
// and stopped after the last test; PULSE_SERVER points at the one of the running test. A derived fixture calls
// useServer() from its SetUp().
class SoundServerTest : public testing::Test
{
protected:
    static void TearDownTestSuite()
    {
        for (auto& server : servers())
            server.reset();
    }
    void useServer(Server kind)
    {
        m_kind = kind;
        auto& server = servers()[size_t(kind)];
        if (!server) {
            if (kind == Server::PulseAudio)
                server = std::make_unique<testsupport::PulseAudioDaemon>();
            else
                server = std::make_unique<testsupport::PipeWireSession>();
            if (!server->start()) {
                const QString why = server->errorText();
                server.reset();
                FAIL() << qPrintable(why);
            }
        }
        qputenv("PULSE_SERVER", server->serverAddress().toUtf8());
    }
    testsupport::SoundServer* daemon() const { return servers()[size_t(m_kind)].get(); }

private:
    static std::array<std::unique_ptr<testsupport::SoundServer>, 2>& servers()
    {
        static std::array<std::unique_ptr<testsupport::SoundServer>, 2> instances;
        return instances;
    }
    Server m_kind = Server::PulseAudio;
};

// The fixture of a test that runs once on each server.
class EveryServerTest : public SoundServerTest, public testing::WithParamInterface<Server>
{
protected:
    void SetUp() override { useServer(GetParam()); }
};

/// Interleaved stereo: `leadIn` seconds of silence, then a sine of `hz` for `seconds` (left at amplitude
/// `left`, right at `right`), then `tail` seconds of silence.
inline std::vector<float> stereoTone(
    int rate, double hz, double seconds, float left, float right, double leadIn = 0, double tail = 0)
{
    const size_t silentHead = size_t(leadIn * rate);
    const size_t toneFrames = size_t(seconds * rate);
    std::vector<float> samples((silentHead + toneFrames + size_t(tail * rate)) * 2, 0.0f);
    for (size_t i = 0; i < toneFrames; ++i) {
        const float v = float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        samples[(silentHead + i) * 2] = left * v;
        samples[(silentHead + i) * 2 + 1] = right * v;
    }
    return samples;
}

struct ToneMeasure
{
    qsizetype first = -1; // first sample above the threshold
    qsizetype last = -1;
    int crossings = 0; // zero crossings between first and last, outside silent stretches
    float peak = 0;
    qsizetype toned = 0; // samples between first and last outside silent stretches
    qsizetype longestSilence = 0; // the longest silent stretch between first and last, in samples

    /// Zero crossings per second of the tone itself: a stretch where the player fell silent (it could not keep
    /// its buffer filled) is left out, as it is no part of the tone's frequency.
    double crossingsPerSecond(double rate) const { return toned > 0 ? crossings * rate / double(toned) : 0; }
};

/// A run of this many samples below the threshold is silence, not the neighbourhood of a zero crossing (a tone
/// of 300 Hz or more at 16 kHz and amplitude 0.2 or more stays below 0.05 for a few samples at most).
inline constexpr qsizetype kSilentRun = 16;

inline ToneMeasure measureTone(const QList<float>& samples, float threshold = 0.05f)
{
    ToneMeasure m;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            if (m.first < 0)
                m.first = i;
            m.last = i;
        }
        m.peak = std::max(m.peak, std::abs(samples[i]));
    }
    // Crossings inside a silent stretch (a resampler's faint ringing where the tone broke off) are no part of it.
    qsizetype quiet = 0;
    int quietCrossings = 0;
    for (qsizetype i = m.first; m.first >= 0 && i <= m.last + 1; ++i) {
        const bool crossing = i > m.first && i <= m.last && (samples[i - 1] < 0) != (samples[i] < 0);
        if (i <= m.last && std::abs(samples[i]) <= threshold) {
            ++quiet;
            quietCrossings += crossing;
            continue;
        }
        if (quiet < kSilentRun) {
            m.toned += quiet;
            m.crossings += quietCrossings;
        } else {
            m.longestSilence = std::max(m.longestSilence, quiet);
        }
        m.crossings += crossing;
        m.toned += i <= m.last ? 1 : 0;
        quiet = 0;
        quietCrossings = 0;
    }
    return m;
}

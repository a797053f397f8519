#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport
{

// A private sound server for one test suite that libpulse clients reach through PULSE_SERVER (PulseAudio, or
// PipeWire's pulse server), with the same devices on each: the null sink kSpeaker (default output), the null
// sink kMicFeed and the remapped source kTestMicrophone fed from its monitor (default input). One test body runs
// against either. pactl() and play() are plain clients of whichever server PULSE_SERVER names.
//
// Thread rule: GUI (test) thread only.
class SoundServer
{
public:
    static constexpr const char* kSpeaker = "orvane_test_speaker";
    static constexpr const char* kMicFeed = "orvane_test_micfeed";
    static constexpr const char* kTestMicrophone = "orvane_test_mic";

    virtual ~SoundServer() = default;

    /// Starts the server and waits until its devices are ready; false (with the reason in errorText()) on failure.
    virtual bool start() = 0;
    /// SIGTERM to each of the server's processes by its id, then waits for them to end.
    virtual void stop() = 0;

    /// SIGSTOP to the process serving the pulse protocol: it keeps its connections but answers nothing (a stuck
    /// server) until thaw().
    virtual void freeze() = 0;
    /// SIGCONT to that process.
    virtual void thaw() = 0;

    /// The id of the process serving the pulse protocol.
    virtual qint64 processId() const = 0;
    virtual QString serverAddress() const = 0;
    virtual const QString& errorText() const = 0;

    /// Ends the record stream with the pulse index `index` from the server's side, as when the user closes it
    /// in a mixer: its client sees the stream fail. False when the server did not do it.
    virtual bool killSourceOutput(quint32 index) = 0;

    /// Runs pactl against the server; its standard output, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments);
    /// Makes `sink` (`source`) the default output (input) and waits until the server reports it: on PipeWire the
    /// session manager applies it a moment after pactl returned. False when it did not within 10 s.
    bool setDefaultSink(const QString& sink);
    bool setDefaultSource(const QString& source);
    /// Plays interleaved float samples into `sink` through pacat (with a 200 ms buffer); the process ends when
    /// they are played.
    std::unique_ptr<QProcess> play(const QString& sink, const std::vector<float>& interleaved, int rate, int channels);
    /// The same, through `program`: a copy of pacat under another name plays as that application; `options` are
    /// more of pacat's options (such as the client name it gives).
    std::unique_ptr<QProcess> playWith(const QString& program, const QString& sink,
        const std::vector<float>& interleaved, int rate, int channels, const QStringList& options = {});

private:
    bool setDefault(const QString& kind, const QString& name);
};

} // namespace testsupport

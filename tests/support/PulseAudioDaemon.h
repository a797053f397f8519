#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport
{

// A private PulseAudio daemon for one test suite, started through tests/support/pulse-test-daemon in a
// temporary folder of its own and stopped by its process id. While it runs, PULSE_SERVER points this process
// (and the tools it starts) at it. Its devices: the null sink kSpeaker (default output), the null sink kMicFeed
// and the remapped source kTestMicrophone fed from it (default input).
//
// Runs as root too (see the script). Thread rule: GUI (test) thread only.
class PulseAudioDaemon
{
public:
    static constexpr const char* kSpeaker = "orvane_test_speaker";
    static constexpr const char* kMicFeed = "orvane_test_micfeed";
    static constexpr const char* kTestMicrophone = "orvane_test_mic";

    PulseAudioDaemon();
    ~PulseAudioDaemon();

    /// Starts the daemon and waits until it answers; false (with the reason in errorText()) on failure.
    bool start();
    /// SIGTERM to the daemon's process id, then waits for it to end.
    void stop();

    /// SIGSTOP to the daemon: it keeps its connections but answers nothing (a stuck server) until thaw().
    void freeze();
    /// SIGCONT to the daemon.
    void thaw();

    qint64 processId() const;
    QString serverAddress() const;
    const QString& errorText() const { return m_error; }

    /// Runs pactl against the daemon; its standard output, or none when it failed.
    std::optional<QString> pactl(const QStringList& arguments);
    /// Runs one command of the daemon's command line interface (kill-source-output N, ...); false when the
    /// daemon could not be reached or did not answer within 5 s.
    bool command(const QString& line);
    /// Plays interleaved float samples into `sink` through pacat (with a 200 ms buffer); the process ends when
    /// they are played.
    std::unique_ptr<QProcess> play(const QString& sink, const std::vector<float>& interleaved, int rate, int channels);
    /// As play(), with `program` (a copy of pacat under another name: the application the server then lists).
    std::unique_ptr<QProcess> playWith(
        const QString& program, const QString& sink, const std::vector<float>& interleaved, int rate, int channels);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_error;
};

} // namespace testsupport

#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "SoundServer.h"

namespace testsupport
{

// A private PulseAudio daemon for one test suite, started through tests/support/pulse-test-daemon in a
// temporary folder of its own and stopped by its process id. While it runs, PULSE_SERVER points this process
// (and the tools it starts) at it. Its devices are those of every SoundServer.
//
// Runs as root too (see the script). Thread rule: GUI (test) thread only.
class PulseAudioDaemon : public SoundServer
{
public:
    PulseAudioDaemon();
    ~PulseAudioDaemon() override;

    /// Starts the daemon and waits until it answers; false (with the reason in errorText()) on failure.
    bool start() override;
    /// SIGTERM to the daemon's process id, then waits for it to end.
    void stop() override;

    /// SIGSTOP to the daemon: it keeps its connections but answers nothing (a stuck server) until thaw().
    void freeze() override;
    /// SIGCONT to the daemon.
    void thaw() override;

    qint64 processId() const override;
    QString serverAddress() const override;
    const QString& errorText() const override { return m_error; }
    /// kill-source-output through the command line interface.
    bool killSourceOutput(quint32 index) override;

    /// Runs one command of the daemon's command line interface (kill-source-output N, ...); false when the
    /// daemon could not be reached or did not answer within 5 s.
    bool command(const QString& line);

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_error;
};

} // namespace testsupport

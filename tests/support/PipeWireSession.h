#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include "SoundServer.h"

namespace testsupport
{

// A private PipeWire session for one test suite, all of its state in a temporary folder of its own (runtime,
// state, configuration and home folders, so nothing of the user's is read or written): its own D-Bus session
// bus, pipewire, the WirePlumber session manager and pipewire-pulse, each started here and stopped by its
// process id. WirePlumber watches no hardware (no sound cards, cameras or Bluetooth). While it runs,
// PULSE_SERVER points this process (and the tools it starts) at its pulse server; its devices are those of
// every SoundServer, made with pactl.
//
// Runs as root too (CI): PipeWire needs no more than its own runtime folder. Thread rule: GUI (test) thread only.
class PipeWireSession : public SoundServer
{
public:
    PipeWireSession();
    ~PipeWireSession() override;

    /// Starts the session and waits (at most 15 s a step) until its devices are the defaults.
    bool start() override;
    void stop() override;

    /// SIGSTOP to pipewire-pulse; PipeWire itself runs on.
    void freeze() override;
    void thaw() override;

    /// pipewire-pulse's process id.
    qint64 processId() const override;
    QString serverAddress() const override;
    const QString& errorText() const override { return m_error; }

    /// Destroys the PipeWire node behind the record stream (the pulse index is the node's serial number).
    bool killSourceOutput(quint32 index) override;

private:
    bool launch(QProcess& process, const QString& program, const QStringList& arguments);
    bool fail(const QString& why);
    bool writeConfiguration();
    bool makeDevices();
    /// Runs a PipeWire tool inside the session; its standard output, or none when it failed.
    std::optional<QString> tool(const QString& program, const QStringList& arguments);

    QTemporaryDir m_folder;
    QProcessEnvironment m_environment;
    // In the order they start; stopped the other way round.
    QProcess m_bus;
    QProcess m_pipewire;
    QProcess m_sessionManager;
    QProcess m_pulse;
    QString m_error;
};

} // namespace testsupport

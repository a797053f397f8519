/*
 * Brings up a private sound server out of four child processes and takes it down again. start()
 * writes the configuration, builds m_environment, then starts the bus, pipewire, the session
 * manager and the pulse server in that order, since the later ones connect to the sockets of the
 * earlier ones. Once pactl gets an answer, makeDevices() loads the test devices and makes them the
 * defaults. A step that fails goes through fail(), which keeps the reason and stops whatever
 * already runs. The tools run by tool() share m_environment with the servers, so they reach this
 * session only after start() has filled it.
 */
#include "PipeWireSession.h"

#include <csignal>
#include <cstring>
#include <functional>

#include <sys/prctl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "Wait.h"

namespace testsupport
{

namespace
{

constexpr std::chrono::seconds kStepTimeout { 15 };

// Configuration drop-ins, read after the system's own: the session manager watches no hardware.
constexpr const char* kNoDevices = "alsa_monitor.enabled = false\n"
                                   "v4l2_monitor.enabled = false\n"
                                   "libcamera_monitor.enabled = false\n";
constexpr const char* kNoBluetooth = "bluez_monitor.enabled = false\n";

// Creates the missing parent folders first, and counts a short write as a failure.
bool writeFile(const QString& path, const char* text)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(text) == qint64(std::strlen(text));
}

} // namespace

PipeWireSession::PipeWireSession()
    : m_folder(QDir::tempPath() + QStringLiteral("/orvane-pipewire-XXXXXX"))
{
    for (QProcess* process : { &m_bus, &m_pipewire, &m_sessionManager, &m_pulse }) {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        // A test that dies takes its session along (see PulseAudioDaemon).
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
}

PipeWireSession::~PipeWireSession()
{
    stop();
}

QString PipeWireSession::serverAddress() const
{
    return u"unix:" + m_folder.path() + u"/runtime/pulse/native";
}

qint64 PipeWireSession::processId() const
{
    return m_pulse.processId();
}

bool PipeWireSession::fail(const QString& why)
{
    // The reason is stored before stop(), which leaves m_error alone, so errorText() still tells
    // it afterwards. Passing m_error itself, as start() does after a failed launch(), keeps the
    // text that launch() put there.
    m_error = why;
    stop();
    return false;
}

bool PipeWireSession::launch(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    if (process.waitForStarted())
        return true;
    m_error = program + u": " + process.errorString();
    return false;
}

bool PipeWireSession::writeConfiguration()
{
    const QString root = m_folder.path();
    for (const char* folder : { "runtime", "home", "state", "config", "data" }) {
        if (!QDir().mkpath(root + u'/' + QLatin1String(folder)))
            return false;
    }
    // The XDG rules want the runtime folder open to its owner alone (mode 0700), whatever the
    // umask gave it.
    if (!QFile::setPermissions(root + u"/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return false;
    return writeFile(root + u"/config/wireplumber/main.lua.d/51-orvane-test.lua", kNoDevices)
        && writeFile(root + u"/config/wireplumber/bluetooth.lua.d/51-orvane-test.lua", kNoBluetooth);
}

bool PipeWireSession::start()
{
    if (!m_folder.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (!writeConfiguration())
        return fail(QStringLiteral("could not write the session's configuration"));
    const QString root = m_folder.path();
    const QString bus = root + u"/bus";

    // Starts from the caller's environment so that PATH and the like still work, then drops the
    // variables that would lead a child to the user's own bus, display or sound server. With them
    // gone, the sockets are looked up under the XDG folders set below.
    m_environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
        { "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_RUNTIME_PATH",
            "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_CONFIG_DIR", "WIREPLUMBER_CONFIG_DIR" })
        m_environment.remove(QLatin1String(name));
    m_environment.insert(QStringLiteral("HOME"), root + u"/home");
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + u"/runtime");
    m_environment.insert(QStringLiteral("XDG_STATE_HOME"), root + u"/state");
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + u"/config");
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), root + u"/data");
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), u"unix:path=" + bus);
    // Errors only: their start-up notes would fill every test's output.
    m_environment.insert(QStringLiteral("PIPEWIRE_DEBUG"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("WIREPLUMBER_DEBUG"), QStringLiteral("1"));

    // The wait also ends when the process dies, so a server that exits at once fails the step
    // without using up the 15 s. The state is therefore read again afterwards: only a process
    // still running counts as up.
    const auto upWith = [&](const QProcess& process, const std::function<bool()>& ready) {
        return waitUntil([&] { return process.state() != QProcess::Running || ready(); }, kStepTimeout)
            && process.state() == QProcess::Running;
    };
    // The socket file at the given address is the sign that the bus accepts clients. --nofork
    // keeps the daemon as the direct child, so that its process id is the one stop() signals.
    if (!launch(m_bus, QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                u"--address=unix:path=" + bus })
        || !upWith(m_bus, [&] { return QFileInfo::exists(bus); }))
        return fail(QStringLiteral("the session bus did not come up"));
    // The session manager and the pulse server are clients of the pipewire-0 socket, hence the
    // wait for it before either is started.
    if (!launch(m_pipewire, QStringLiteral("pipewire"), {})
        || !upWith(m_pipewire, [&] { return QFileInfo::exists(root + u"/runtime/pipewire-0"); }))
        return fail(QStringLiteral("pipewire did not come up"));
    // Nothing waits for the session manager here; what depends on it is settled in makeDevices().
    if (!launch(m_sessionManager, QStringLiteral("wireplumber"), {})
        || !launch(m_pulse, QStringLiteral("pipewire-pulse"), {}))
        return fail(m_error);
    // Has to come before the first pactl below, which finds the private server through this
    // variable.
    qputenv("PULSE_SERVER", serverAddress().toUtf8());
    if (!upWith(m_pulse, [&] { return pactl({ QStringLiteral("info") }).has_value(); }))
        return fail(QStringLiteral("pipewire-pulse did not come up"));
    if (!makeDevices())
        return fail(QStringLiteral("the PipeWire session's devices did not come up"));
    return true;
}

bool PipeWireSession::makeDevices()
{
    const QString speaker = QString::fromLatin1(kSpeaker);
    const QString feed = QString::fromLatin1(kMicFeed);
    const QString microphone = QString::fromLatin1(kTestMicrophone);
    const QString format = QStringLiteral("rate=48000 channels=2 format=float32le");
    const QList<QStringList> commands {
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), u"sink_name=" + speaker, format,
            QStringLiteral("sink_properties=device.description=OrvaneTestSpeaker") },
        { QStringLiteral("load-module"), QStringLiteral("module-null-sink"), u"sink_name=" + feed, format,
            QStringLiteral("sink_properties=device.description=OrvaneTestMicFeed") },
        { QStringLiteral("load-module"), QStringLiteral("module-remap-source"), u"source_name=" + microphone,
            u"master=" + feed + u".monitor",
            QStringLiteral("source_properties=device.description=OrvaneTestMicrophone") },
    };
    // A module whose master the server has not registered yet is refused at once (seen under load with the
    // remapped microphone): each command is tried again until the step's bound; a refused one creates nothing.
    for (const QStringList& command : commands) {
        // Both null sinks come before the remapped source, because that one names the feed's
        // monitor as its master. Each command has its own 15 s, so a slow first module takes
        // nothing from the next.
        if (!waitUntil([&] { return pactl(command).has_value(); }, kStepTimeout))
            return false;
    }
    // WirePlumber makes them the defaults once it has seen them.
    return setDefaultSink(speaker) && setDefaultSource(microphone);
}

void PipeWireSession::stop()
{
    // A process stopped by SIGSTOP does not act on SIGTERM until it is continued; without this a
    // frozen pulse server would sit out the full 10 s and then be killed.
    thaw();
    // Clients end before the servers they are connected to. Processes that are not running are
    // skipped, so the call may be repeated, as when the destructor follows a failed start().
    for (QProcess* process : { &m_pulse, &m_sessionManager, &m_pipewire, &m_bus }) {
        if (process->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process->processId()), SIGTERM);
        // Ten seconds for an orderly end, then SIGKILL. The second wait collects the killed
        // process and returns at once if the first one already saw it finish.
        if (!process->waitForFinished(10000))
            process->kill();
        process->waitForFinished();
    }
}

void PipeWireSession::freeze()
{
    // The check matters beyond saving a call: processId() is 0 when nothing runs, and kill() with
    // 0 signals the whole process group, the test included.
    if (m_pulse.state() == QProcess::Running)
        ::kill(pid_t(m_pulse.processId()), SIGSTOP);
}

void PipeWireSession::thaw()
{
    if (m_pulse.state() == QProcess::Running)
        ::kill(pid_t(m_pulse.processId()), SIGCONT);
}

std::optional<QString> PipeWireSession::tool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a missing tool, a
    // time-out, a crash and a non-zero exit code all come back as none.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool PipeWireSession::killSourceOutput(quint32 index)
{
    const auto dump = tool(QStringLiteral("pw-dump"), {});
    if (!dump)
        return false;
    // Output that is not a JSON array gives an empty one here, and the search ends in false.
    const QJsonArray objects = QJsonDocument::fromJson(dump->toUtf8()).array();
    for (const QJsonValue& object : objects) {
        // The serial is accepted as a string or as a number; a missing one becomes -1, which no
        // unsigned index equals. Serial and id are different numbers: for index 310, a node with
        // serial 310 and id 52 matches, and it is 52 that pw-cli is told to destroy.
        const QJsonValue serial = object[u"info"][u"props"][u"object.serial"];
        const qint64 value = serial.isString() ? serial.toString().toLongLong() : serial.toInteger(-1);
        if (object[u"type"].toString() == u"PipeWire:Interface:Node" && value == qint64(index))
            return tool(
                QStringLiteral("pw-cli"), { QStringLiteral("destroy"), QString::number(object[u"id"].toInteger()) })
                .has_value();
    }
    return false;
}

} // namespace testsupport

/*
 * Runs Xvfb as a child process and learns its display from the first line the child prints.
 * start() launches it, waits for that line and builds the display name; a failure leaves a reason
 * in m_error. stop() ends the child and also serves the destructor and a failed start().
 */
#include "XvfbServer.h"

#include <csignal>

#include <sys/prctl.h>

#include <QStandardPaths>
#include <QStringList>

#include "Wait.h"

namespace testsupport
{

XvfbServer::XvfbServer()
{
    m_server.setStandardErrorFile(QProcess::nullDevice());
    // A test that dies takes its server along; an orphan would hold its display and the runner's pipes.
    m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start(const QStringList& extraArguments)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("Xvfb is not installed (scripts/setup installs it)");
        return false;
    }
    m_server.start(program,
        QStringList { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("320x240x24") }
            + extraArguments);
    if (!m_server.waitForStarted()) {
        m_error = m_server.errorString();
        return false;
    }
    // It writes the display number once it accepts connections.
    const bool named = waitUntil(
        [&] { return m_server.state() != QProcess::Running || m_server.canReadLine(); }, std::chrono::seconds(15));
    bool isNumber = false;
    // A server that exited early also ends the wait, so the line may be empty; toInt() then leaves
    // isNumber false. "99\n" becomes 99 and the display ":99".
    const int number = named ? m_server.readLine().trimmed().toInt(&isNumber) : -1;
    if (!isNumber || m_server.state() != QProcess::Running) {
        m_error = QStringLiteral("Xvfb did not come up");
        stop();
        return false;
    }
    m_display = u':' + QString::number(number);
    return true;
}

void XvfbServer::stop()
{
    // Without a child processId() is 0, and kill(0, ...) would signal the test's own process
    // group.
    if (m_server.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_server.processId()), SIGTERM);
    if (!m_server.waitForFinished(10000))
        m_server.kill();
    // Collects the child after a SIGKILL; returns at once if it has already finished.
    m_server.waitForFinished();
}

} // namespace testsupport

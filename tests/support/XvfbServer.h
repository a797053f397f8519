#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport
{

// A private virtual X server for one test: Xvfb on the first free display (it says which on its standard
// output, -displayfd), reachable through its local socket only (-nolisten tcp), stopped by its process id. It
// does not touch DISPLAY: the test points its code at display().
//
// Thread rule: GUI (test) thread only.
class XvfbServer
{
public:
    XvfbServer();
    ~XvfbServer();

    /// Starts the server (with `extraArguments`, for example "-extension XTEST" to leave one out) and waits until
    /// it names its display; false (with the reason in errorText()) on failure.
    bool start(const QStringList& extraArguments = {});
    /// SIGTERM to the server's process id, then waits for it to end.
    void stop();

    /// ":N" once started.
    const QString& display() const { return m_display; }
    const QString& errorText() const { return m_error; }

private:
    QProcess m_server;
    QString m_display;
    QString m_error;
};

} // namespace testsupport

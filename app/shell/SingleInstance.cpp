#include "shell/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include "base/Logging.h"

namespace
{
const QByteArray kReopen = QByteArrayLiteral("reopen\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
constexpr qint64 kMaxRequest = 64;
} // namespace

QString SingleInstance::defaultSocketPath()
{
    // Qt makes the runtime folder when $XDG_RUNTIME_DIR is unset, private to the user.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(QStringLiteral("app.orvane.Orvane.sock"));
}

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{
    m_answerTimer.setSingleShot(true);
}

SingleInstance::~SingleInstance()
{
    // Closing the server removes the socket file, so the next launch starts without a stale one.
    if (m_server)
        m_server->close();
}

SingleInstance::Role SingleInstance::claim()
{
    // Two rounds: a launch that starts at the same moment may take the socket between our look and our listen.
    for (int round = 0; round < 2; ++round) {
        auto probe = std::make_unique<QLocalSocket>();
        probe->connectToServer(m_socketPath);
        // A local socket connects at once or fails at once: the kernel answers, not the other process.
        if (probe->waitForConnected(0) || probe->state() == QLocalSocket::ConnectedState) {
            m_client = std::move(probe);
            return Role::Secondary;
        }
        const QLocalSocket::LocalSocketError error = probe->error();
        probe.reset();
        if (error == QLocalSocket::ConnectionRefusedError) {
            // Nobody listens: a process that died left its socket file.
            qCInfo(lcApp, "Removing the stale instance socket %s", qUtf8Printable(m_socketPath));
            QLocalServer::removeServer(m_socketPath);
        } else if (error != QLocalSocket::ServerNotFoundError) {
            m_error = QStringLiteral("Cannot reach %1: %2").arg(m_socketPath, QLocalSocket().errorString());
        }
        if (listen())
            return Role::Primary;
    }
    if (m_error.isEmpty())
        m_error = QStringLiteral("Cannot listen on %1").arg(m_socketPath);
    return Role::Failed;
}

SingleInstance::Role SingleInstance::claimWhenFree(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        const Role role = claim();
        if (role != Role::Secondary)
            return role;
        m_client.reset();
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("another Orvane still runs");
            return Role::Failed;
        }
        QThread::msleep(100);
    }
}

void SingleInstance::release()
{
    if (m_server)
        m_server->close();
    m_server.reset();
}

bool SingleInstance::listen()
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_socketPath)) {
        m_error = QStringLiteral("Cannot listen on %1: %2").arg(m_socketPath, server->errorString());
        return false;
    }
    m_error.clear();
    m_server = std::move(server);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* connection = m_server->nextPendingConnection()) {
        connection->setParent(this);
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] {
            // Only the one request of ours; anything else, or anything long, closes the connection.
            if (connection->bytesAvailable() > kMaxRequest) {
                connection->abort();
                return;
            }
            if (!connection->canReadLine())
                return;
            const QByteArray request = connection->readLine();
            if (request != kReopen) {
                connection->abort();
                return;
            }
            emit reopenRequested();
            connection->write(kAnswer);
            connection->disconnectFromServer();
        });
    }
}

void SingleInstance::sendReopen(std::chrono::milliseconds timeout)
{
    Q_ASSERT(m_client);
    const auto finish = [this](bool ok, const QString& reason) {
        if (m_finished)
            return;
        m_finished = true;
        m_answerTimer.stop();
        if (ok)
            emit answered();
        else
            emit notAnswered(reason);
    };
    connect(m_client.get(), &QLocalSocket::readyRead, this, [this, finish] {
        if (m_client->canReadLine() && m_client->readLine() == kAnswer)
            finish(true, {});
    });
    connect(m_client.get(), &QLocalSocket::disconnected, this, [this, finish] {
        // The answer may come with the end of the connection.
        if (m_client->canReadLine() && m_client->readLine() == kAnswer)
            finish(true, {});
        else
            finish(false, QStringLiteral("the running Orvane closed the connection"));
    });
    connect(&m_answerTimer, &QTimer::timeout, this,
        [finish] { finish(false, QStringLiteral("the running Orvane did not answer")); });
    m_answerTimer.start(timeout);
    m_client->write(kReopen);
    m_client->flush();
}

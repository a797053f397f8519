#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// A listener on 127.0.0.1 that answers nothing and counts the connections made to it, whatever their protocol:
// an https request shows here by its TCP connection before any handshake could fail.
//
// Thread rule: the thread that made it (the test's GUI thread).
class ConnectionCounter : public QObject
{
public:
    ConnectionCounter()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_count;
                socket->setParent(this);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    int count() const { return m_count; }
    /// "<scheme>://127.0.0.1:<port><path>".
    QString url(const QString& scheme, const QString& path) const
    {
        return scheme + u"://127.0.0.1:" + QString::number(m_server.serverPort()) + path;
    }

private:
    QTcpServer m_server;
    int m_count = 0;
};

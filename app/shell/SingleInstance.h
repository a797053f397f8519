#pragma once

#include <chrono>
#include <memory>

#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QString>
#include <QTimer>

// One Orvane per user: the first process listens on a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR/app.orvane.Orvane.sock, user access only); a later launch connects, sends "reopen" and exits
// when the first answers. A socket file that refuses connections was left by a process that died: it is removed
// and the new process takes over.
//
// The first process answers each "reopen" with "ok" after reopenRequested() has run. A second launch waits at
// most kAnswerTimeout for the answer, in the event loop.
//
// Thread rule: GUI thread only.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role { Primary, Secondary, Failed };

    static constexpr std::chrono::milliseconds kAnswerTimeout { 5000 };

    /// The socket's path: "app.orvane.Orvane.sock" in the user's runtime folder.
    static QString defaultSocketPath();

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    /// Listens, or finds the process that does. Touches nothing but the socket file; connecting to a local
    /// socket does not wait for the other process.
    Role claim();
    /// As claim(), but while another process holds the instance it asks again every 100 ms, at most `timeout`:
    /// the program an update started waits so for the old one to hand over. Secondary never comes back.
    Role claimWhenFree(std::chrono::milliseconds timeout);
    /// Primary only: stops listening and removes the socket file, so that another process can claim.
    void release();
    /// Why claim() failed.
    const QString& errorText() const { return m_error; }

    /// Secondary only: sends "reopen"; answered() or notAnswered() follows in the event loop.
    void sendReopen(std::chrono::milliseconds timeout = kAnswerTimeout);

signals:
    /// Primary: another launch asked for the window.
    void reopenRequested();
    /// Secondary: the first process answered.
    void answered();
    /// Secondary: no answer in time, or the connection broke.
    void notAnswered(const QString& reason);

private:
    bool listen();
    void acceptConnections();

    QString m_socketPath;
    QString m_error;
    std::unique_ptr<QLocalServer> m_server;
    std::unique_ptr<QLocalSocket> m_client;
    QTimer m_answerTimer;
    bool m_finished = false;
};

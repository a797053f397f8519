/*
 * Checks how several claims on one local socket path sort themselves out: the first claim becomes
 * primary, a later one secondary, and a secondary can ask the primary to reopen. All instances
 * live in the test's own process, so signal spies can watch both ends of the exchange. An instance
 * has to claim its role before it sends or receives a request. The tests also cover a silent
 * holder, wrong requests, and the socket's removal when the primary is destroyed or releases it.
 */
#include "shell/SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"

namespace
{

using namespace std::chrono_literals;

class OneInstance : public testing::Test
{
protected:
    // Must stay declared before the path, whose initializer reads it; each test gets a fresh
    // folder and so starts without a socket.
    QTemporaryDir m_folder;
    const QString m_path = m_folder.filePath(u"app.orvane.Orvane.sock"_s);
};

TEST_F(OneInstance, TheSecondAsksTheFirstToReopen)
{
    SingleInstance first(m_path);
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    // Masks out all but the group and other bits; the empty result means only the owner may read
    // or write the socket.
    EXPECT_EQ(
        QFileInfo(m_path).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
        QFile::Permissions());
    SingleInstance second(m_path);
    ASSERT_EQ(second.claim(), SingleInstance::Role::Secondary);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    QSignalSpy answered(&second, &SingleInstance::answered);
    QSignalSpy notAnswered(&second, &SingleInstance::notAnswered);

    second.sendReopen();

    ASSERT_TRUE(answered.wait(10000));
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_EQ(notAnswered.count(), 0);
}

// A process that holds the socket and never answers: the second launch gives up after its wait.
TEST_F(OneInstance, NoAnswerIsReported)
{
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(m_path));
    SingleInstance second(m_path);
    ASSERT_EQ(second.claim(), SingleInstance::Role::Secondary);
    QSignalSpy notAnswered(&second, &SingleInstance::notAnswered);

    // The 50 ms is the limit under test; the 10 s below only bounds how long the test itself may
    // hang.
    second.sendReopen(50ms);

    ASSERT_TRUE(notAnswered.wait(10000));
    EXPECT_EQ(notAnswered.first().first().toString(), u"the running Orvane did not answer"_s);
}

// Anything but the one request closes the connection and reopens nothing.
TEST_F(OneInstance, OtherRequestsAreRefused)
{
    SingleInstance first(m_path);
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    QSignalSpy reopened(&first, &SingleInstance::reopenRequested);
    // One request is a complete but wrong line, the other 100 bytes with no line end at all.
    for (const QByteArray& request : { QByteArray("quit\n"), QByteArray(100, 'x') }) {
        QLocalSocket client;
        client.connectToServer(m_path);
        ASSERT_TRUE(client.waitForConnected(0) || client.state() == QLocalSocket::ConnectedState);
        client.write(request);
        EXPECT_TRUE(testsupport::waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_TRUE(client.readAll().isEmpty());
    }
    EXPECT_EQ(reopened.count(), 0);
}

// The first process's end removes its socket, so the next launch is the first again.
TEST_F(OneInstance, TheSocketGoesWithTheFirst)
{
    {
        // The inner scope destroys this instance before the path is looked at.
        SingleInstance first(m_path);
        ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    }
    EXPECT_FALSE(QFileInfo::exists(m_path));
    SingleInstance next(m_path);
    EXPECT_EQ(next.claim(), SingleInstance::Role::Primary);
}

TEST_F(OneInstance, AnUpdatedProgramWaitsUntilTheFirstLetsGo)
{
    SingleInstance first(m_path);
    ASSERT_EQ(first.claim(), SingleInstance::Role::Primary);
    SingleInstance updated(m_path);
    EXPECT_EQ(updated.claimWhenFree(300ms), SingleInstance::Role::Failed);
    EXPECT_EQ(updated.errorText(), u"another Orvane still runs"_s);
    // Gives up the socket while the object lives on, so freeing the path does not depend on the
    // destructor. The earlier failed wait must not spoil the second attempt by the same instance.
    first.release();
    EXPECT_FALSE(QFileInfo::exists(m_path));
    EXPECT_EQ(updated.claimWhenFree(300ms), SingleInstance::Role::Primary);
    SingleInstance third(m_path);
    EXPECT_EQ(third.claim(), SingleInstance::Role::Secondary);
}

} // namespace

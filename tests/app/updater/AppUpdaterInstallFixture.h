#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>

#include "AppUpdaterFixture.h"

namespace updatertest
{

// An installed Orvane 1.2.0 in a temporary folder, a signing key the updater trusts and another it does not, and
// an offered 1.3.0 downloaded from the test server.
class AppUpdaterInstallTest : public AppUpdaterFixture
{
protected:
    void SetUp() override
    {
        AppUpdaterFixture::SetUp();
        if (HasFatalFailure())
            return;
        m_key = SigningKey::make(m_dir.path(), QStringLiteral("trusted"));
        // The old program, started again after a failed update, writes down how it was started.
        installProgram(installFolder(), QStringLiteral("1.2.0"),
            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(relaunchedFile()) + "'\n");
    }

    QString relaunchedFile() const { return m_dir.filePath(QStringLiteral("relaunched.txt")); }

    QString installedVersion() const
    {
        return QString::fromUtf8(readFile(QDir(installFolder()).filePath(QStringLiteral("VERSION")))).trimmed();
    }
    /// Everything beside the installation folder but the folder itself.
    QStringList besideInstall() const
    {
        QStringList names = QDir(QFileInfo(installFolder()).absolutePath())
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        names.removeAll(QStringLiteral("Orvane"));
        return names;
    }

    /// Every file and link under `folder` with its bytes (a link's target) and mode.
    static QMap<QString, QByteArray> snapshot(const QString& folder)
    {
        QMap<QString, QByteArray> files;
        QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            const QFileInfo info = entries.fileInfo();
            const QByteArray content = info.isSymLink() ? QFile::encodeName(info.symLinkTarget())
                : info.isDir()                          ? QByteArray()
                                                        : readFile(path);
            files.insert(QDir(folder).relativeFilePath(path), content + '|' + QByteArray::number(modeOf(path), 8));
        }
        return files;
    }

    /// Publishes `entries` as 1.3.0 signed by `signer`, and downloads it: readyToInstall.
    void download(const QList<Entry>& entries, const SigningKey* signer = nullptr)
    {
        const QString archive = m_dir.filePath(QStringLiteral("published.tar.xz"));
        writeArchive(archive, entries);
        m_server.setReply("GET", kArchivePath, body(readFile(archive)));
        m_server.setReply("GET", kArchivePath + ".sig", body((signer ? *signer : m_key).sign(archive)));
        offer("1.3.0", archiveUrl());
        m_updater->downloadUpdate();
        ASSERT_TRUE(waitForKind(UpdateState::Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    }

    void install()
    {
        m_updater->installUpdate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->state().kind != UpdateState::Kind::installing; }));
    }

    // An install a recording put off: the archive stays ready, and the refusal says why.
    void expectPutOffUntouched(const UpdateState& ready)
    {
        UpdateState putOff = ready;
        putOff.refusal = QStringLiteral("Stop the recording before installing the update.");
        EXPECT_EQ(m_updater->state(), putOff);
        EXPECT_TRUE(m_updater->shouldShowBanner());
        EXPECT_TRUE(QFileInfo::exists(ready.archivePath));
        EXPECT_TRUE(QFileInfo::exists(ready.archivePath + QStringLiteral(".sig")));
        EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
        EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
        EXPECT_TRUE(m_calls.launches.isEmpty());
        EXPECT_EQ(m_calls.quits, 0);
    }

    void expectRefusedUntouched(const QString& message)
    {
        EXPECT_EQ(m_updater->state(), UpdateState::failed(QStringLiteral("Install failed: ") + message));
        EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
        EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
        EXPECT_TRUE(m_calls.launches.isEmpty());
        EXPECT_EQ(m_calls.quits, 0);
    }

    SigningKey m_key;
};

} // namespace updatertest

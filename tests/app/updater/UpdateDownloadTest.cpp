/*
 * Runs the updater's download stage against a test server and checks the state it ends in, the
 * files it leaves and the requests it sent. A test usually builds the updater with make, puts an
 * update on offer, sets the server's replies and only then starts the download. Replies are either
 * set whole beforehand or held open and written in pieces, which lets a test act in the middle of
 * a transfer. The updater, the server and the list of recorded states come from the fixture and
 * are shared by the helpers. The last test needs none of them and works on a temporary folder.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppUpdaterFixture.h"

using namespace updatertest;
using Kind = UpdateState::Kind;

namespace
{

// Downloads

class AppUpdaterDownloadTest : public AppUpdaterFixture
{
protected:
    // The path is fixed to version 1.3.0, so a test that looks for this file has to offer that
    // version.
    QString archiveFile() const
    {
        return QDir(downloadFolder()).filePath(AppUpdater::archiveName(QStringLiteral("1.3.0")));
    }
    // Hidden and system entries count too, so a leftover dot file or dangling link would show up.
    // A folder that does not exist gives an empty list, so a check for emptiness also passes when
    // the folder was never made.
    QStringList downloadedFiles() const
    {
        return QDir(downloadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    // The signature is 64 times the letter s. Downloads reach readyToInstall with it, so these
    // tests say nothing about whether a signature matches its archive.
    void serveArchive(const QByteArray& bytes)
    {
        m_server.setReply("GET", kArchivePath, body(bytes));
        m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    }
    // The archive's request, held open; its reply is written by the test.
    void holdArchive()
    {
        // The hold has to be in place before the download starts, or the request could be answered
        // without it. Waiting for a count of exactly one makes the archive index 0 for writeHeld,
        // so no other request may be held when this is called.
        m_server.holdRequests("GET", kArchivePath);
        m_updater->downloadUpdate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    }
    // Writes 1000 bytes at a time to the held archive until the updater reports progress (Qt spaces its progress
    // reports, so one burst may report nothing); returns the bytes written.
    int trickleUntilProgress()
    {
        int written = 0;
        QElapsedTimer sinceWrite;
        EXPECT_TRUE(testsupport::waitUntil([&] {
            if (m_updater->state().progress > 0.0)
                return true;
            // The timer is invalid on the first pass, so the first 1000 bytes go out at once;
            // later ones follow at least 20 ms apart, which leaves room for a spaced report. The
            // caller must have written a header with a Content-Length first: without a length
            // progress stays at 0 and the wait runs out.
            if (!sinceWrite.isValid() || sinceWrite.elapsed() >= 20) {
                m_server.writeHeld(0, noise(1000));
                written += 1000;
                sinceWrite.start();
            }
            return false;
        }));
        // This is what was sent, which can be more than the last progress report covered.
        return written;
    }
};

TEST_F(AppUpdaterDownloadTest, StoresArchiveAndSignaturePrivately)
{
    make();
    offer("1.3.0", archiveUrl());
    serveArchive(noise(100000));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    EXPECT_EQ(m_updater->state().archivePath, archiveFile());
    EXPECT_EQ(m_updater->offeredVersion(), QStringLiteral("1.3.0"));
    // Mode 0700 keeps other users out of the folder, and 0600 keeps the two files readable and
    // writable by their owner alone.
    EXPECT_EQ(modeOf(downloadFolder()), 0700);
    EXPECT_EQ(modeOf(archiveFile()), 0600);
    EXPECT_EQ(modeOf(archiveFile() + QStringLiteral(".sig")), 0600);
    // Comparing the whole list also shows that no temporary file stays behind. It relies on the
    // listing's name order, where the archive comes before the same name with .sig added.
    EXPECT_EQ(downloadedFiles(),
        QStringList({ AppUpdater::archiveName(QStringLiteral("1.3.0")),
            AppUpdater::archiveName(QStringLiteral("1.3.0")) + QStringLiteral(".sig") }));
    EXPECT_EQ(m_server.requestsTo("GET", kArchivePath).first().header("User-Agent"), "Orvane-Linux-App");
    // Looks back over the recorded states, since the final one no longer carries the progress on
    // the way. States of other kinds are passed over.
    for (const UpdateState& state : *m_states) {
        if (state.kind == Kind::downloading)
            EXPECT_TRUE(state.progress >= 0.0 && state.progress <= 1.0) << state.progress;
    }
}

struct FailedDownloadCase
{
    // Becomes the end of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    int status;
    int size;
};

// Adds only the parameter; the fixture already brings the gtest base class, so WithParamInterface
// is used rather than TestWithParam.
class AppUpdaterFailedDownloadTest : public AppUpdaterDownloadTest,
                                     public testing::WithParamInterface<FailedDownloadCase>
{ };

TEST_P(AppUpdaterFailedDownloadTest, FailsAndLeavesNoFile)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath, body(noise(GetParam().size), GetParam().status));
    // The signature is served properly, so only the archive can make the download fail.
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: Update download failed."));
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

// The 404 body has 200000 bytes, so its status and not its size is what fails it. The other case
// has a good status but 99999 bytes, one fewer than the 100000 that
// StoresArchiveAndSignaturePrivately downloads successfully; no size is passed to offer in either
// test.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterFailedDownloadTest,
    testing::Values(FailedDownloadCase { "NotFound", 404, 200000 }, FailedDownloadCase { "OneByteShort", 200, 99999 }),
    [](const testing::TestParamInfo<FailedDownloadCase>& info) { return std::string(info.param.name); });

struct StatedSizeCase
{
    const char* name;
    int served; ///< bytes the host sends with their length announced; 0: an endless body without a length
    // The part of the message after "Download failed: ", which the test puts in front.
    QString message;
};

class AppUpdaterStatedSizeTest : public AppUpdaterDownloadTest, public testing::WithParamInterface<StatedSizeCase>
{ };

// With 150000 bytes stated, 200000 are too many, 120000 too few, and an endless body must be cut
// off while it runs. In each case the message names the stated size and no file stays.
TEST_P(AppUpdaterStatedSizeTest, DownloadStopsAtTheSizeTheManifestStates)
{
    make();
    offer("1.3.0", archiveUrl(), 150000);
    // Set before the branch because both ways start the download, the second one inside
    // holdArchive.
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    if (GetParam().served > 0) {
        m_server.setReply("GET", kArchivePath, body(noise(GetParam().served)));
        m_updater->downloadUpdate();
    } else {
        holdArchive();
        // The header gives no length, so the excess shows only as bytes arrive. A result below
        // kFloodLimit means the updater ended the transfer before the server had sent all it was
        // ready to send.
        EXPECT_LT(floodHeld(m_server, 0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kFloodLimit), kFloodLimit);
    }
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: ") + GetParam().message);
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterStatedSizeTest,
    testing::Values(StatedSizeCase { "LongerAnnounced", 200000,
                        QStringLiteral("The update is larger than the 150000 bytes its manifest states.") },
        StatedSizeCase {
            "Endless", 0, QStringLiteral("The update is larger than the 150000 bytes its manifest states.") },
        StatedSizeCase {
            "Shorter", 120000, QStringLiteral("The update is 120000 bytes, not the 150000 its manifest states.") }),
    [](const testing::TestParamInfo<StatedSizeCase>& info) { return std::string(info.param.name); });

// The limit is inclusive: 150000 bytes against a stated 150000 pass, the border between the
// "Shorter" and "LongerAnnounced" cases.
TEST_F(AppUpdaterDownloadTest, ExactStatedSizeIsTaken)
{
    make();
    offer("1.3.0", archiveUrl(), 150000);
    serveArchive(noise(150000));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
}

TEST_F(AppUpdaterDownloadTest, DiskWithoutTheReserveFreeIsNotWrittenTo)
{
    // A reserve larger than any disk: the recordings' space is never touched, nothing is requested.
    make(QStringLiteral("1.2.0"), {}, std::nullopt, nullptr, qint64(1) << 60);
    offer("1.3.0", archiveUrl(), 150000);
    serveArchive(noise(150000));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    // The reserve of 2^60 bytes is 2^40 = 1099511627776 MB at 2^20 bytes each, and the 150000
    // bytes of the update round up to 1 MB. Only the start is compared, because the free space
    // that follows depends on the machine.
    EXPECT_TRUE(m_updater->state().message.startsWith(
        QStringLiteral("Download failed: Not enough free space: the update needs 1 MB and 1099511627776 MB stay free "
                       "for recordings, but only ")))
        << qPrintable(m_updater->state().message);
    EXPECT_TRUE(m_server.requestsTo("GET", kArchivePath).isEmpty());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

// No reply is set for the .sig path. Unlike a failed archive, an archive that arrived whole stays
// in the folder when its signature cannot be fetched.
TEST_F(AppUpdaterDownloadTest, MissingSignatureFailsTheDownload)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath, body(noise(100000)));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: Update download failed."));
    EXPECT_EQ(downloadedFiles(), QStringList { AppUpdater::archiveName(QStringLiteral("1.3.0")) });
}

TEST_F(AppUpdaterDownloadTest, CancelWhileTricklingLeavesIdleAndNoFile)
{
    make();
    offer("1.3.0", archiveUrl());
    holdArchive();
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    trickleUntilProgress();
    // Makes sure the cancel comes in the middle of the transfer and not after its end.
    EXPECT_LT(m_updater->state().progress, 1.0);
    m_updater->cancelDownload();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    // Cleared after the cancel, so whatever is recorded from here on was caused by the old
    // transfer.
    m_states->clear();
    m_server.writeHeld(0, noise(20000));
    // The cancelled transfer's connection closes; nothing it still had changes the state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.openHeldCount() == 0; }));
    // Handles events still queued after the connection closed; without this a late state change
    // could slip past the check below.
    testsupport::drainEvents();
    EXPECT_TRUE(m_states->isEmpty());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

TEST_F(AppUpdaterDownloadTest, LateProgressAfterDismissalDoesNotBringBackDownloading)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    holdArchive();
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    const int written = trickleUntilProgress();
    // The rest is worked out by subtraction: after 7000 bytes, for example, 193000 are still to
    // come. The body must end exactly at the announced 200000.
    ASSERT_LT(written, 200000);
    // Dismissing hides the offer but does not stop the transfer, unlike cancelDownload.
    m_updater->dismissUpdate();
    m_states->clear();
    m_server.writeHeld(0, noise(200000 - written));
    // The download runs on and ends as usual; no progress report shows downloading again on its way.
    ASSERT_TRUE(waitForKind(Kind::readyToInstall));
    // Exactly one state after the dismissal rules out any downloading state before readyToInstall.
    ASSERT_EQ(m_states->size(), 1);
    EXPECT_EQ(m_states->first().kind, Kind::readyToInstall);
}

// Qt gives the total as -1 when the length is unknown, so a plain division would turn 60000
// received bytes into a progress of -60000.
TEST_F(AppUpdaterDownloadTest, UnknownLengthNeverShowsNegativeProgress)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    holdArchive();
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + noise(60000));
    m_server.writeHeld(0, noise(60000));
    // Without a Content-Length, closing the connection is what marks the end of the body, here
    // after 120000 bytes.
    m_server.closeHeld(0);
    ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    // 0 while the length is unknown; Qt may report the whole once the body has ended.
    ASSERT_FALSE(m_states->isEmpty());
    for (const UpdateState& state : *m_states) {
        if (state.kind == Kind::downloading)
            EXPECT_TRUE(state.progress == 0.0 || state.progress == 1.0) << state.progress;
    }
}

TEST_F(AppUpdaterDownloadTest, SymbolicLinkPlantedAsDownloadFolderIsRefused)
{
    make();
    const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Only the parent is made: the link has to take the download folder's own name, and
    // QFile::link fails when that name exists.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(downloadFolder()).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, downloadFolder()));
    offer("1.3.0", archiveUrl());
    serveArchive(noise(100000));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_TRUE(m_updater->state().message.contains(QStringLiteral("symbolic link")))
        << qPrintable(m_updater->state().message);
    // Nothing was written through the link, and the refusal came before any request for the
    // archive.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(m_server.requestsTo("GET", kArchivePath).isEmpty());
}

// Nothing has been offered, so the call must neither change the state nor report one.
TEST_F(AppUpdaterDownloadTest, DownloadOutsideAvailableDoesNothing)
{
    make();
    m_updater->downloadUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    EXPECT_TRUE(m_states->isEmpty());
}

// A check never replaces a download, a downloaded archive or an install.
TEST_F(AppUpdaterDownloadTest, ChecksLeaveDownloadAndReadyToInstallAlone)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    // A silent check under way when the download starts: its answer comes mid-download.
    m_server.holdRequests("GET", kManifestPath);
    m_updater->checkForUpdates(true);
    // The manifest request must be held before the archive's, as the order sets the indices: 0 for
    // the manifest, 1 for the archive.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    m_server.holdRequests("GET", kArchivePath);
    m_updater->downloadUpdate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 2; }));
    const QByteArray answer = manifest("1.3.0", archiveUrl());
    m_server.writeHeld(0,
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size())
            + "\r\n\r\n" + answer);
    // The answer offers 1.3.0 again, so the state is judged only once the check has dealt with it.
    // Progress is still 0.0 because no byte of the archive has been sent.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->runningChecks() == 0; }));
    EXPECT_EQ(m_updater->state(), UpdateState::downloading(0.0));
    // Checks started mid-download do not even ask.
    m_updater->checkForUpdates(true);
    m_updater->checkForUpdates(false);
    EXPECT_EQ(m_updater->runningChecks(), 0);
    EXPECT_EQ(m_updater->state(), UpdateState::downloading(0.0));

    m_server.writeHeld(1, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + noise(100000));
    ASSERT_TRUE(waitForKind(Kind::readyToInstall));
    m_updater->checkForUpdates(false);
    EXPECT_EQ(m_updater->state().kind, Kind::readyToInstall);
    EXPECT_TRUE(QFileInfo::exists(archiveFile()));
}

// Where the program cannot replace its folder, downloads stay for the user to install, but not for ever.
TEST(AppUpdaterDownloadsTest, OnlyTheNewestArchiveNewerThanTheRunningProgramStays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir folder(dir.path());
    // Versions must be compared as numbers: as text, 1.10.0 would sort before 1.2.0. The set also
    // holds an archive without a signature, an unfinished .part file and an unrelated file.
    const QStringList names { QStringLiteral("Orvane-1.1.0-linux-x86_64.tar.xz"),
        QStringLiteral("Orvane-1.1.0-linux-x86_64.tar.xz.sig"), QStringLiteral("Orvane-1.2.0-linux-x86_64.tar.xz"),
        QStringLiteral("Orvane-1.2.0-linux-x86_64.tar.xz.sig"), QStringLiteral("Orvane-1.3.0-linux-x86_64.tar.xz"),
        QStringLiteral("Orvane-1.10.0-linux-x86_64.tar.xz"), QStringLiteral("Orvane-1.10.0-linux-x86_64.tar.xz.sig"),
        QStringLiteral("Orvane-1.11.0-linux-x86_64.tar.xz.part"), QStringLiteral("notes.txt") };
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        // Opening for writing creates an empty file, so the contents cannot play a part in the
        // choice.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const auto left = [&] { return folder.entryList(QDir::Files, QDir::Name); };

    // The five are both files of 1.1.0, both of 1.2.0 and the lone 1.3.0, which is newer than the
    // running version but not the newest. The .part file of 1.11.0 stays and does not count as the
    // newest archive, or 1.10.0 would have gone.
    EXPECT_EQ(AppUpdater::removeOutdatedArchives(dir.path(), QStringLiteral("1.2.0")), 5);
    EXPECT_EQ(left(),
        QStringList({ QStringLiteral("Orvane-1.10.0-linux-x86_64.tar.xz"),
            QStringLiteral("Orvane-1.10.0-linux-x86_64.tar.xz.sig"),
            QStringLiteral("Orvane-1.11.0-linux-x86_64.tar.xz.part"), QStringLiteral("notes.txt") }));
    // Once that version runs (installed the way the user installs), its archive goes too.
    EXPECT_EQ(AppUpdater::removeOutdatedArchives(dir.path(), QStringLiteral("1.10.0")), 2);
    EXPECT_EQ(
        left(), QStringList({ QStringLiteral("Orvane-1.11.0-linux-x86_64.tar.xz.part"), QStringLiteral("notes.txt") }));
}

} // namespace

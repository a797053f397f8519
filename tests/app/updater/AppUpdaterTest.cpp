/*
 * Tests the updater's version comparison, its checks for a new version and its downloads against a
 * local test server. A test builds the updater with make(), gives the server its replies or holds
 * requests open, starts a check or download, and waits for a state kind. m_states records the
 * reported states, so a test can clear it and then show that nothing more was reported. Held
 * requests are numbered in the order they arrive and the test writes their bytes itself, which
 * fixes when data reaches the updater. checkForUpdates(true) is the silent check, false the manual
 * one.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "AppUpdaterFixture.h"

using namespace updatertest;
using Kind = UpdateState::Kind;

namespace
{

// Version comparison

struct VersionCase
{
    const char* name;
    const char* candidate;
    const char* reference;
    bool newer;
};

class AppUpdaterVersionTest : public testing::TestWithParam<VersionCase>
{ };

TEST_P(AppUpdaterVersionTest, ComparesNumbersPieceByPiece)
{
    EXPECT_EQ(AppUpdater::isVersionNewerThan(
                  QString::fromLatin1(GetParam().candidate), QString::fromLatin1(GetParam().reference)),
        GetParam().newer);
}

// Pieces are compared as numbers: in 1.10 against 1.9 the first are equal and 10 beats 9, where
// text order would say otherwise. A missing piece counts as 0, so 1.2 and 1.2.0 are equal and
// neither is newer. A piece that is not a number is left out and the rest move up: 1.2b.3 reads as
// 1.3, newer than 1.2 and equal to 1.3.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterVersionTest,
    testing::Values(VersionCase { "TenAfterNine", "1.10", "1.9", true },
        VersionCase { "NineBeforeTen", "1.9", "1.10", false },
        VersionCase { "MissingPieceIsZero", "1.2", "1.2.0", false },
        VersionCase { "MissingPieceIsZeroReversed", "1.2.0", "1.2", false },
        VersionCase { "MajorWins", "2", "1.9.9", true }, VersionCase { "LongerNewer", "1.2.1", "1.2", true },
        VersionCase { "NonNumericPieceDropped", "1.2b.3", "1.2", true },
        VersionCase { "NonNumericPieceDroppedEqual", "1.2b.3", "1.3", false },
        VersionCase { "AnyNumberBeatsDevelopment", "0.1", "0.0.0", true }),
    [](const testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.name); });

// Checks

class AppUpdaterCheckTest : public AppUpdaterFixture
{ };

TEST_F(AppUpdaterCheckTest, ManualCheckOffersNewerVersionWithItsHeaders)
{
    make();
    offer("1.3.0", archiveUrl());
    EXPECT_EQ(m_updater->state(),
        UpdateState::available(QStringLiteral("1.3.0"), QStringLiteral("Notes"), QUrl(archiveUrl())));
    EXPECT_TRUE(m_updater->shouldShowBanner());
    EXPECT_EQ(m_updater->offeredVersion(), QStringLiteral("1.3.0"));
    ASSERT_EQ(m_server.requestsTo("GET", kManifestPath).size(), 1);
    EXPECT_EQ(m_server.requestsTo("GET", kManifestPath).first().header("User-Agent"), "Orvane-Linux-App");
    EXPECT_EQ(m_states->first().kind, Kind::checking);
    // The date is stored as seconds with a fraction: 1500 ms after the epoch would be 1.5. An
    // exact comparison works because the time comes from the test's own clock.
    EXPECT_DOUBLE_EQ(setting(UpdateCheck::kLastCheckKey).toDouble(), m_clock.now().toMSecsSinceEpoch() / 1000.0);
}

TEST_F(AppUpdaterCheckTest, NotFoundFailsManualCheckAndSilentOneStaysQuietAndStoresNoDate)
{
    make();
    // The server has no reply for the manifest and answers 404. A silent check that fails changes
    // no state, so the test waits for the count of running checks to fall to 0 instead.
    m_updater->checkForUpdates(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->runningChecks() == 0; }));
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    EXPECT_TRUE(m_states->isEmpty());

    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Update check failed (HTTP 404)."));
    EXPECT_FALSE(m_updater->shouldShowBanner());
    // Without a stored date the next launch counts as stale and checks again, so a failure does
    // not use up the six hours.
    EXPECT_FALSE(setting(UpdateCheck::kLastCheckKey).isValid());
}

TEST_F(AppUpdaterCheckTest, DismissedVersionIsSilencedOnlyByExactString)
{
    make();
    m_server.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest("1.4.0", archiveUrl())));
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.4.0"));
    m_updater->checkForUpdates(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->runningChecks() == 0; }));
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    // The check itself succeeded.
    EXPECT_TRUE(setting(UpdateCheck::kLastCheckKey).isValid());

    // The stored dismissal holds back silent checks; a manual one offers the same version all the
    // same.
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::available));

    m_updater->dismissUpdate();
    // Written after dismissUpdate(), which stores 1.4.0 itself and would overwrite it. As numbers
    // 1.4 and 1.4.0 are equal, but the dismissal is compared as text, so the silent check offers
    // 1.4.0 again.
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.4"));
    m_updater->checkForUpdates(true);
    ASSERT_TRUE(waitForKind(Kind::available));
}

TEST_F(AppUpdaterCheckTest, DismissRemembersOfferedVersionAndDismissInIdleStoresNothing)
{
    make();
    m_updater->dismissUpdate();
    EXPECT_FALSE(setting(AppUpdater::kDismissedVersionKey).isValid());
    offer("1.3.0", archiveUrl());
    m_updater->dismissUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    EXPECT_EQ(setting(AppUpdater::kDismissedVersionKey).toString(), QStringLiteral("1.3.0"));
}

TEST_F(AppUpdaterCheckTest, UpToDateFallsBackToIdle)
{
    // The fall back to idle runs on a timer; at 100 times the speed it comes within the test's
    // wait.
    m_clock.setTimerSpeedUp(100);
    make(QStringLiteral("1.3.0"));
    // 1.3 against the running 1.3.0 is equal, since the missing piece counts as 0.
    m_server.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest("1.3", archiveUrl())));
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::upToDate));
    ASSERT_TRUE(waitForKind(Kind::idle));
}

struct StalenessCase
{
    const char* name;
    double ageSeconds; ///< negative: no stored date
    bool checks;
};

class AppUpdaterStalenessTest : public AppUpdaterFixture, public testing::WithParamInterface<StalenessCase>
{ };

TEST_P(AppUpdaterStalenessTest, LaunchCheckRunsOnlyWhenStale)
{
    make();
    // Turns an age into a stored date: 21599 becomes a time one second short of six hours ago. A
    // negative age stores nothing.
    if (GetParam().ageSeconds >= 0)
        setSetting(UpdateCheck::kLastCheckKey, m_clock.now().toMSecsSinceEpoch() / 1000.0 - GetParam().ageSeconds);
    m_updater->startPeriodicChecks();
    // A check counts as running as soon as the call returns, so no reply and no wait are needed.
    // The timer is scheduled in each case, whether or not a check ran at launch.
    EXPECT_EQ(m_updater->runningChecks(), GetParam().checks ? 1 : 0);
    EXPECT_TRUE(m_updater->periodicChecksScheduled());
}

// 21600 seconds are six hours. The limit itself is already stale, one second less is not.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterStalenessTest,
    testing::Values(StalenessCase { "NeverChecked", -1, true }, StalenessCase { "Fresh21599", 21599, false },
        StalenessCase { "Stale21600", 21600, true }),
    [](const testing::TestParamInfo<StalenessCase>& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterCheckTest, DevelopmentBuildSchedulesNothingButChecksByHand)
{
    make(AppUpdater::kDevelopmentVersion);
    m_updater->startPeriodicChecks();
    EXPECT_EQ(m_updater->runningChecks(), 0);
    EXPECT_FALSE(m_updater->periodicChecksScheduled());
    offer("0.1", archiveUrl());
}

TEST_F(AppUpdaterCheckTest, TimerChecksEverySixHoursFromTheCall)
{
    // The speed-up is 2160000, which turns 21600 s into 10 ms.
    m_clock.setTimerSpeedUp(21600 * 100); // 6 hours become a few milliseconds
    make();
    // A fresh date keeps the launch check from running, so the offer at the end has to come from
    // the timer.
    setSetting(UpdateCheck::kLastCheckKey, m_clock.now().toMSecsSinceEpoch() / 1000.0);
    m_server.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest("1.3.0", archiveUrl())));
    m_updater->startPeriodicChecks();
    EXPECT_EQ(m_updater->runningChecks(), 0);
    ASSERT_TRUE(waitForKind(Kind::available));
}

struct ManifestCase
{
    const char* name;
    QByteArray body;
};

class AppUpdaterManifestTest : public AppUpdaterFixture, public testing::WithParamInterface<ManifestCase>
{ };

TEST_P(AppUpdaterManifestTest, RefusedManifestFailsTheCheck)
{
    make();
    m_server.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, GetParam().body));
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_TRUE(m_updater->state().message.startsWith(QStringLiteral("The update manifest is not valid: ")))
        << qPrintable(m_updater->state().message);
    EXPECT_FALSE(setting(UpdateCheck::kLastCheckKey).isValid());
}

// The JSON bodies each break one rule and are otherwise well formed, so a refusal points to that
// rule. VersionWithSlash matters because archiveName() makes a file name from the version, and
// 9.0/../../x could lead out of the download folder. NumericVersion has 9.0 without quotes, a JSON
// number where text is required.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterManifestTest,
    testing::Values(
        ManifestCase { "NoTag", R"({"version":"9.0","notes":"","downloadURL":"https://127.0.0.1/a.tar.xz"})" },
        ManifestCase {
            "NumericVersion", R"({"version":9.0,"notes":"","downloadURL":"https://127.0.0.1/a.tar.xz","tag":"v9"})" },
        ManifestCase { "FileUrl", R"({"version":"9.0","notes":"","downloadURL":"file:///etc/passwd","tag":"v9"})" },
        ManifestCase {
            "RemoteHttpUrl", R"({"version":"9.0","notes":"","downloadURL":"http://example.com/a.tar.xz","tag":"v9"})" },
        ManifestCase { "RelativeUrl", R"({"version":"9.0","notes":"","downloadURL":"a.tar.xz","tag":"v9"})" },
        ManifestCase { "VersionWithSlash",
            R"({"version":"9.0/../../x","notes":"","downloadURL":"https://127.0.0.1/a.tar.xz","tag":"v9"})" },
        ManifestCase { "NotJson", "<html>" },
        ManifestCase { "SizeNotANumber",
            R"({"version":"9.0","notes":"","downloadURL":"https://127.0.0.1/a.tar.xz","tag":"v9","size":"big"})" },
        ManifestCase { "NegativeSize",
            R"({"version":"9.0","notes":"","downloadURL":"https://127.0.0.1/a.tar.xz","tag":"v9","size":-1})" },
        ManifestCase { "FractionalSize",
            R"({"version":"9.0","notes":"","downloadURL":"https://127.0.0.1/a.tar.xz","tag":"v9","size":1.5})" }),
    [](const testing::TestParamInfo<ManifestCase>& info) { return std::string(info.param.name); });

// Writes noise to held request `index` (after `head`), 64 KiB every few milliseconds, until the client closes the
// connection or `limit` bytes are written; returns the bytes written.
qint64 floodHeld(TestHttpServer& server, int index, const QByteArray& head, qint64 limit)
{
    server.writeHeld(index, head);
    qint64 written = 0;
    const QByteArray chunk = noise(64 * 1024);
    QElapsedTimer sinceWrite;
    // The condition does the writing: each time it is tried it adds at most one chunk and returns
    // false, until the connection is gone or the limit is reached. A result below the limit tells
    // the caller that the client hung up, provided the 60 seconds were enough.
    testsupport::waitUntil(
        [&] {
            if (server.openHeldCount() == 0 || written >= limit)
                return true;
            // A timer not yet started is not valid, which lets the first chunk go out at once.
            // After that at least 2 ms pass between chunks: the 1024 chunks of 64 MiB take some 2
            // seconds or more, well inside the 60.
            if (!sinceWrite.isValid() || sinceWrite.elapsed() >= 2) {
                server.writeHeld(index, chunk);
                written += chunk.size();
                sinceWrite.start();
            }
            return false;
        },
        std::chrono::seconds(60));
    return written;
}

// 64 MiB, far above the 1 MB manifest cap and the 150000 bytes stated in the download tests, so
// bytes waiting in socket buffers do not carry the count up to it.
constexpr qint64 kFloodLimit = 64 * 1024 * 1024;

TEST_F(AppUpdaterCheckTest, EndlessManifestEndsAtItsCap)
{
    make();
    m_server.holdRequests("GET", kManifestPath);
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    // No Content-Length is sent, so the updater cannot refuse by an announced length and has to
    // count what it receives.
    const qint64 written
        = floodHeld(m_server, 0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", kFloodLimit);
    // The updater hung up: what it took stayed near its 1 MB cap, whatever the kernel's buffers held.
    EXPECT_LT(written, kFloodLimit);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("The update manifest is not valid: it is too long"));
}

// Downloads

class AppUpdaterDownloadTest : public AppUpdaterFixture
{
protected:
    QString archiveFile() const
    {
        return QDir(downloadFolder()).filePath(AppUpdater::archiveName(QStringLiteral("1.3.0")));
    }
    QStringList downloadedFiles() const
    {
        // Hidden and system entries are listed too, so a partial file left under a dot name would
        // be seen. The default order is by name, which the comparison with a fixed list relies on.
        return QDir(downloadFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
    void serveArchive(const QByteArray& bytes)
    {
        m_server.setReply("GET", kArchivePath, body(bytes));
        // 64 filler bytes, not a real signature. Downloads reach readyToInstall with it here, so
        // these tests say nothing about verification, which the install tests cover.
        m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    }
    // The archive's request, held open; its reply is written by the test.
    void holdArchive()
    {
        // Needs an offered version and no other request held: the archive then has index 0, which
        // the tests pass to writeHeld().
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
        // Needs a head with Content-Length to have been written, because progress stays 0 while
        // the length is unknown.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            if (m_updater->state().progress > 0.0)
                return true;
            // At least 20 ms between writes of 1000 bytes lets progress appear before a
            // 200000-byte body is complete, so the test can act mid-download.
            if (!sinceWrite.isValid() || sinceWrite.elapsed() >= 20) {
                m_server.writeHeld(0, noise(1000));
                written += 1000;
                sinceWrite.start();
            }
            return false;
        }));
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
    EXPECT_EQ(modeOf(downloadFolder()), 0700);
    EXPECT_EQ(modeOf(archiveFile()), 0600);
    EXPECT_EQ(modeOf(archiveFile() + QStringLiteral(".sig")), 0600);
    EXPECT_EQ(downloadedFiles(),
        QStringList({ AppUpdater::archiveName(QStringLiteral("1.3.0")),
            AppUpdater::archiveName(QStringLiteral("1.3.0")) + QStringLiteral(".sig") }));
    EXPECT_EQ(m_server.requestsTo("GET", kArchivePath).first().header("User-Agent"), "Orvane-Linux-App");
    for (const UpdateState& state : *m_states) {
        if (state.kind == Kind::downloading)
            EXPECT_TRUE(state.progress >= 0.0 && state.progress <= 1.0) << state.progress;
    }
}

struct FailedDownloadCase
{
    const char* name;
    int status;
    int size;
};

class AppUpdaterFailedDownloadTest : public AppUpdaterDownloadTest,
                                     public testing::WithParamInterface<FailedDownloadCase>
{ };

TEST_P(AppUpdaterFailedDownloadTest, FailsAndLeavesNoFile)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath, body(noise(GetParam().size), GetParam().status));
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: Update download failed."));
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

// Each case is wrong in one respect: 404 comes with 200000 bytes, enough for an archive, while
// 99999 bytes come with status 200. One byte more is accepted, as the downloads of 100000 bytes
// show. The manifest states no size here, so the minimum is the updater's own.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterFailedDownloadTest,
    testing::Values(FailedDownloadCase { "NotFound", 404, 200000 }, FailedDownloadCase { "OneByteShort", 200, 99999 }),
    [](const testing::TestParamInfo<FailedDownloadCase>& info) { return std::string(info.param.name); });

struct StatedSizeCase
{
    const char* name;
    int served; ///< bytes the host sends with their length announced; 0: an endless body without a length
    QString message;
};

class AppUpdaterStatedSizeTest : public AppUpdaterDownloadTest, public testing::WithParamInterface<StatedSizeCase>
{ };

TEST_P(AppUpdaterStatedSizeTest, DownloadStopsAtTheSizeTheManifestStates)
{
    make();
    offer("1.3.0", archiveUrl(), 150000);
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    // A served length is announced in the reply, so it can be compared with the stated 150000
    // early. The endless body announces none, and floodHeld() returning less than its limit shows
    // that the updater broke off by itself.
    if (GetParam().served > 0) {
        m_server.setReply("GET", kArchivePath, body(noise(GetParam().served)));
        m_updater->downloadUpdate();
    } else {
        holdArchive();
        EXPECT_LT(floodHeld(m_server, 0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kFloodLimit), kFloodLimit);
    }
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: ") + GetParam().message);
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

// 120000 bytes are above the 100000 minimum, so Shorter fails on the stated size alone.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterStatedSizeTest,
    testing::Values(StatedSizeCase { "LongerAnnounced", 200000,
                        QStringLiteral("The update is larger than the 150000 bytes its manifest states.") },
        StatedSizeCase {
            "Endless", 0, QStringLiteral("The update is larger than the 150000 bytes its manifest states.") },
        StatedSizeCase {
            "Shorter", 120000, QStringLiteral("The update is 120000 bytes, not the 150000 its manifest states.") }),
    [](const testing::TestParamInfo<StatedSizeCase>& info) { return std::string(info.param.name); });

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
    // The reserve of 2^60 bytes is 2^40 = 1099511627776 MB of 2^20 bytes each, and the 150000
    // bytes of the update show as 1 MB because the size is rounded up. The free space named after
    // that depends on the machine, so the start of the message is compared.
    EXPECT_TRUE(m_updater->state().message.startsWith(
        QStringLiteral("Download failed: Not enough free space: the update needs 1 MB and 1099511627776 MB stay free "
                       "for recordings, but only ")))
        << qPrintable(m_updater->state().message);
    EXPECT_TRUE(m_server.requestsTo("GET", kArchivePath).isEmpty());
    EXPECT_TRUE(downloadedFiles().isEmpty()) << qPrintable(downloadedFiles().join(u' '));
}

TEST_F(AppUpdaterDownloadTest, MissingSignatureFailsTheDownload)
{
    make();
    offer("1.3.0", archiveUrl());
    // No reply is set for the .sig path, so the archive arrives whole and the request for its
    // signature gets a 404.
    m_server.setReply("GET", kArchivePath, body(noise(100000)));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Download failed: Update download failed."));
    // The finished archive stays in the folder when its signature cannot be fetched, whereas a
    // failed archive download leaves no file.
    EXPECT_EQ(downloadedFiles(), QStringList { AppUpdater::archiveName(QStringLiteral("1.3.0")) });
}

TEST_F(AppUpdaterDownloadTest, CancelWhileTricklingLeavesIdleAndNoFile)
{
    make();
    offer("1.3.0", archiveUrl());
    holdArchive();
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n");
    trickleUntilProgress();
    EXPECT_LT(m_updater->state().progress, 1.0);
    m_updater->cancelDownload();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    // Cleared after the cancel, so that what is recorded from here on could only come from the
    // cancelled transfer.
    m_states->clear();
    m_server.writeHeld(0, noise(20000));
    // The cancelled transfer's connection closes; nothing it still had changes the state.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.openHeldCount() == 0; }));
    // Events still queued when the connection closes get their turn here; without this a late
    // state change could be missed.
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
    ASSERT_LT(written, 200000);
    // Dismissing does not stop the transfer, unlike cancelDownload() in the test before.
    m_updater->dismissUpdate();
    m_states->clear();
    // Exactly the rest of the announced 200000 bytes: fewer would leave the transfer unfinished.
    m_server.writeHeld(0, noise(200000 - written));
    // The download runs on and ends as usual; no progress report shows downloading again on its way.
    ASSERT_TRUE(waitForKind(Kind::readyToInstall));
    ASSERT_EQ(m_states->size(), 1);
    EXPECT_EQ(m_states->first().kind, Kind::readyToInstall);
}

TEST_F(AppUpdaterDownloadTest, UnknownLengthNeverShowsNegativeProgress)
{
    make();
    offer("1.3.0", archiveUrl());
    m_server.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    holdArchive();
    // Without a length the body ends when the connection closes, which closeHeld() does. Twice
    // 60000 bytes make 120000, above the 100000 minimum.
    m_server.writeHeld(0, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + noise(60000));
    m_server.writeHeld(0, noise(60000));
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
    // The link takes the download folder's own place, so the parent has to exist first and the
    // folder itself must not.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(downloadFolder()).absolutePath()));
    ASSERT_TRUE(QFile::link(elsewhere, downloadFolder()));
    offer("1.3.0", archiveUrl());
    serveArchive(noise(100000));
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_TRUE(m_updater->state().message.contains(QStringLiteral("symbolic link")))
        << qPrintable(m_updater->state().message);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(m_server.requestsTo("GET", kArchivePath).isEmpty());
}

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
    // The order matters: this request is held first and gets index 0, the archive gets index 1.
    // The manifest answer can then be sent before the archive has received a byte, which is why
    // the progress is still exactly 0.0.
    m_updater->checkForUpdates(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    m_server.holdRequests("GET", kArchivePath);
    m_updater->downloadUpdate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 2; }));
    const QByteArray answer = manifest("1.3.0", archiveUrl());
    m_server.writeHeld(0,
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(answer.size())
            + "\r\n\r\n" + answer);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->runningChecks() == 0; }));
    EXPECT_EQ(m_updater->state(), UpdateState::downloading(0.0));
    // Checks started mid-download do not even ask.
    m_updater->checkForUpdates(true);
    m_updater->checkForUpdates(false);
    // Read right after the calls, without waiting: a check that had started would already be
    // counted, as the staleness tests show.
    EXPECT_EQ(m_updater->runningChecks(), 0);
    EXPECT_EQ(m_updater->state(), UpdateState::downloading(0.0));

    m_server.writeHeld(1, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + noise(100000));
    ASSERT_TRUE(waitForKind(Kind::readyToInstall));
    m_updater->checkForUpdates(false);
    EXPECT_EQ(m_updater->state().kind, Kind::readyToInstall);
    EXPECT_TRUE(QFileInfo::exists(archiveFile()));
}

// Over TLS, with a certificate made for this run and trusted by the updater alone.
TEST_F(AppUpdaterCheckTest, ChecksAndDownloadsOverTls)
{
    const QString key = m_dir.filePath(QStringLiteral("tls-key.pem"));
    const QString certificate = m_dir.filePath(QStringLiteral("tls-cert.pem"));
    openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
        QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
        QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
        QStringLiteral("subjectAltName=IP:127.0.0.1") });
    QFile keyFile(key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate);
    ASSERT_EQ(certificates.size(), 1);
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(certificates.first());
    serverTls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    TestHttpServer tlsServer(serverTls);
    QSslConfiguration clientTls = QSslConfiguration::defaultConfiguration();
    // Replaces the client's list of authorities with this one certificate, which is its own
    // issuer.
    clientTls.setCaCertificates(certificates);
    make(QStringLiteral("1.2.0"), {}, clientTls, &tlsServer);

    const QString url = tlsServer.baseUrl() + QString::fromLatin1(kArchivePath);
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:")));
    tlsServer.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest("1.3.0", url)));
    tlsServer.setReply("GET", kArchivePath, body(noise(100000)));
    tlsServer.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::available)) << qPrintable(m_updater->state().message);
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    EXPECT_EQ(tlsServer.requestsTo("GET", kManifestPath).first().header("User-Agent"), "Orvane-Linux-App");
}

} // namespace

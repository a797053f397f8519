/*
 * Tests how AppUpdater compares versions and how its update checks move it between states, against
 * an HTTP server run by the test. In the check tests, `make()` builds the updater, a manifest
 * reply is set on the server, a check is started, and the test waits for a state or for the count
 * of running checks to reach zero. Results are then read from the updater's state, the stored
 * settings and the server's request log. Stored check dates and staleness are measured against the
 * fixture's `m_clock`, which can also speed timers up.
 */
#include <QFile>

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

// The first two pairs run in both orders. "1.2" and "1.2.0" give false either way, so they count
// as equal. A piece that is not a plain number is removed, not read as zero: "1.2b.3" becomes 1.3,
// which beats 1.2 but not 1.3.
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
    // The state has already moved on to available, so the recorded list is what shows that a
    // manual check passes through checking first.
    EXPECT_EQ(m_states->first().kind, Kind::checking);
    // The date is stored as seconds since the epoch, with milliseconds as the fraction. The
    // comparison allows far less than a millisecond, so it relies on the test clock not moving
    // after the check.
    EXPECT_DOUBLE_EQ(setting(UpdateCheck::kLastCheckKey).toDouble(), m_clock.now().toMSecsSinceEpoch() / 1000.0);
}

TEST_F(AppUpdaterCheckTest, NotFoundFailsManualCheckAndSilentOneStaysQuietAndStoresNoDate)
{
    make();
    // True makes the check silent, false makes it a manual one. No reply is set for the manifest,
    // so the server answers 404 to both.
    m_updater->checkForUpdates(true);
    // A silent failure changes no state that could be waited for, so the end of the check is read
    // from the running count.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->runningChecks() == 0; }));
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    // Not even checking was announced.
    EXPECT_TRUE(m_states->isEmpty());

    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Update check failed (HTTP 404)."));
    EXPECT_FALSE(m_updater->shouldShowBanner());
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

    // A manual check ignores the dismissed version, so the same 1.4.0 is offered now.
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::available));

    // Dismissing goes back to idle, so the available state awaited below has to come from the next
    // check. It also stores the offered version, so the setting must be overwritten after this
    // call, not before.
    m_updater->dismissUpdate();
    // "1.4" equals 1.4.0 as a number but differs as text, and so it does not silence the offer.
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.4"));
    m_updater->checkForUpdates(true);
    ASSERT_TRUE(waitForKind(Kind::available));
}

TEST_F(AppUpdaterCheckTest, DismissRemembersOfferedVersionAndDismissInIdleStoresNothing)
{
    make();
    // Must run before anything is offered: in idle there is no version to remember.
    m_updater->dismissUpdate();
    EXPECT_FALSE(setting(AppUpdater::kDismissedVersionKey).isValid());
    offer("1.3.0", archiveUrl());
    m_updater->dismissUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    EXPECT_EQ(setting(AppUpdater::kDismissedVersionKey).toString(), QStringLiteral("1.3.0"));
}

TEST_F(AppUpdaterCheckTest, UpToDateFallsBackToIdle)
{
    m_clock.setTimerSpeedUp(100);
    make(QStringLiteral("1.3.0"));
    // "1.3" against the running 1.3.0 is equal, since the missing piece counts as zero.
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
    // Without a stored date the updater sees a first launch. Otherwise the date is put back by the
    // given age, in the same seconds format a check writes.
    if (GetParam().ageSeconds >= 0)
        setSetting(UpdateCheck::kLastCheckKey, m_clock.now().toMSecsSinceEpoch() / 1000.0 - GetParam().ageSeconds);
    m_updater->startPeriodicChecks();
    // Read with no wait in between: a launch check is already counted when `startPeriodicChecks()`
    // returns. The periodic timer is scheduled whether or not that check was due.
    EXPECT_EQ(m_updater->runningChecks(), GetParam().checks ? 1 : 0);
    EXPECT_TRUE(m_updater->periodicChecksScheduled());
}

// The limit of six hours is inclusive: 21599 seconds is still fresh, 21600 is stale.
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
    // 21600 seconds divided by 2160000 is 0.01 seconds, so the timer is due after about 10 ms.
    m_clock.setTimerSpeedUp(21600 * 100); // 6 hours become a few milliseconds
    make();
    // A fresh date holds back the launch check, so the offer below can come only from the timer.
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
    // Has to be a manual check, as a silent one would not show the failure.
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_TRUE(m_updater->state().message.startsWith(QStringLiteral("The update manifest is not valid: ")))
        << qPrintable(m_updater->state().message);
    // An HTTP 200 is not enough to store a date; the manifest must be accepted too.
    EXPECT_FALSE(setting(UpdateCheck::kLastCheckKey).isValid());
}

// Apart from NotJson, each body has a single fault, so a refusal points to the rule that the case
// is named after.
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

TEST_F(AppUpdaterCheckTest, EndlessManifestEndsAtItsCap)
{
    make();
    // The request is kept open so that the test can write the reply itself, piece by piece.
    m_server.holdRequests("GET", kManifestPath);
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_server.heldCount() == 1; }));
    // The headers give no Content-Length, so the updater cannot refuse by a declared size and has
    // to count what arrives.
    const qint64 written
        = floodHeld(m_server, 0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", kFloodLimit);
    // The updater hung up: what it took stayed near its 1 MB cap, whatever the kernel's buffers held.
    EXPECT_LT(written, kFloodLimit);
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(m_updater->state().message, QStringLiteral("The update manifest is not valid: it is too long"));
}

// Over TLS, with a certificate made for this run and trusted by the updater alone.
TEST_F(AppUpdaterCheckTest, ChecksAndDownloadsOverTls)
{
    const QString key = m_dir.filePath(QStringLiteral("tls-key.pem"));
    const QString certificate = m_dir.filePath(QStringLiteral("tls-cert.pem"));
    // The certificate signs itself, so it can serve as its own authority. The address must be in
    // subjectAltName because the client connects by IP and checks it there. `-nodes` leaves the
    // key unencrypted, as it is loaded below without a passphrase.
    openssl({ QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
        QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
        QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
        QStringLiteral("subjectAltName=IP:127.0.0.1") });
    QFile keyFile(key);
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate);
    // Loading an unreadable file gives an empty list, on which `first()` below must not be called.
    ASSERT_EQ(certificates.size(), 1);
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(certificates.first());
    // The algorithm must match the elliptic curve key requested from openssl above.
    serverTls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    TestHttpServer tlsServer(serverTls);
    QSslConfiguration clientTls = QSslConfiguration::defaultConfiguration();
    // Replaces the default authorities in this configuration, so a successful connection proves
    // that this certificate was the one accepted.
    clientTls.setCaCertificates(certificates);
    // The updater is pointed at the TLS server, so replies and request checks below go through
    // `tlsServer` and not the fixture's `m_server`.
    make(QStringLiteral("1.2.0"), {}, clientTls, &tlsServer);

    const QString url = tlsServer.baseUrl() + QString::fromLatin1(kArchivePath);
    // Guards the test itself: with a plain http address the rest could pass without any TLS.
    ASSERT_TRUE(url.startsWith(QStringLiteral("https://127.0.0.1:")));
    tlsServer.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest("1.3.0", url)));
    tlsServer.setReply("GET", kArchivePath, body(noise(100000)));
    tlsServer.setReply("GET", kArchivePath + ".sig", body(QByteArray(64, 's')));
    m_updater->checkForUpdates(false);
    ASSERT_TRUE(waitForKind(Kind::available)) << qPrintable(m_updater->state().message);
    // Needs the available state reached above, which holds the address to download from.
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    EXPECT_EQ(tlsServer.requestsTo("GET", kManifestPath).first().header("User-Agent"), "Orvane-Linux-App");
}

} // namespace

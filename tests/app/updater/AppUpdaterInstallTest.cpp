/*
 * Installs an update over a program in a temporary folder and checks what is left on disk, in the
 * settings and in the reported state. A test builds the updater with make(), publishes and fetches
 * an archive with download(), then calls installUpdate() directly or through install(), which
 * waits for the installing state to end. The flags in m_calls play the application's part, such as
 * a running recording or a failing launch, and its counters tell how far the install came.
 * Refusals are checked against an installation still at 1.2.0 with nothing beside it.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "AppUpdaterInstallFixture.h"
#include "RemoveTree.h"
#include "updater/UpdateInstallFolder.h"

using namespace updatertest;
using Kind = UpdateState::Kind;

namespace
{

TEST_F(AppUpdaterInstallTest, ValidUpdateSwapsLaunchesAndQuits)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    // An older dismissal, so the test can see a successful install clear it; the launch failure
    // test expects it to survive.
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.2.5"));
    download(programEntries(QStringLiteral("1.3.0")));
    // Called directly, not through install(): a successful install stays in the installing state
    // up to the quit, so a wait for that state to end would run out.
    m_updater->installUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::installing());
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);

    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(m_calls.saves, 1);
    ASSERT_EQ(m_calls.launches.size(), 1);
    EXPECT_EQ(m_calls.launches.first().first, QDir(installFolder()).filePath(QStringLiteral("bin/orvane")));
    // The new program gets this process's id to wait for, since the old one is still running when
    // it is launched.
    EXPECT_EQ(m_calls.launches.first().second,
        QStringList({ QStringLiteral("--after-update"), QStringLiteral("--wait-pid"), QString::number(::getpid()) }));
    EXPECT_FALSE(setting(AppUpdater::kDismissedVersionKey).isValid());
    EXPECT_EQ(m_updater->state(), UpdateState::installing());
    // The old program waits beside the new one, in a private folder, for the new program to remove it.
    ASSERT_EQ(besideInstall().size(), 1);
    const QString unpacked = QFileInfo(installFolder()).absoluteDir().filePath(besideInstall().first());
    EXPECT_EQ(modeOf(unpacked), 0700);
    EXPECT_EQ(readFile(unpacked + QStringLiteral("/Orvane/VERSION")), "1.2.0\n");

    // What the new program does after "--after-update": the old folder and the archive go.
    EXPECT_EQ(UpdateInstallFolder::removeLeftovers(installFolder(), downloadFolder()), 3);
    // The count of 3 matches the folder beside the installation, the archive and its .sig file,
    // which these checks find gone.
    EXPECT_TRUE(besideInstall().isEmpty());
    EXPECT_TRUE(QDir(downloadFolder()).isEmpty());
    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
}

TEST_F(AppUpdaterInstallTest, LaunchFailureAfterSwapPutsOldProgramBack)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.2.5"));
    // The swap has already happened when the launch fails, so the old program has to be moved back
    // before the failure is reported.
    m_calls.launchSucceeds = false;
    download(programEntries(QStringLiteral("1.3.0")));
    install();
    EXPECT_EQ(m_updater->state(),
        UpdateState::failed(QStringLiteral("Install failed: The new version could not be started.")));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    EXPECT_EQ(m_calls.launches.size(), 1);
    EXPECT_EQ(m_calls.quits, 0);
    EXPECT_EQ(setting(AppUpdater::kDismissedVersionKey).toString(), QStringLiteral("1.2.5"));
}

// changedByte and noSignature alter the files after the download, otherKey signs with a key the
// updater does not hold, and buildWithoutKey gives the updater an empty public key.
enum class Tamper { changedByte, otherKey, noSignature, buildWithoutKey };

struct SignatureCase
{
    const char* name;
    Tamper tamper;
};

class AppUpdaterSignatureTest : public AppUpdaterInstallTest, public testing::WithParamInterface<SignatureCase>
{ };

// download() asserts readyToInstall even for an archive signed with the other key, so here the
// install judges the signature, not the download. The test can therefore change the stored files
// between the two, and the install has to read them again.
TEST_P(AppUpdaterSignatureTest, RefusedBeforeAnythingIsUnpacked)
{
    const Tamper tamper = GetParam().tamper;
    make(QStringLiteral("1.2.0"), tamper == Tamper::buildWithoutKey ? QByteArray() : m_key.publicRaw);
    const SigningKey other = SigningKey::make(m_dir.path(), QStringLiteral("other"));
    download(programEntries(QStringLiteral("1.3.0")), tamper == Tamper::otherKey ? &other : nullptr);
    const QString archive = m_updater->state().archivePath;
    if (tamper == Tamper::changedByte) {
        // The file object ends with this block, which closes it and writes out its buffer before
        // install() reads the archive.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Needs an archive of more than 5000 bytes, as read(1) must return a byte. Reading moves
        // the position to 5001, hence the second seek; flipping the lowest bit always changes the
        // value, 0x41 to 0x40 for example.
        file.seek(5000);
        const char byte = file.read(1).at(0);
        file.seek(5000);
        file.write(QByteArray(1, static_cast<char>(byte ^ 0x01)));
    }
    if (tamper == Tamper::noSignature)
        ASSERT_TRUE(QFile::remove(archive + QStringLiteral(".sig")));
    install();
    expectRefusedUntouched(QStringLiteral("The update's signature failed verification."));
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterSignatureTest,
    testing::Values(SignatureCase { "ChangedByte", Tamper::changedByte },
        SignatureCase { "AnotherKey", Tamper::otherKey }, SignatureCase { "NoSignature", Tamper::noSignature },
        SignatureCase { "BuildWithoutKey", Tamper::buildWithoutKey }),
    [](const testing::TestParamInfo<SignatureCase>& info) { return std::string(info.param.name); });

// Extra entries for an otherwise good 1.3.0 archive, with the path an escape would have created.
// Cases that aim at no particular outside file name opt/nothing, which no entry creates.
struct HostileCase
{
    const char* name;
    QList<Entry> entries;
    QString outside; ///< relative to the temporary folder: must not exist afterwards
};

class AppUpdaterHostileArchiveTest : public AppUpdaterInstallTest, public testing::WithParamInterface<HostileCase>
{ };

TEST_P(AppUpdaterHostileArchiveTest, SignedButHostileArchiveIsRefused)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    QList<Entry> entries = GetParam().entries;
    for (Entry& entry : entries) {
        // The temporary folder's path is known only once the test runs, so the case table writes
        // @abs/ for it: mid(5) cuts that prefix, and @abs/absolute-evil becomes the full path of
        // absolute-evil under m_dir.
        if (entry.path.startsWith(QStringLiteral("@abs/")))
            entry.path = m_dir.filePath(entry.path.mid(5));
    }
    download(programEntries(QStringLiteral("1.3.0"), entries));
    install();
    ASSERT_EQ(m_updater->state().kind, Kind::failed);
    EXPECT_TRUE(m_updater->state().message.startsWith(QStringLiteral("Install failed: Failed to unpack the update: ")))
        << qPrintable(m_updater->state().message);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(GetParam().outside)));
    EXPECT_TRUE(m_calls.launches.isEmpty());
}

Entry link(const char* path, const char* target)
{
    return { QString::fromUtf8(path), Entry::Type::symlink, {}, QString::fromUtf8(target) };
}

// DotDotEntry goes into Orvane, back to the unpack folder and up to the folder holding it, which
// is opt. LinkChain, followed on disk: a is Orvane itself, b is a/.. and so the unpack folder, up
// is b/.. and so opt, and passwd ends at opt/Orvane/VERSION, the installed program's own file.
// Read as text, a/.. and b/.. both look like Orvane. Mode 04755 in SetUidFile is 0755 with the
// set-user-ID bit added.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterHostileArchiveTest,
    testing::Values(HostileCase { "DotDotEntry", { { QStringLiteral("Orvane/../../evil"), Entry::Type::file, "x" } },
                        QStringLiteral("opt/evil") },
        HostileCase { "AbsoluteEntry", { { QStringLiteral("@abs/absolute-evil"), Entry::Type::file, "x" } },
            QStringLiteral("absolute-evil") },
        HostileCase { "OutwardSymlink", { link("Orvane/lib", "../../..") }, QStringLiteral("opt/nothing") },
        // Each link looks inside by its text; followed on disk, "up" is the folder that holds the unpack folder.
        HostileCase { "LinkChain",
            { link("Orvane/a", "."), link("Orvane/b", "a/.."), link("Orvane/up", "b/.."),
                link("Orvane/passwd", "up/Orvane/VERSION") },
            QStringLiteral("opt/nothing") },
        HostileCase { "LinkToNowhere", { link("Orvane/gone", "share/missing") }, QStringLiteral("opt/nothing") },
        HostileCase { "HardLink",
            { { QStringLiteral("Orvane/bin/copy"), Entry::Type::hardlink, {}, QStringLiteral("Orvane/VERSION") } },
            QStringLiteral("opt/nothing") },
        HostileCase { "SetUidFile", { { QStringLiteral("Orvane/bin/helper"), Entry::Type::file, "x", {}, 04755 } },
            QStringLiteral("opt/nothing") },
        HostileCase { "SecondTopFolder", { { QStringLiteral("Other/file"), Entry::Type::file, "x" } },
            QStringLiteral("opt/nothing") }),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterInstallTest, ArchiveWithoutProgramOrWithAnotherVersionIsRefused)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    QList<Entry> entries = programEntries(QStringLiteral("1.3.0"));
    // The index relies on the order in which programEntries() lists its entries; a new entry ahead
    // of the program would shift it.
    entries.removeAt(2); // bin/orvane
    download(entries);
    install();
    expectRefusedUntouched(QStringLiteral("No application found in the update archive."));

    // download() offers its archive as 1.3.0 whatever it holds, which is how the offered version
    // and the archive's own come to differ.
    download(programEntries(QStringLiteral("1.2.9")));
    install();
    expectRefusedUntouched(QStringLiteral("Failed to unpack the update: the archive holds version 1.2.9, not 1.3.0"));

    // Installed, a folder with a file its marker does not name could never be updated again.
    entries = programEntries(QStringLiteral("1.3.0"));
    // Added after programEntries() has returned, so the marker among those entries cannot name
    // this file.
    entries.append({ QStringLiteral("Orvane/share/stray.txt"), Entry::Type::file, "x" });
    download(entries);
    install();
    expectRefusedUntouched(QStringLiteral("Failed to unpack the update: its folder is not Orvane's alone: it holds "
                                          "share/stray.txt, which is not Orvane's"));
}

TEST_F(AppUpdaterInstallTest, RecordingOrUnwritableFolderRefusesBeforeAnythingIsTouched)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    download(programEntries(QStringLiteral("1.3.0")));
    const UpdateState ready = m_updater->state();
    m_calls.recording = true;
    m_updater->installUpdate();
    expectPutOffUntouched(ready);
    EXPECT_EQ(m_calls.saves, 0);
    m_updater->postRecordingWorkChanged(); // another meeting's work; the recording still runs
    EXPECT_EQ(m_updater->state().refusal, QStringLiteral("Stop the recording before installing the update."));

    // Once the recording has ended the same archive is offered again, and installs.
    m_calls.recording = false;
    m_updater->postRecordingWorkChanged();
    EXPECT_EQ(m_updater->state(), ready);
    // The permission is taken away after the download, so the install itself has to notice that
    // the folder cannot be written.
    ASSERT_TRUE(QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::ExeOwner));
    m_updater->installUpdate();
    expectRefusedUntouched(
        QStringLiteral("The installation folder is not writable; a system package is updated by the package manager."));
    // Deleting what the folder holds needs write permission on it, so it is given back for the
    // cleanup.
    QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A prefix shared with other programs, laid out as `cmake --install --prefix ~/.local` leaves it, with the user's
// own files beside Orvane's. With no marker, or with one that names only Orvane's files, it is never replaced.
struct SharedPrefixCase
{
    const char* name;
    bool marker;
};

class AppUpdaterSharedPrefixTest : public AppUpdaterInstallTest, public testing::WithParamInterface<SharedPrefixCase>
{ };

TEST_P(AppUpdaterSharedPrefixTest, OffersTheDownloadOnlyAndChangesNothing)
{
    const QString prefix = installFolder();
    ASSERT_TRUE(testsupport::removeTree(prefix, m_dir.path()));
    const QStringList orvane { QStringLiteral("bin/orvane"), QStringLiteral("VERSION"),
        QStringLiteral("share/applications/app.orvane.Orvane.desktop") };
    writeFile(QDir(prefix).filePath(orvane.at(0)), "#!/bin/sh\n", 0755);
    writeFile(QDir(prefix).filePath(orvane.at(1)), "1.2.0\n");
    writeFile(QDir(prefix).filePath(orvane.at(2)), "[Desktop Entry]\n");
    writeFile(QDir(prefix).filePath(QStringLiteral("share/keyrings/login.keyring")), "secrets", 0600);
    writeFile(QDir(prefix).filePath(QStringLiteral("share/Trash/files/important.txt")), "keep me");
    writeFile(QDir(prefix).filePath(QStringLiteral("lib/python3.11/site-packages/mypkg.py")), "x = 1\n");
    if (GetParam().marker)
        writeFile(QDir(prefix).filePath(UpdateInstallFolder::kMarkerName), markerNaming(orvane));
    // Taken after the last file is written and before the updater exists. An entry holds bytes and
    // octal mode, login.keyring for example as secrets|600, so a changed mode would show too.
    const auto before = snapshot(prefix);

    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    download(programEntries(QStringLiteral("1.3.0")));
    const UpdateState ready = m_updater->state();
    EXPECT_TRUE(ready.message.startsWith(QStringLiteral("Orvane is installed in %1 among other files").arg(prefix)))
        << qPrintable(ready.message);
    EXPECT_TRUE(ready.message.contains(QStringLiteral("The new version is in %1.").arg(ready.archivePath)));
    EXPECT_TRUE(QFileInfo::exists(ready.archivePath));

    // Here readyToInstall means that the archive can be shown to the user; the call has to leave
    // the state as it is, without even a refusal.
    m_updater->installUpdate();
    EXPECT_EQ(m_updater->state(), ready);
    EXPECT_EQ(snapshot(prefix), before);
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    EXPECT_TRUE(m_calls.launches.isEmpty());
    EXPECT_EQ(m_calls.quits, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterSharedPrefixTest,
    testing::Values(SharedPrefixCase { "WithoutMarker", false }, SharedPrefixCase { "MarkerNamingOrvaneOnly", true }),
    [](const testing::TestParamInfo<SharedPrefixCase>& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterInstallTest, DownloadOnlyArchiveWithABadSignatureIsNotOffered)
{
    // A system installation that cannot be written: the archive is still checked before it is shown.
    const SigningKey other = SigningKey::make(m_dir.path(), QStringLiteral("other"));
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    // Unlike in the recording test, the folder is unwritable before the download, so the updater
    // already knows that it cannot install and checks the signature as part of the download.
    ASSERT_TRUE(QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::ExeOwner));
    // Set up by hand because download() asserts readyToInstall, and the first attempt is meant to
    // fail.
    const QString archive = m_dir.filePath(QStringLiteral("published.tar.xz"));
    writeArchive(archive, programEntries(QStringLiteral("1.3.0")));
    m_server.setReply("GET", kArchivePath, body(readFile(archive)));
    m_server.setReply("GET", kArchivePath + ".sig", body(other.sign(archive)));
    offer("1.3.0", archiveUrl());
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::failed));
    EXPECT_EQ(
        m_updater->state().message, QStringLiteral("Download failed: The update's signature failed verification."));
    EXPECT_TRUE(QDir(downloadFolder()).isEmpty());

    m_server.setReply("GET", kArchivePath + ".sig", body(m_key.sign(archive)));
    offer("1.3.0", archiveUrl());
    m_updater->downloadUpdate();
    ASSERT_TRUE(waitForKind(Kind::readyToInstall));
    EXPECT_TRUE(m_updater->state().message.startsWith(QStringLiteral("The installation folder is not writable")))
        << qPrintable(m_updater->state().message);
    QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(AppUpdaterInstallTest, InstallWaitsForTheRefinementThenGoesOn)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    download(programEntries(QStringLiteral("1.3.0")));
    const UpdateState ready = m_updater->state();
    m_calls.refining = true;
    // A refinement makes the install wait, where a recording refuses it. The state changes inside
    // the call, so it is checked without waiting.
    m_updater->installUpdate();
    EXPECT_EQ(m_updater->state().kind, Kind::installing);
    EXPECT_EQ(m_updater->state().message, QStringLiteral("Waiting for the refinement to finish..."));
    EXPECT_TRUE(m_updater->shouldShowBanner());
    // Cancelled while it waits: nothing was touched, and the archive is still ready.
    m_updater->cancelInstall();
    EXPECT_EQ(m_updater->state(), ready);
    EXPECT_TRUE(besideInstall().isEmpty());

    m_updater->installUpdate();
    m_updater->postRecordingWorkChanged(); // another meeting's work changed; this one still runs
    EXPECT_EQ(m_updater->state().kind, Kind::installing);
    EXPECT_TRUE(m_calls.launches.isEmpty());
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    m_calls.refining = false;
    // The updater learns of the end through this call and goes on by itself, with no further
    // installUpdate().
    m_updater->postRecordingWorkChanged();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(m_calls.saves, 1);
}

TEST_F(AppUpdaterInstallTest, RecordingStartedWhileTheInstallWaitsRefusesIt)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    download(programEntries(QStringLiteral("1.3.0")));
    const UpdateState ready = m_updater->state();
    m_calls.refining = true;
    m_updater->installUpdate();
    // Both flags change before the one notice, so the updater finds the refinement over and a
    // recording running. It has to look for a recording again instead of going on with the
    // accepted install.
    m_calls.recording = true;
    m_calls.refining = false;
    m_updater->postRecordingWorkChanged();
    expectPutOffUntouched(ready);
}

TEST_F(AppUpdaterInstallTest, InstallOutsideReadyToInstallOnlyLogs)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    // Nothing has been offered, so the state is idle; the empty m_states shows that no change was
    // reported, not even a brief one.
    m_updater->installUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    EXPECT_TRUE(m_states->isEmpty());
}

} // namespace

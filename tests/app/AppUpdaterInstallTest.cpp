/*
 * Exercises installing a downloaded update from start to finish, using a tiny installation in a
 * temporary folder, an archive published on the test server, and an updater whose launches, saves
 * and quits are recorded. Each updater test calls make() with a public key first, since the other
 * helpers work on m_updater. download() then brings it to readyToInstall, and installUpdate()
 * checks, unpacks, swaps and launches. Refusals are judged by the state's message and by what is
 * left in and beside the installation folder. The last test stands apart and watches a real
 * process end.
 */
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "AppUpdaterFixture.h"
#include "settings/UpdateInstallFolder.h"

using namespace updatertest;
using Kind = UpdateState::Kind;

namespace
{

// An installed Orvane 1.2.0 in a temporary folder, a signing key the updater trusts and another it does not, and
// an offered 1.3.0 downloaded from the test server.
class AppUpdaterInstallTest : public AppUpdaterFixture
{
protected:
    void SetUp() override
    {
        // The key exists before any test body runs, because make() needs its public half and
        // download() signs with it by default.
        m_key = SigningKey::make(m_dir.path(), QStringLiteral("trusted"));
        const QDir install(installFolder());
        ASSERT_TRUE(QDir().mkpath(install.filePath(QStringLiteral("bin"))));
        writeFile(install.filePath(QStringLiteral("bin/orvane")), "#!/bin/sh\n");
        // The program file gets the owner's execute bit, as a real installed program would have.
        ASSERT_TRUE(QFile::setPermissions(
            install.filePath(QStringLiteral("bin/orvane")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        writeFile(install.filePath(QStringLiteral("VERSION")), "1.2.0\n");
    }

    // ASSERT_TRUE needs a function returning void, and it leaves only this helper, not the calling
    // test. The bytes reach the disk when `file` is destroyed on return.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A missing or unreadable file gives empty bytes, so a lost VERSION shows up as a failed
    // comparison with an empty version.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString installedVersion() const
    {
        return QString::fromUtf8(readFile(QDir(installFolder()).filePath(QStringLiteral("VERSION")))).trimmed();
    }
    /// Everything beside the installation folder but the folder itself.
    QStringList besideInstall() const
    {
        // Hidden and system entries are listed too, so a leftover folder with a leading dot cannot
        // go unnoticed.
        QStringList names = QDir(QFileInfo(installFolder()).absolutePath())
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        names.removeAll(QStringLiteral("Orvane"));
        return names;
    }

    /// Publishes `entries` as 1.3.0 signed by `signer`, and downloads it: readyToInstall.
    void download(const QList<Entry>& entries, const SigningKey* signer = nullptr)
    {
        // The archive must be written before it is served and signed, because both steps read this
        // file. The signature is not judged here: an archive signed by another key still reaches
        // readyToInstall, and the refusal comes from installUpdate(). Calling this again replaces
        // the server's replies and downloads anew, also after a failed install.
        const QString archive = m_dir.filePath(QStringLiteral("published.tar.xz"));
        writeArchive(archive, entries);
        m_server.setReply("GET", kArchivePath, body(readFile(archive)));
        m_server.setReply("GET", kArchivePath + ".sig", body((signer ? *signer : m_key).sign(archive)));
        offer("1.3.0", archiveUrl());
        m_updater->downloadUpdate();
        ASSERT_TRUE(waitForKind(Kind::readyToInstall)) << qPrintable(m_updater->state().message);
    }

    // For installs that are expected to fail. A successful one stays in the installing state until
    // the program quits, so this wait would time out; the test of a valid update waits for the
    // quit instead.
    void install()
    {
        m_updater->installUpdate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_updater->state().kind != Kind::installing; }));
    }

    // `message` is the text after "Install failed: ". Besides the state, this checks that the old
    // version is in place, that no unpacked folder remains beside it, and that nothing was
    // launched or quit.
    void expectRefusedUntouched(const QString& message)
    {
        EXPECT_EQ(m_updater->state(), UpdateState::failed(QStringLiteral("Install failed: ") + message));
        EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
        EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
        EXPECT_TRUE(m_calls.launches.isEmpty());
        EXPECT_EQ(m_calls.quits, 0);
    }

    // The key pair whose public half the updater is given; download() signs with it unless told
    // otherwise.
    SigningKey m_key;
};

TEST_F(AppUpdaterInstallTest, ValidUpdateSwapsLaunchesAndQuits)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    // A dismissed version is stored so that the test can see a successful install remove it.
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.2.5"));
    download(programEntries(QStringLiteral("1.3.0")));
    m_updater->installUpdate();
    // The state changes within the call itself, while the rest of the work finishes later.
    EXPECT_EQ(m_updater->state(), UpdateState::installing());
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_calls.quits == 1; })) << qPrintable(m_updater->state().message);

    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
    EXPECT_EQ(m_calls.saves, 1);
    ASSERT_EQ(m_calls.launches.size(), 1);
    // The program is started from the installation folder, so the swap must be done before the
    // launch.
    EXPECT_EQ(m_calls.launches.first().first, QDir(installFolder()).filePath(QStringLiteral("bin/orvane")));
    // The updater runs inside the test process, so the pid handed to the new program is the test's
    // own.
    EXPECT_EQ(m_calls.launches.first().second,
        QStringList({ QStringLiteral("--after-update"), QStringLiteral("--wait-pid"), QString::number(::getpid()) }));
    EXPECT_FALSE(setting(AppUpdater::kDismissedVersionKey).isValid());
    EXPECT_EQ(m_updater->state(), UpdateState::installing());
    // The old program waits beside the new one, in a private folder, for the new program to remove it.
    ASSERT_EQ(besideInstall().size(), 1);
    // besideInstall() gives bare names, so the parent folder is put back in front.
    const QString unpacked = QFileInfo(installFolder()).absoluteDir().filePath(besideInstall().first());
    EXPECT_EQ(modeOf(unpacked), 0700);
    EXPECT_EQ(readFile(unpacked + QStringLiteral("/Orvane/VERSION")), "1.2.0\n");

    // What the new program does after "--after-update": the old folder and the archive go.
    EXPECT_EQ(UpdateInstallFolder::removeLeftovers(installFolder(), downloadFolder()), 3);
    EXPECT_TRUE(besideInstall().isEmpty());
    EXPECT_TRUE(QDir(downloadFolder()).isEmpty());
    EXPECT_EQ(installedVersion(), QStringLiteral("1.3.0"));
}

// The launch comes after the swap, so a failed launch has to swap back and clear away the new
// program. The dismissed version also survives, since it is dropped only when the update succeeds.
TEST_F(AppUpdaterInstallTest, LaunchFailureAfterSwapPutsOldProgramBack)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    setSetting(AppUpdater::kDismissedVersionKey, QStringLiteral("1.2.5"));
    m_calls.launchSucceeds = false;
    download(programEntries(QStringLiteral("1.3.0")));
    install();
    EXPECT_EQ(m_updater->state(),
        UpdateState::failed(QStringLiteral("Install failed: The new version could not be started.")));
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    // One launch was tried; it is neither repeated nor followed by a start of the old program.
    EXPECT_EQ(m_calls.launches.size(), 1);
    EXPECT_EQ(m_calls.quits, 0);
    EXPECT_EQ(setting(AppUpdater::kDismissedVersionKey).toString(), QStringLiteral("1.2.5"));
}

// The cases act at different moments: otherKey when the archive is published, changedByte and
// noSignature on the downloaded files, and buildWithoutKey when the updater is made with an empty
// public key.
enum class Tamper { changedByte, otherKey, noSignature, buildWithoutKey };

struct SignatureCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Tamper tamper;
};

// WithParamInterface adds GetParam() to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second copy of that base.
class AppUpdaterSignatureTest : public AppUpdaterInstallTest, public testing::WithParamInterface<SignatureCase>
{ };

TEST_P(AppUpdaterSignatureTest, RefusedBeforeAnythingIsUnpacked)
{
    const Tamper tamper = GetParam().tamper;
    // An updater without a key must refuse the update rather than skip the check.
    make(QStringLiteral("1.2.0"), tamper == Tamper::buildWithoutKey ? QByteArray() : m_key.publicRaw);
    const SigningKey other = SigningKey::make(m_dir.path(), QStringLiteral("other"));
    download(programEntries(QStringLiteral("1.3.0")), tamper == Tamper::otherKey ? &other : nullptr);
    const QString archive = m_updater->state().archivePath;
    // The change is made to the downloaded copy, whose signature matched until now.
    if (tamper == Tamper::changedByte) {
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The archive must be longer than 5000 bytes; otherwise read(1) returns nothing and at(0)
        // has no byte to give.
        file.seek(5000);
        const char byte = file.read(1).at(0);
        // Reading moved the position to 5001, so it is set back to overwrite the same byte.
        file.seek(5000);
        // Flipping the lowest bit gives a different byte whatever was there, 0x41 becoming 0x40
        // for example, and the file keeps its length.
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

struct HostileCase
{
    const char* name;
    // Added to the entries of an otherwise valid 1.3.0 archive, so the refusal can only be due to
    // this one.
    Entry entry;
    QString outside; ///< relative to the temporary folder: must not exist afterwards
};

class AppUpdaterHostileArchiveTest : public AppUpdaterInstallTest, public testing::WithParamInterface<HostileCase>
{ };

TEST_P(AppUpdaterHostileArchiveTest, SignedButHostileArchiveIsRefused)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    Entry entry = GetParam().entry;
    // Parameters are built before the fixture's temporary folder exists, so an absolute path is
    // written with a marker. Dropping its five characters turns "@abs/absolute-evil" into
    // "absolute-evil" inside that folder.
    if (entry.path.startsWith(QStringLiteral("@abs/")))
        entry.path = m_dir.filePath(entry.path.mid(5));
    // Signed with the trusted key, so the signature check passes and the unpacking itself has to
    // refuse the entry.
    download(programEntries(QStringLiteral("1.3.0"), { entry }));
    install();
    ASSERT_EQ(m_updater->state().kind, Kind::failed);
    // Only the start of the message is compared, because the reason after it depends on the case.
    EXPECT_TRUE(m_updater->state().message.startsWith(QStringLiteral("Install failed: Failed to unpack the update: ")))
        << qPrintable(m_updater->state().message);
    EXPECT_EQ(installedVersion(), QStringLiteral("1.2.0"));
    EXPECT_TRUE(besideInstall().isEmpty()) << qPrintable(besideInstall().join(u' '));
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(GetParam().outside)));
    EXPECT_TRUE(m_calls.launches.isEmpty());
}

// The archive is unpacked in a private folder beside the installation, so "Orvane/../../evil"
// climbs out of Orvane, then out of that folder, and would land at opt/evil. The four cases naming
// opt/nothing have no escaped file to look for; their refusal is what counts. Mode 04755 is the
// set-user-ID bit on top of rwxr-xr-x.
INSTANTIATE_TEST_SUITE_P(Cases, AppUpdaterHostileArchiveTest,
    testing::Values(HostileCase { "DotDotEntry", { QStringLiteral("Orvane/../../evil"), Entry::Type::file, "x" },
                        QStringLiteral("opt/evil") },
        HostileCase { "AbsoluteEntry", { QStringLiteral("@abs/absolute-evil"), Entry::Type::file, "x" },
            QStringLiteral("absolute-evil") },
        HostileCase { "OutwardSymlink",
            { QStringLiteral("Orvane/lib"), Entry::Type::symlink, {}, QStringLiteral("../../..") },
            QStringLiteral("opt/nothing") },
        HostileCase { "HardLink",
            { QStringLiteral("Orvane/bin/copy"), Entry::Type::hardlink, {}, QStringLiteral("Orvane/VERSION") },
            QStringLiteral("opt/nothing") },
        HostileCase { "SetUidFile", { QStringLiteral("Orvane/bin/helper"), Entry::Type::file, "x", {}, 04755 },
            QStringLiteral("opt/nothing") },
        HostileCase { "SecondTopFolder", { QStringLiteral("Other/file"), Entry::Type::file, "x" },
            QStringLiteral("opt/nothing") }),
    [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST_F(AppUpdaterInstallTest, ArchiveWithoutProgramOrWithAnotherVersionIsRefused)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    QList<Entry> entries = programEntries(QStringLiteral("1.3.0"));
    // The index relies on the order in which programEntries() lists its entries.
    entries.removeAt(2); // bin/orvane
    download(entries);
    install();
    expectRefusedUntouched(QStringLiteral("No application found in the update archive."));

    // The offer still says 1.3.0 while the archive's VERSION says 1.2.9, so a correctly signed
    // archive of another version is refused too.
    download(programEntries(QStringLiteral("1.2.9")));
    install();
    expectRefusedUntouched(QStringLiteral("Failed to unpack the update: the archive holds version 1.2.9, not 1.3.0"));
}

TEST_F(AppUpdaterInstallTest, RecordingOrUnwritableFolderRefusesBeforeAnythingIsTouched)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    download(programEntries(QStringLiteral("1.3.0")));
    const QString archive = m_updater->state().archivePath;
    m_calls.recording = true;
    // This refusal is decided within the call, so the state can be checked without waiting.
    m_updater->installUpdate();
    expectRefusedUntouched(QStringLiteral("Stop the recording before installing the update."));
    EXPECT_EQ(m_calls.saves, 0);
    EXPECT_TRUE(QFileInfo::exists(archive));

    m_calls.recording = false;
    // The refusal left the state at failed, so a new download is needed to get back to
    // readyToInstall.
    download(programEntries(QStringLiteral("1.3.0")));
    // Without write permission the folder can still be listed and entered, which the check of the
    // installed version needs.
    ASSERT_TRUE(QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::ExeOwner));
    m_updater->installUpdate();
    expectRefusedUntouched(
        QStringLiteral("The installation folder is not writable; a system package is updated by the package manager."));
    // Write permission is given back so that the files inside can be deleted with the temporary
    // folder.
    QFile::setPermissions(installFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(AppUpdaterInstallTest, InstallOutsideReadyToInstallOnlyLogs)
{
    make(QStringLiteral("1.2.0"), m_key.publicRaw);
    m_updater->installUpdate();
    EXPECT_EQ(m_updater->state(), UpdateState::idle());
    // No state change was recorded either, so the call did not pass through another state on its
    // way back to idle.
    EXPECT_TRUE(m_states->isEmpty());
}

TEST(UpdateInstallFolderTest, WaitForExitSeesTheProcessEnd)
{
    QProcess process;
    // Without arguments cat reads its standard input, so it runs until the test closes that pipe.
    process.start(QStringLiteral("cat"), {});
    ASSERT_TRUE(process.waitForStarted());
    const pid_t pid = static_cast<pid_t>(process.processId());
    // A zero timeout asks once and returns at once, which must give false while the process lives.
    EXPECT_FALSE(UpdateInstallFolder::waitForExit(pid, std::chrono::milliseconds(0)));
    process.closeWriteChannel();
    EXPECT_TRUE(UpdateInstallFolder::waitForExit(pid, std::chrono::seconds(20)));
    // Lets QProcess register the end before its destructor runs, which would otherwise complain
    // about a running process.
    process.waitForFinished();
}

} // namespace

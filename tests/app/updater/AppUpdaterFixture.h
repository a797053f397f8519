#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "TestHttpServer.h"
#include "UpdaterTestFiles.h"
#include "Wait.h"
#include "updater/AppUpdater.h"
#include "updater/UpdateInstallFolder.h"

// The updater against a real HTTP server on 127.0.0.1, with its defaults, download folder and installation in a
// temporary folder, and the tools that make what an update host would publish: Ed25519 keys and signatures made
// by the openssl program, and tar.xz archives written entry by entry with libarchive (hostile ones included).
namespace updatertest
{

inline const QByteArray kManifestPath = "/downloads/updates-linux.json";
inline const QByteArray kArchivePath = "/files/Orvane-update.tar.xz";

/// Runs the openssl program; fails the test when it does not succeed.
inline QByteArray openssl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << "openssl " << qPrintable(arguments.join(u' '));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return process.readAllStandardOutput();
}

/// An Ed25519 key pair in `folder`: the private key's PEM file and the raw 32-byte public key.
struct SigningKey
{
    QString privatePem;
    QByteArray publicRaw;

    static SigningKey make(const QString& folder, const QString& name)
    {
        SigningKey key;
        key.privatePem = QDir(folder).filePath(name + QStringLiteral(".pem"));
        openssl({ QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
            QStringLiteral("-out"), key.privatePem });
        const QByteArray der = openssl({ QStringLiteral("pkey"), QStringLiteral("-in"), key.privatePem,
            QStringLiteral("-pubout"), QStringLiteral("-outform"), QStringLiteral("DER") });
        key.publicRaw = der.right(32);
        return key;
    }

    QByteArray sign(const QString& file) const
    {
        return openssl({ QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"), privatePem,
            QStringLiteral("-rawin"), QStringLiteral("-in"), file });
    }
};

/// One entry of a test archive.
struct Entry
{
    enum class Type { file, folder, symlink, hardlink };
    QString path;
    Type type = Type::file;
    QByteArray data;
    QString target; ///< symlink and hardlink
    int mode = 0644;
};

/// Writes a tar.xz archive of `entries` to `path`, as given (no path is cleaned up).
inline void writeArchive(const QString& path, const QList<Entry>& entries)
{
    archive* a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, QFile::encodeName(path).constData()), ARCHIVE_OK);
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.toUtf8().constData());
        archive_entry_set_mode(entry, e.mode);
        switch (e.type) {
        case Entry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.data.size());
            break;
        case Entry::Type::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Type::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.toUtf8().constData());
            break;
        case Entry::Type::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.toUtf8().constData());
            archive_entry_set_size(entry, 0);
            break;
        }
        ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
        if (e.type == Entry::Type::file && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

/// Bytes that do not compress, so an archive holding them passes the download's size minimum.
inline QByteArray noise(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

/// The marker of an installation folder that names `paths`.
inline QByteArray markerNaming(const QStringList& paths)
{
    return UpdateInstallFolder::kMarkerHeader + '\n' + paths.join(u'\n').toUtf8() + '\n';
}

/// A new program that reports its start on the channel the install gives it, then ends.
inline const QByteArray kReportingProgram = "#!/bin/sh\n"
                                            "while [ $# -gt 0 ]; do [ \"$1\" = --report-fd ] && fd=$2; shift; done\n"
                                            "[ -n \"$fd\" ] && eval \"echo started >&$fd\"\n"
                                            "exit 0\n";

/// A valid program folder "Orvane/" of `version` (bin/orvane, VERSION, a large data file and the marker naming
/// them and every file or link of `extra`), then `extra`.
inline QList<Entry> programEntries(
    const QString& version, const QList<Entry>& extra = {}, const QByteArray& program = kReportingProgram)
{
    QList<Entry> entries {
        { QStringLiteral("Orvane/"), Entry::Type::folder, {}, {}, 0755 },
        { QStringLiteral("Orvane/bin/"), Entry::Type::folder, {}, {}, 0755 },
        { QStringLiteral("Orvane/bin/orvane"), Entry::Type::file, program, {}, 0755 },
        { QStringLiteral("Orvane/VERSION"), Entry::Type::file, version.toUtf8() + '\n' },
        { QStringLiteral("Orvane/share/data.bin"), Entry::Type::file, noise(120000) },
    };
    QStringList named { QStringLiteral("bin/orvane"), QStringLiteral("VERSION"), QStringLiteral("share/data.bin") };
    for (const Entry& e : extra) {
        if (e.type != Entry::Type::folder && e.path.startsWith(QStringLiteral("Orvane/")))
            named.append(e.path.mid(7));
    }
    entries.append(
        { QStringLiteral("Orvane/") + UpdateInstallFolder::kMarkerName, Entry::Type::file, markerNaming(named) });
    entries += extra;
    return entries;
}

inline QByteArray manifest(
    const QByteArray& version, const QString& url, const QByteArray& notes = "Notes", qint64 size = 0)
{
    const QByteArray stated = size > 0 ? R"(,"size":)" + QByteArray::number(size) : QByteArray();
    return R"({"version":")" + version + R"(","notes":")" + notes + R"(","downloadURL":")" + url.toUtf8()
        + R"(","tag":"v)" + version + '"' + stated + '}';
}

inline int modeOf(const QString& path)
{
    struct stat info
    { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Writes noise to held request `index` (after `head`), 64 KiB every few milliseconds, until the client closes the
// connection or `limit` bytes are written; returns the bytes written.
inline qint64 floodHeld(TestHttpServer& server, int index, const QByteArray& head, qint64 limit)
{
    server.writeHeld(index, head);
    qint64 written = 0;
    const QByteArray chunk = noise(64 * 1024);
    QElapsedTimer sinceWrite;
    testsupport::waitUntil(
        [&] {
            if (server.openHeldCount() == 0 || written >= limit)
                return true;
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

inline constexpr qint64 kFloodLimit = 64 * 1024 * 1024;

class AppUpdaterFixture : public testing::Test
{
protected:
    // Without its temporary folder every path below would be relative to the working folder, the build tree.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()) << qPrintable(m_dir.errorString()); }

    struct Calls
    {
        int saves = 0;
        int quits = 0;
        QList<std::pair<QString, QStringList>> launches;
        bool recording = false;
        bool refining = false;
        bool launchSucceeds = true;
        /// Starts the new program for real, with its report channel, instead of recording the call.
        bool realLaunch = false;
    };

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QString downloadFolder() const { return m_dir.filePath(QStringLiteral("cache/updates")); }
    QString installFolder() const { return m_dir.filePath(QStringLiteral("opt/Orvane")); }
    QVariant setting(const QString& key) const { return QSettings(settingsFile(), QSettings::IniFormat).value(key); }
    void setSetting(const QString& key, const QVariant& value)
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    /// Orvane `version` installed in `folder` as its release archive installs it: bin/orvane (`program`), VERSION
    /// and the marker naming them.
    static void installProgram(const QString& folder, const QString& version, const QByteArray& program = "#!/bin/sh\n")
    {
        const QDir install(folder);
        writeFile(install.filePath(QStringLiteral("bin/orvane")), program, 0700);
        writeFile(install.filePath(QStringLiteral("VERSION")), version.toUtf8() + '\n');
        writeFile(install.filePath(UpdateInstallFolder::kMarkerName),
            markerNaming({ QStringLiteral("bin/orvane"), QStringLiteral("VERSION") }));
    }

    /// The updater, running `version`, with the fixture's folders, hooks and `key`; the installation folder is
    /// made (as installProgram() makes it) unless it exists.
    void make(const QString& version = QStringLiteral("1.2.0"), const QByteArray& key = {},
        std::optional<QSslConfiguration> tls = std::nullopt, TestHttpServer* server = nullptr,
        qint64 freeSpaceReserve = 0)
    {
        if (!QFileInfo::exists(installFolder()))
            installProgram(installFolder(), version);
        TestHttpServer& host = server ? *server : m_server;
        AppUpdater::Config config;
        config.manifestURL = QUrl(host.baseUrl() + QString::fromLatin1(kManifestPath));
        config.publicKey = key;
        config.runningVersion = version;
        config.downloadFolder = downloadFolder();
        config.installFolder = installFolder();
        config.tls = std::move(tls);
        config.settingsFile = settingsFile();
        config.freeSpaceReserve = freeSpaceReserve;
        AppUpdater::Hooks hooks;
        hooks.isRecording = [this] { return m_calls.recording; };
        hooks.isRefining = [this] { return m_calls.refining; };
        hooks.saveOpenNote = [this] { ++m_calls.saves; };
        hooks.launch
            = [this](const QString& program, const QStringList& arguments) -> Expected<UpdateHandover::Child, QString> {
            m_calls.launches.append({ program, arguments });
            if (m_calls.realLaunch)
                return UpdateHandover::start(program, arguments, true);
            if (!m_calls.launchSucceeds)
                return makeUnexpected(QStringLiteral("Cannot start %1").arg(program));
            return UpdateHandover::Child {};
        };
        hooks.quit = [this] { ++m_calls.quits; };
        m_updater = std::make_unique<AppUpdater>(config, hooks, m_clock);
        m_states = std::make_unique<QList<UpdateState>>();
        QObject::connect(m_updater.get(), &AppUpdater::stateChanged, m_updater.get(),
            [states = m_states.get()](const UpdateState& state) { states->append(state); });
    }

    bool waitForKind(UpdateState::Kind kind)
    {
        return testsupport::waitUntil([&] { return m_updater->state().kind == kind; });
    }

    void offer(const QByteArray& version, const QString& url, qint64 size = 0)
    {
        m_server.setReply(
            "GET", kManifestPath, TestHttpServer::Reply::json(200, manifest(version, url, "Notes", size)));
        m_updater->checkForUpdates(false);
        ASSERT_TRUE(waitForKind(UpdateState::Kind::available)) << qPrintable(m_updater->state().message);
    }

    QString archiveUrl() const { return m_server.baseUrl() + QString::fromLatin1(kArchivePath); }

    static TestHttpServer::Reply body(const QByteArray& bytes, int status = 200)
    {
        TestHttpServer::Reply reply;
        reply.status = status;
        reply.body = bytes;
        reply.headers.insert("Content-Type", "application/octet-stream");
        return reply;
    }

    QTemporaryDir m_dir;
    TestHttpServer m_server;
    ManualClock m_clock;
    Calls m_calls;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<QList<UpdateState>> m_states;
};

} // namespace updatertest

/*
 * Sets up tests of an updater: it makes signed archives, describes them in a JSON manifest served
 * over HTTP, and records what the updater does with them. A test calls make() first to build the
 * updater, then offer() to publish a manifest and wait until the updater reports an available
 * version. The archive itself has to be registered on the server by the test, usually as a body()
 * reply under kArchivePath. Hooks replace saving, launching and quitting with counters and lists
 * in m_calls, while m_states collects each state signalled after make().
 */
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>

#include <archive.h>
#include <archive_entry.h>

#include <QDir>
#include <QFile>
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
#include "Wait.h"
#include "settings/AppUpdater.h"

// The updater against a real HTTP server on 127.0.0.1, with its defaults, download folder and installation in a
// temporary folder, and the tools that make what an update host would publish: Ed25519 keys and signatures made
// by the openssl program, and tar.xz archives written entry by entry with libarchive (hostile ones included).
namespace updatertest
{

// make() builds the manifest address from this path and offer() registers the reply under it, so
// both have to use the same constant.
inline const QByteArray kManifestPath = "/downloads/updates-linux.json";
inline const QByteArray kArchivePath = "/files/Orvane-update.tar.xz";

/// Runs the openssl program; fails the test when it does not succeed.
inline QByteArray openssl(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    // EXPECT is used because ASSERT needs a function returning void; after a failure the caller
    // still gets whatever was printed, possibly nothing.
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
        // The DER form of an Ed25519 public key is 44 bytes, a 12-byte header and then the key, so
        // the last 32 bytes are the raw key.
        key.publicRaw = der.right(32);
        return key;
    }

    // Returns the raw 64-byte signature from standard output. Ed25519 signs the whole message
    // rather than a digest made beforehand, hence -rawin.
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
    // Permission bits only; writeArchive() adds the file type from `type`.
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
        // This sets the whole mode, type bits included, so it has to come before
        // archive_entry_set_filetype(), which changes only the type bits. In the other order the
        // type would be lost.
        archive_entry_set_mode(entry, e.mode);
        switch (e.type) {
        case Entry::Type::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The tar header carries the size and is written before the data, so the size has to
            // be known here.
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
            // A hard link is stored as a regular entry that names its target and carries no data,
            // hence the size 0.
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
    // Closing writes the end of the archive and flushes the xz stream; the file is complete only
    // after this.
    archive_write_close(a);
    archive_write_free(a);
}

/// Bytes that do not compress, so an archive holding them passes the download's size minimum.
inline QByteArray noise(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run. The generator fills whole 32-bit words, so
    // sizes should be multiples of four: 120000 bytes are 30000 words.
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

/// A valid program folder "Orvane/" of `version` (bin/orvane, VERSION, a large data file), then `extra`.
inline QList<Entry> programEntries(const QString& version, const QList<Entry>& extra = {})
{
    // "Orvane/share/" has no entry of its own; only the path of data.bin implies it. Since `extra`
    // comes last, a test can repeat or build on a path listed here.
    QList<Entry> entries {
        { QStringLiteral("Orvane/"), Entry::Type::folder, {}, {}, 0755 },
        { QStringLiteral("Orvane/bin/"), Entry::Type::folder, {}, {}, 0755 },
        { QStringLiteral("Orvane/bin/orvane"), Entry::Type::file, "#!/bin/sh\nexit 0\n", {}, 0755 },
        { QStringLiteral("Orvane/VERSION"), Entry::Type::file, version.toUtf8() + '\n' },
        { QStringLiteral("Orvane/share/data.bin"), Entry::Type::file, noise(120000) },
    };
    entries += extra;
    return entries;
}

// The values go into the JSON unescaped, so a quote or backslash in them has to be escaped by the
// caller already. Version 1.3.0 gives the tag "v1.3.0".
inline QByteArray manifest(const QByteArray& version, const QString& url, const QByteArray& notes = "Notes")
{
    return R"({"version":")" + version + R"(","notes":")" + notes + R"(","downloadURL":")" + url.toUtf8()
        + R"(","tag":"v)" + version + R"("})";
}

inline int modeOf(const QString& path)
{
    // lstat() reports on a symlink itself, not its target. The mask drops the file type but keeps
    // the setuid, setgid and sticky bits: 0100755 becomes 0755. A missing path gives -1, which no
    // real mode can equal.
    struct stat info
    { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

class AppUpdaterFixture : public testing::Test
{
protected:
    struct Calls
    {
        int saves = 0;
        int quits = 0;
        QList<std::pair<QString, QStringList>> launches;
        // This and launchSucceeds are answers the hooks give, not records. They are read at each
        // call, so a test can change them after make().
        bool recording = false;
        bool launchSucceeds = true;
    };

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
    QString downloadFolder() const { return m_dir.filePath(QStringLiteral("cache/updates")); }
    QString installFolder() const { return m_dir.filePath(QStringLiteral("opt/Orvane")); }
    QVariant setting(const QString& key) const { return QSettings(settingsFile(), QSettings::IniFormat).value(key); }
    void setSetting(const QString& key, const QVariant& value)
    {
        // The object's destruction on return writes the value to the file, where the updater's
        // settings are kept too.
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.setValue(key, value);
    }

    /// The updater, running `version`, with the fixture's folders, hooks and `key`.
    void make(const QString& version = QStringLiteral("1.2.0"), const QByteArray& key = {},
        std::optional<QSslConfiguration> tls = std::nullopt, TestHttpServer* server = nullptr)
    {
        // Another server replaces only the manifest's host. offer() and archiveUrl() still use
        // m_server, so such a test sets its own replies.
        TestHttpServer& host = server ? *server : m_server;
        AppUpdater::Config config;
        config.manifestURL = QUrl(host.baseUrl() + QString::fromLatin1(kManifestPath));
        config.publicKey = key;
        config.runningVersion = version;
        config.downloadFolder = downloadFolder();
        config.installFolder = installFolder();
        config.tls = std::move(tls);
        config.settingsFile = settingsFile();
        AppUpdater::Hooks hooks;
        hooks.isRecording = [this] { return m_calls.recording; };
        hooks.saveOpenNote = [this] { ++m_calls.saves; };
        hooks.launch = [this](const QString& program, const QStringList& arguments) {
            // The attempt is recorded even when the hook then reports failure.
            m_calls.launches.append({ program, arguments });
            return m_calls.launchSucceeds;
        };
        hooks.quit = [this] { ++m_calls.quits; };
        // On a second make() the old updater is destroyed here, before the list its connection
        // points to is replaced below.
        m_updater = std::make_unique<AppUpdater>(config, hooks, m_clock);
        m_states = std::make_unique<QList<UpdateState>>();
        QObject::connect(m_updater.get(), &AppUpdater::stateChanged, m_updater.get(),
            [states = m_states.get()](const UpdateState& state) { states->append(state); });
    }

    bool waitForKind(UpdateState::Kind kind)
    {
        // Looks only at the current state; states already passed through are found in m_states.
        return testsupport::waitUntil([&] { return m_updater->state().kind == kind; });
    }

    void offer(const QByteArray& version, const QString& url)
    {
        // The reply has to be in place before the check requests it. A failed ASSERT below leaves
        // only offer(), not the calling test.
        m_server.setReply("GET", kManifestPath, TestHttpServer::Reply::json(200, manifest(version, url)));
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
    // Declared after the folder, server, clock and call records, so it is destroyed before them
    // and its hooks never outlive m_calls.
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<QList<UpdateState>> m_states;
};

} // namespace updatertest

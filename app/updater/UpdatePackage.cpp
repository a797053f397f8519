/*
 * Takes a downloaded archive from its signature check to an unpacked and checked folder.
 * unpackVerified() runs verifySignature(), unpack() and checkLayout() in that order and stops at
 * the first failure. unpack() streams entries from a libarchive reader to a disk writer: refusal()
 * judges each header before it is written, and linkLeadingOut() follows the links on disk once all
 * are there. checkLayout() ends with the same marker check that a later update applies to the
 * installed folder. unpack() moves the whole process into the unpack folder while it runs, so
 * calls must not overlap.
 */
#include "updater/UpdatePackage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "base/UniqueFd.h"
#include "updater/UpdateInstallFolder.h"

namespace UpdatePackage
{

namespace
{

// A signature is 64 bytes; anything much longer is not one.
constexpr qint64 kMaxSignatureBytes = 4096;

struct PkeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct ReadFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
// On an early return this also closes the disk writer, but an error from that close is lost;
// unpack() therefore closes it explicitly when all went well.
struct WriteFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};

// Carries no detail: a wrong key length, an unreadable file and a bad signature look the same to
// the caller.
UpdateError signatureFailed()
{
    return UpdateError::of(UpdateError::Kind::signatureFailed);
}

UpdateError refused(const QString& reason)
{
    return UpdateError::of(UpdateError::Kind::unpackFailed, reason);
}

// The path made of `path`'s components with "." dropped and ".." applied; none when it climbs above its start.
std::optional<QStringList> normalised(const QStringList& components)
{
    // "a", "b", "..", "c" becomes "a", "c"; "a", "..", ".." gives none, because the second ".."
    // finds the list empty. This works on text alone and knows nothing of links on disk.
    QStringList out;
    for (const QString& component : components) {
        if (component.isEmpty() || component == u'.')
            continue;
        if (component == QStringLiteral("..")) {
            if (out.isEmpty())
                return std::nullopt;
            out.removeLast();
            continue;
        }
        out.append(component);
    }
    return out;
}

// The archive's rules for one entry, before libarchive writes it; its reason when refused.
std::optional<QString> refusal(archive_entry* entry, const QString& path, QString& topFolder)
{
    if (path.startsWith(u'/'))
        return QStringLiteral("the entry \"%1\" is an absolute path").arg(path);
    const QStringList components = path.split(u'/', Qt::SkipEmptyParts);
    // Any ".." is refused, even a harmless one as in "a/../b", so for entry paths normalised()
    // only drops the "." parts.
    if (components.contains(QStringLiteral("..")))
        return QStringLiteral("the entry \"%1\" leads out of the archive's folder").arg(path);
    // "./Orvane/bin" becomes "Orvane", "bin". An entry that is just "./" has nothing left and is
    // refused.
    const auto inside = normalised(components);
    if (!inside || inside->isEmpty())
        return QStringLiteral("the entry \"%1\" names no file").arg(path);
    // The first entry to get this far sets the top folder for the whole archive; the caller keeps
    // the string between calls so that later entries are held to it.
    if (topFolder.isEmpty())
        topFolder = inside->first();
    else if (inside->first() != topFolder)
        return QStringLiteral("the archive has more than one top folder");
    // A hard link brings a target path of its own, which the checks below do not look at: they
    // read only the target of symbolic links.
    if (archive_entry_hardlink(entry))
        return QStringLiteral("the entry \"%1\" is a hard link").arg(path);
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return QStringLiteral("the entry \"%1\" is not a file, folder or symbolic link").arg(path);
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
        return QStringLiteral("the entry \"%1\" has a set-id bit").arg(path);
    if (type == AE_IFLNK) {
        const QString target = QString::fromUtf8(archive_entry_symlink(entry));
        if (target.isEmpty() || target.startsWith(u'/'))
            return QStringLiteral("the symbolic link \"%1\" leads out of the archive's folder").arg(path);
        // Resolved from the link's own folder, the target must stay inside the top folder.
        QStringList joined = inside->mid(0, inside->size() - 1);
        joined += target.split(u'/');
        const auto resolved = normalised(joined);
        if (!resolved || resolved->isEmpty() || resolved->first() != topFolder)
            return QStringLiteral("the symbolic link \"%1\" leads out of the archive's folder").arg(path);
    }
    return std::nullopt;
}

// The path `path` leads to with every link on the way followed; none when it leads nowhere.
std::optional<QByteArray> resolved(const QByteArray& path)
{
    // realpath() needs room for PATH_MAX bytes when it is given a buffer. It fails for a link
    // whose target is missing and for links that run in a circle, which gives none here.
    char buffer[PATH_MAX];
    if (!::realpath(path.constData(), buffer))
        return std::nullopt;
    return QByteArray(buffer);
}

// Each symbolic link of the unpacked `top`, followed to its end on disk: links through links ("a -> .",
// "b -> a/..") look inside the folder by their text alone and still lead out.
std::optional<QString> linkLeadingOut(const QString& top)
{
    // The top folder is resolved as well, because its own path may pass through links; otherwise
    // the resolved ends below could not be compared with it.
    const auto root = resolved(QFile::encodeName(top));
    if (!root)
        return QStringLiteral("the archive has no top folder");
    QDirIterator entries(
        top, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (!entries.fileInfo().isSymLink())
            continue;
        const auto end = resolved(QFile::encodeName(path));
        // The added slash keeps a sibling from matching by its beginning: with the root
        // "/u/Orvane", the end "/u/Orvane-old/x" is refused. A link to the root itself is allowed.
        if (!end || (*end != *root && !end->startsWith(QByteArray(*root).append('/'))))
            return QStringLiteral("the symbolic link \"%1\" leads out of the archive's folder or nowhere")
                .arg(QDir(top).relativeFilePath(path));
    }
    return std::nullopt;
}

// Restores the working folder it found when it goes.
class WorkingFolderGuard
{
public:
    // Holds the folder as an open descriptor, not as a path, so the way back works even if the
    // folder is renamed meanwhile.
    WorkingFolderGuard()
        : m_saved(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    { }
    ~WorkingFolderGuard()
    {
        // A destructor has nobody to report to, so the result is dropped. Without a saved folder
        // there is nothing to restore: unpack() gives up before its chdir() in that case.
        if (m_saved) [[maybe_unused]]
            const int ignored = ::fchdir(m_saved.get());
    }
    bool isValid() const { return m_saved.isValid(); }

private:
    UniqueFd m_saved;
};

} // namespace

Expected<void, UpdateError> verifySignature(
    const QString& archivePath, const QString& signaturePath, const QByteArray& publicKey)
{
    // Also catches the empty key of a build without one, before any file is opened.
    if (publicKey.size() != kPublicKeyBytes)
        return makeUnexpected(signatureFailed());
    QFile signatureFile(signaturePath);
    // The size is tested before readAll(), so an oversized file is never loaded.
    if (!signatureFile.open(QIODevice::ReadOnly) || signatureFile.size() > kMaxSignatureBytes)
        return makeUnexpected(signatureFailed());
    const QByteArray signature = signatureFile.readAll();
    QFile archiveFile(archivePath);
    // An empty file cannot be mapped, so it is refused here.
    if (!archiveFile.open(QIODevice::ReadOnly) || archiveFile.size() <= 0)
        return makeUnexpected(signatureFailed());
    // Ed25519 signs the whole message in one pass: the archive is mapped, not read into memory.
    const uchar* bytes = archiveFile.map(0, archiveFile.size());
    if (!bytes)
        return makeUnexpected(signatureFailed());

    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
        reinterpret_cast<const unsigned char*>(publicKey.constData()), static_cast<size_t>(publicKey.size())));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return makeUnexpected(signatureFailed());
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
        static_cast<size_t>(signature.size()), bytes, static_cast<size_t>(archiveFile.size()));
    // Only 1 means a valid signature. A mismatch gives 0 and other errors may give a negative
    // number, so testing for "not zero" would accept failures.
    if (verified != 1)
        return makeUnexpected(signatureFailed());
    return {};
}

Expected<QString, UpdateError> unpack(const QString& archivePath, const QString& folder)
{
    std::unique_ptr<archive, ReadFree> reader(archive_read_new());
    std::unique_ptr<archive, WriteFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return makeUnexpected(refused(QStringLiteral("out of memory")));
    // Only xz and tar are switched on; libarchive rejects an archive in another format.
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // A second line of defence in libarchive behind refusal(). With NO_OVERWRITE, a path that
    // occurs twice does not replace the file already written.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS
            | ARCHIVE_EXTRACT_NO_OVERWRITE);
    // Opened before the working folder changes, so that a relative archive path still means what
    // the caller meant.
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 64 * 1024) != ARCHIVE_OK)
        return makeUnexpected(refused(QString::fromUtf8(archive_error_string(reader.get()))));

    // The secure flags refuse absolute targets, so entries are written relative to the working folder, which is
    // the unpack folder while this runs. Nothing else in the program uses relative paths.
    const WorkingFolderGuard restore;
    // The guard is tested first: without a way back the process must not leave its folder.
    if (!restore.isValid() || ::chdir(QFile::encodeName(folder).constData()) != 0)
        return makeUnexpected(refused(QStringLiteral("cannot enter the unpack folder")));

    QString topFolder;
    archive_entry* entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // A warning counts as a failure too, here and in the calls below; only ARCHIVE_OK goes on.
        if (next != ARCHIVE_OK)
            return makeUnexpected(refused(QString::fromUtf8(archive_error_string(reader.get()))));
        const QString path = QString::fromUtf8(archive_entry_pathname(entry));
        if (const auto reason = refusal(entry, path, topFolder))
            return makeUnexpected(refused(*reason));
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return makeUnexpected(refused(QString::fromUtf8(archive_error_string(writer.get()))));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            // Each block comes with its offset in the file, which is passed on so that the holes
            // of a sparse file stay in place.
            const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (read == ARCHIVE_EOF)
                break;
            if (read != ARCHIVE_OK)
                return makeUnexpected(refused(QString::fromUtf8(archive_error_string(reader.get()))));
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return makeUnexpected(refused(QString::fromUtf8(archive_error_string(writer.get()))));
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return makeUnexpected(refused(QString::fromUtf8(archive_error_string(writer.get()))));
    }
    // libarchive puts off some folder permissions and times until the close, so errors can still
    // appear here.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return makeUnexpected(refused(QString::fromUtf8(archive_error_string(writer.get()))));
    // Still empty only when the archive had no entries at all.
    if (topFolder.isEmpty())
        return makeUnexpected(UpdateError::of(UpdateError::Kind::noAppInArchive));
    // Used while the working folder is still the unpack folder, so `folder` has to be an absolute
    // path.
    const QString top = QDir(folder).filePath(topFolder);
    struct stat info
    { };
    // lstat() does not follow links, so a top "folder" that is a link is refused, as is an archive
    // with a lone file at its top.
    if (::lstat(QFile::encodeName(top).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return makeUnexpected(refused(QStringLiteral("the archive has no top folder")));
    if (const auto reason = linkLeadingOut(top))
        return makeUnexpected(refused(*reason));
    return top;
}

Expected<void, UpdateError> checkLayout(const QString& topFolder, const QString& version)
{
    struct stat info
    { };
    const QByteArray program = QFile::encodeName(QDir(topFolder).filePath(QStringLiteral("bin/orvane")));
    // The program must be a regular file itself, not a link to one, and its owner must be allowed
    // to run it.
    if (::lstat(program.constData(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
        return makeUnexpected(UpdateError::of(UpdateError::Kind::noAppInArchive));
    QFile versionFile(QDir(topFolder).filePath(QStringLiteral("VERSION")));
    if (!versionFile.open(QIODevice::ReadOnly))
        return makeUnexpected(refused(QStringLiteral("the archive has no VERSION file")));
    // At most 256 bytes are read. Trimming lets "1.2.0" with a newline after it match the version
    // "1.2.0".
    const QString found = QString::fromUtf8(versionFile.read(256)).trimmed();
    if (found != version)
        return makeUnexpected(refused(QStringLiteral("the archive holds version %1, not %2").arg(found, version)));
    // Installed, the folder must still be Orvane's alone, or the next update could not replace it.
    if (auto own = UpdateInstallFolder::checkOwnFolder(topFolder); !own)
        return makeUnexpected(
            refused(QStringLiteral("its folder is not Orvane's alone: %1").arg(own.error().detail.section(u'\n', 1))));
    return {};
}

Expected<QString, UpdateError> unpackVerified(
    const QString& archivePath, const QByteArray& publicKey, const QString& version, const QString& folder)
{
    // Must stay ahead of unpack(): libarchive gets to parse only bytes whose signature has been
    // verified.
    if (auto verified = verifySignature(archivePath, archivePath + QStringLiteral(".sig"), publicKey); !verified)
        return makeUnexpected(verified.error());
    auto top = unpack(archivePath, folder);
    // A failed unpack() is returned as it is. After a failure here or in checkLayout() the files
    // already written stay in `folder`.
    if (top) {
        if (auto layout = checkLayout(*top, version); !layout)
            return makeUnexpected(layout.error());
    }
    return top;
}

} // namespace UpdatePackage

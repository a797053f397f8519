/*
 * Keeps speaker profiles in a SQLite table, through a named Qt Sql connection that each store
 * object owns. open() checks the path, registers the connection and creates the table when
 * missing; the destructor closes and unregisters it. save() and fetchAll() look the connection up
 * by name and convert embeddings to and from blobs, and dates to and from milliseconds. Both set a
 * profile's record id, which decides whether a later save() inserts or updates.
 */
#include "voiceid/SpeakerProfileStore.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>
#include <QtEndian>

#include "base/FileOps.h"

namespace
{

SpeakerProfileStoreError failure(const QSqlError& error)
{
    return { error.text() };
}

// Little-endian 32-bit floats, whatever the machine's order.
QByteArray floatsToBlob(const QList<float>& values)
{
    // The bytes can start uninitialised because the loop writes all of them, four per float.
    QByteArray blob(values.size() * qsizetype(sizeof(float)), Qt::Uninitialized);
    for (qsizetype i = 0; i < values.size(); ++i)
        qToLittleEndian(values[i], blob.data() + i * qsizetype(sizeof(float)));
    return blob;
}

QList<float> blobToFloats(const QByteArray& blob)
{
    // The division drops an incomplete float at the end: a blob of 10 bytes gives 2 values.
    QList<float> values(blob.size() / qsizetype(sizeof(float)));
    for (qsizetype i = 0; i < values.size(); ++i)
        values[i] = qFromLittleEndian<float>(blob.constData() + i * qsizetype(sizeof(float)));
    return values;
}

} // namespace

SpeakerProfileStore::SpeakerProfileStore(QString connectionName)
    : m_connectionName(std::move(connectionName))
{ }

SpeakerProfileStore::~SpeakerProfileStore()
{
    {
        // The inner block destroys this handle before removeDatabase(), which needs a connection
        // that nothing uses any more. Passing false keeps the lookup from opening the database.
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

Expected<std::unique_ptr<SpeakerProfileStore>, SpeakerProfileStoreError> SpeakerProfileStore::open(const QString& path)
{
    if (auto folder = FileOps::ensureFolder(QFileInfo(path).absolutePath()); !folder)
        return makeUnexpected(SpeakerProfileStoreError { folder.error().message });
    // SQLite would wait on a pipe and write through a link: only a regular file, or none yet, is opened.
    struct stat entry
    { };
    // lstat() looks at a link itself, not its target, so even a link to a regular file is refused.
    if (::lstat(FileOps::nativePath(path).constData(), &entry) == 0 && !S_ISREG(entry.st_mode))
        return makeUnexpected(
            SpeakerProfileStoreError { QStringLiteral("\u201c%1\u201d is not a regular file.").arg(path) });
    // Qt replaces a connection when its name is registered again, so a random name keeps two
    // stores apart, even on the same path.
    const QString name = QStringLiteral("speakerProfiles-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The store exists before the connection and is declared before `database` and `query`. On an
    // early return those two are destroyed first, and the store's destructor then removes the
    // connection. The constructor is private, so std::make_unique cannot call it.
    std::unique_ptr<SpeakerProfileStore> store(new SpeakerProfileStore(name));
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(path);
    if (!database.open())
        return makeUnexpected(SpeakerProfileStoreError { path + u": " + database.lastError().text() });
    QSqlQuery query(database);
    if (!query.exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS speaker_profiles ("
                           "record_id INTEGER PRIMARY KEY, speaker_id TEXT NOT NULL UNIQUE, "
                           "display_name TEXT NOT NULL, embedding BLOB NOT NULL, sample_count INTEGER NOT NULL, "
                           "last_seen_msecs INTEGER NOT NULL, created_msecs INTEGER NOT NULL)")))
        return makeUnexpected(SpeakerProfileStoreError { path + u": " + query.lastError().text() });
    // SQLite makes the file by the umask; its journal takes the file's mode.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return store;
}

Expected<void, SpeakerProfileStoreError> SpeakerProfileStore::save(SpeakerProfile& profile)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (profile.m_recordID) {
        query.prepare(QStringLiteral("UPDATE speaker_profiles SET speaker_id = ?, display_name = ?, embedding = ?, "
                                     "sample_count = ?, last_seen_msecs = ?, created_msecs = ? WHERE record_id = ?"));
    } else {
        query.prepare(QStringLiteral("INSERT INTO speaker_profiles (speaker_id, display_name, embedding, sample_count, "
                                     "last_seen_msecs, created_msecs) VALUES (?, ?, ?, ?, ?, ?)"));
    }
    // Both statements list these six columns in the same order, so the binds are shared; the
    // UPDATE's record id is its last placeholder and must be bound last.
    query.addBindValue(profile.speakerID);
    query.addBindValue(profile.displayName);
    query.addBindValue(floatsToBlob(profile.embedding));
    query.addBindValue(profile.sampleCount);
    query.addBindValue(profile.lastSeenDate.toMSecsSinceEpoch());
    query.addBindValue(profile.createdDate.toMSecsSinceEpoch());
    if (profile.m_recordID)
        query.addBindValue(*profile.m_recordID);
    // A speakerID held by another row breaks the UNIQUE constraint and fails here, before a new
    // profile is given a record id.
    if (!query.exec())
        return makeUnexpected(failure(query.lastError()));
    if (!profile.m_recordID)
        profile.m_recordID = query.lastInsertId().toLongLong();
    return {};
}

Expected<QList<SpeakerProfile>, SpeakerProfileStoreError> SpeakerProfileStore::fetchAll() const
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // The values are read below by position, so the column list and the indices must change
    // together.
    if (!query.exec(QStringLiteral("SELECT record_id, speaker_id, display_name, embedding, sample_count, "
                                   "last_seen_msecs, created_msecs FROM speaker_profiles ORDER BY record_id")))
        return makeUnexpected(failure(query.lastError()));
    QList<SpeakerProfile> profiles;
    while (query.next()) {
        SpeakerProfile profile(query.value(1).toString(), query.value(2).toString(),
            blobToFloats(query.value(3).toByteArray()), query.value(4).toLongLong(),
            QDateTime::fromMSecsSinceEpoch(query.value(5).toLongLong(), Qt::UTC),
            QDateTime::fromMSecsSinceEpoch(query.value(6).toLongLong(), Qt::UTC));
        // With its id restored, the profile updates its own row on save(); without it, save()
        // would try an insert and fail on the speakerID already there.
        profile.m_recordID = query.value(0).toLongLong();
        profiles.append(std::move(profile));
    }
    return profiles;
}

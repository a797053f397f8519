#pragma once

#include <memory>

#include <QList>
#include <QString>

#include "Expected.h"
#include "voiceid/SpeakerProfile.h"

// Why the speaker-profile store could not open, read or write.
struct SpeakerProfileStoreError
{
    QString message; // the database's own reason, with the file's path where it helps
};

// A SQLite database of speaker profiles (Qt Sql), one row per profile, `speakerID` unique. Values reach the
// database only as bound parameters. The file is private (0600).
//
// Thread rule: a Qt Sql connection belongs to the thread that opened it: an instance is opened, used and
// destroyed on one thread. Instances have connections of their own.
class SpeakerProfileStore
{
public:
    /// Opens (creating when missing) the database at `path`, its folder included. Anything but a regular file at
    /// `path` (a link, a pipe, a device) is refused without being opened.
    static Expected<std::unique_ptr<SpeakerProfileStore>, SpeakerProfileStoreError> open(const QString& path);
    ~SpeakerProfileStore();
    SpeakerProfileStore(const SpeakerProfileStore&) = delete;
    SpeakerProfileStore& operator=(const SpeakerProfileStore&) = delete;

    /// Similarity at which an embedding would be taken for a stored speaker.
    float matchThreshold = 0.65f;

    /// Inserts a new profile (giving it its record identifier) or updates the record it was read from. A
    /// speakerID that another record holds is refused.
    Expected<void, SpeakerProfileStoreError> save(SpeakerProfile& profile);
    /// Every stored profile, in the order they were first saved.
    Expected<QList<SpeakerProfile>, SpeakerProfileStoreError> fetchAll() const;

private:
    explicit SpeakerProfileStore(QString connectionName);

    const QString m_connectionName;
};

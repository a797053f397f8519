#pragma once

#include <QString>

// Why an update check, download or install failed; description() is the text the user sees.
//
// Thread rule: a plain value.
struct UpdateError
{
    enum class Kind {
        httpError, ///< status: the manifest's HTTP status (0: not an HTTP answer)
        invalidManifest, ///< detail: what is wrong with it
        downloadFailed,
        noAppInArchive,
        unpackFailed, ///< detail: libarchive's or our reason
        signatureFailed,
        notWritable,
        notOwnFolder, ///< detail: the folder, a line break, and what shows it is not Orvane's alone
        recording,
        other, ///< detail: the network's or the file system's own description
    };

    Kind kind = Kind::other;
    int status = 0;
    QString detail;

    static UpdateError http(int status) { return { Kind::httpError, status, {} }; }
    static UpdateError of(Kind kind, QString detail = {}) { return { kind, 0, std::move(detail) }; }

    QString description() const
    {
        switch (kind) {
        case Kind::httpError:
            return QStringLiteral("Update check failed (HTTP %1).").arg(status);
        case Kind::invalidManifest:
            return QStringLiteral("The update manifest is not valid: ") + detail;
        case Kind::downloadFailed:
            return QStringLiteral("Update download failed.");
        case Kind::noAppInArchive:
            return QStringLiteral("No application found in the update archive.");
        case Kind::unpackFailed:
            return QStringLiteral("Failed to unpack the update: ") + detail;
        case Kind::signatureFailed:
            return QStringLiteral("The update's signature failed verification.");
        case Kind::notWritable:
            return QStringLiteral(
                "The installation folder is not writable; a system package is updated by the package manager.");
        case Kind::notOwnFolder:
            return QStringLiteral("Orvane is installed in %1 among other files, so it does not replace that folder "
                                  "(%2). Update it the way it was installed.")
                .arg(detail.section(u'\n', 0, 0), detail.section(u'\n', 1));
        case Kind::recording:
            return QStringLiteral("Stop the recording before installing the update.");
        case Kind::other:
            break;
        }
        return detail;
    }
};

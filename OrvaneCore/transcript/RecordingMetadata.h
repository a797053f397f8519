#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include "Expected.h"
#include "base/FileOps.h"

// The summary of one finished recording, written once as a compact JSON sidecar beside the mixed WAV file and
// never read back. A plain value: safe to copy between threads.
struct RecordingMetadata
{
    QUuid id;
    QDateTime startDate;
    QDateTime endDate;
    double durationSeconds = 0;
    std::optional<QUrl> wavFileURL;
    QStringList detectedApps;
    int speakerCount = 0;
    int segmentCount = 0;

    /// The sidecar's location: the WAV file's name with its last extension replaced by "json" (or "json" appended
    /// when it has none), in the same folder. Empty without a WAV location.
    QString sidecarPath() const;
    /// The JSON object of the sidecar; dates as seconds since 2001-01-01 00:00:00 UTC, "wavFileURL" left out
    /// when absent.
    QJsonObject toJson() const;
    /// Writes the sidecar atomically, replacing an earlier one; without a WAV location writes nothing and
    /// succeeds. A failed write leaves an earlier file unchanged.
    Expected<void, FileError> writeSidecar() const;

    /// Seconds since 2001-01-01 00:00:00 UTC, the sidecar's date encoding.
    static double secondsSinceReferenceDate(const QDateTime& date);
};

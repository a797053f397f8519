/*
 * Turns the summary of a finished recording into a JSON object and writes it beside the WAV file.
 * The write takes its path and its bytes from the other methods, and the optional WAV location
 * decides whether anything is written.
 */
#include "transcript/RecordingMetadata.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace
{

constexpr qint64 kReferenceDateMsecsSinceEpoch = 978307200000; // 2001-01-01 00:00:00 UTC

} // namespace

double RecordingMetadata::secondsSinceReferenceDate(const QDateTime& date)
{
    // The division is done in double, so milliseconds survive: 1500 ms past the reference date
    // gives 1.5. Dates before 2001 come out negative.
    return static_cast<double>(date.toMSecsSinceEpoch() - kReferenceDateMsecsSinceEpoch) / 1000.0;
}

QString RecordingMetadata::sidecarPath() const
{
    if (!wavFileURL)
        return {};
    const QFileInfo wav(wavFileURL->toLocalFile());
    QString name = wav.fileName();
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(u'.');
    // "a.b.wav" becomes "a.b.json", while ".wav" becomes ".wav.json".
    if (dot > 0)
        name.truncate(dot);
    return wav.dir().filePath(name + u".json");
}

QJsonObject RecordingMetadata::toJson() const
{
    QJsonObject object {
        { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("startDate"), secondsSinceReferenceDate(startDate) },
        { QStringLiteral("endDate"), secondsSinceReferenceDate(endDate) },
        { QStringLiteral("durationSeconds"), durationSeconds },
        { QStringLiteral("detectedApps"), QJsonArray::fromStringList(detectedApps) },
        { QStringLiteral("speakerCount"), speakerCount },
        { QStringLiteral("segmentCount"), segmentCount },
    };
    if (wavFileURL)
        object.insert(QStringLiteral("wavFileURL"), wavFileURL->toString(QUrl::FullyEncoded));
    return object;
}

Expected<void, FileError> RecordingMetadata::writeSidecar() const
{
    // Must come first, because sidecarPath() is empty here and the write would get no usable path.
    if (!wavFileURL)
        return {};
    return FileOps::writeAtomically(
        sidecarPath(), QJsonDocument(toJson()).toJson(QJsonDocument::Compact), FileOps::AtLink::Replace);
}

#include "agent/MeetingIngestService.h"

#include <mutex>

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "base/FileOps.h"
#include "base/Logging.h"

// The meeting folder's "ingested.json" and "summary.json". A meeting folder may come from a copy or a sync, so
// either can be anything: both are read only as bounded regular files, and written by replacing whatever is at their
// path (a link is replaced, never written through, so a write never reaches a file outside the folder).

namespace
{

QString filePath(const SavedMeeting& meeting, const char* name)
{
    return QDir(meeting.folderPath()).filePath(QLatin1StringView(name));
}

// "2026-01-15T09:30:00Z" or with an offset: an internet date-time in whole seconds.
std::optional<QDateTime> internetDateTime(const QString& text)
{
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}

// A bound in the words the transcript's refusal uses: "32 MB", "64 KB".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kMB = 1024 * 1024;
    return bytes >= kMB ? QStringLiteral("%1 MB").arg(bytes / kMB) : QStringLiteral("%1 KB").arg(bytes / 1024);
}

// Logs a refusal of the file at `path` once while it stands (`reason` empty: the file read or is missing): the screen
// reads these files each time it shows the summary.
void logRefusal(const QString& path, const QString& reason)
{
    static std::mutex mutex;
    static QHash<QString, QString> logged; // path: the refusal last logged
    const std::lock_guard lock(mutex);
    if (reason.isEmpty()) {
        logged.remove(path);
        return;
    }
    if (logged.value(path) == reason)
        return;
    logged.insert(path, reason);
    qCWarning(lcMeetingIngest).noquote() << QStringLiteral("Not reading %1: %2").arg(path, reason);
}

// The bytes of the meeting file `name` when it is a regular file (a link to one is followed) of at most
// `maxBytes`; nothing when there is no such entry; otherwise why not, in the words the screen shows, and logged. A
// plain read would wait for good on a pipe and read a link to a device until memory runs out, on the GUI thread.
Expected<std::optional<QByteArray>, QString> readMeetingFile(
    const SavedMeeting& meeting, const char* name, qint64 maxBytes)
{
    const QString path = filePath(meeting, name);
    auto bytes = FileOps::readRegularFile(path, maxBytes);
    if (bytes) {
        logRefusal(path, {});
        return std::optional(std::move(bytes).value());
    }
    const QString file = QLatin1StringView(name);
    QString reason;
    switch (bytes.error().kind) {
    case FileError::Kind::NotFound:
        if (!FileOps::entryExists(path)) {
            logRefusal(path, {});
            return std::optional<QByteArray>();
        }
        reason = QStringLiteral("%1 is a link that leads nowhere").arg(file);
        break;
    case FileError::Kind::NotRegular:
        reason = QStringLiteral("%1 is not a regular file").arg(file);
        break;
    case FileError::Kind::TooLarge:
        reason = QStringLiteral("%1 is larger than %2").arg(file, sizeText(maxBytes));
        break;
    default:
        reason = bytes.error().message;
        break;
    }
    logRefusal(path, reason);
    return makeUnexpected(reason);
}

} // namespace

QString MeetingIngestService::summaryPath(const SavedMeeting& meeting)
{
    return filePath(meeting, kSummaryFile);
}

// Whether "ingested.json" holds a complete record; its summary flag when it does.
Expected<std::optional<bool>, QString> MeetingIngestService::ingestedSummaryFlag(const SavedMeeting& meeting)
{
    auto bytes = readMeetingFile(meeting, kIngestedFile, kMaxIngestedBytes);
    if (!bytes)
        return makeUnexpected(bytes.error());
    const std::optional<bool> none;
    if (!*bytes)
        return none;
    const QJsonDocument document = QJsonDocument::fromJson(**bytes);
    if (!document.isObject())
        return none;
    const QJsonObject object = document.object();
    const QJsonValue at = object.value(QStringLiteral("ingestedAt"));
    const QJsonValue generated = object.value(QStringLiteral("summaryGenerated"));
    if (!at.isString() || !generated.isBool() || !internetDateTime(at.toString()))
        return none;
    return std::optional(generated.toBool());
}

Expected<QString, MeetingIngestService::SummaryReadError> MeetingIngestService::readSummaryMarkdown(
    const SavedMeeting& meeting)
{
    using Kind = SummaryReadError::Kind;
    auto bytes = readMeetingFile(meeting, kSummaryFile, kMaxSummaryBytes);
    if (!bytes)
        return makeUnexpected(SummaryReadError { Kind::Refused, bytes.error() });
    if (!*bytes)
        return makeUnexpected(SummaryReadError { Kind::Missing, {} });
    const QJsonDocument document = QJsonDocument::fromJson(**bytes);
    const QJsonValue content = document.object().value(QStringLiteral("content"));
    if (!document.isObject() || !content.isString())
        return makeUnexpected(SummaryReadError { Kind::NotASummary, {} });
    return content.toString();
}

std::optional<QString> MeetingIngestService::loadSummaryMarkdown(const SavedMeeting& meeting)
{
    auto markdown = readSummaryMarkdown(meeting);
    if (!markdown)
        return std::nullopt;
    return std::move(markdown).value();
}

Expected<void, QString> MeetingIngestService::writeSummary(const QString& markdown, const SavedMeeting& meeting)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("format"), QStringLiteral("markdown"));
    object.insert(QStringLiteral("content"), markdown);
    // QJsonObject keeps its keys sorted: "content", "format", "version".
    auto written = FileOps::writeAtomically(filePath(meeting, kSummaryFile),
        QJsonDocument(object).toJson(QJsonDocument::Indented), FileOps::AtLink::Replace);
    if (!written)
        return makeUnexpected(written.error().message);
    return {};
}

void MeetingIngestService::writeIngestMetadata(bool summaryGenerated, const SavedMeeting& meeting, const QDateTime& now)
{
    QJsonObject object;
    object.insert(QStringLiteral("ingestedAt"), now.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'")));
    object.insert(QStringLiteral("summaryGenerated"), summaryGenerated);
    // A failure leaves the old file whole (atomic write) and is not reported.
    (void)FileOps::writeAtomically(filePath(meeting, kIngestedFile),
        QJsonDocument(object).toJson(QJsonDocument::Indented), FileOps::AtLink::Replace);
}

#include "agent/MeetingIngestService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "base/FileOps.h"

// The meeting folder's "ingested.json" and "summary.json".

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

} // namespace

QString MeetingIngestService::summaryPath(const SavedMeeting& meeting)
{
    return filePath(meeting, kSummaryFile);
}

// Whether "ingested.json" holds a complete record; its summary flag when it does.
std::optional<bool> MeetingIngestService::ingestedSummaryFlag(const SavedMeeting& meeting)
{
    QFile file(filePath(meeting, kIngestedFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue at = object.value(QStringLiteral("ingestedAt"));
    const QJsonValue generated = object.value(QStringLiteral("summaryGenerated"));
    if (!at.isString() || !generated.isBool() || !internetDateTime(at.toString()))
        return std::nullopt;
    return generated.toBool();
}

std::optional<QString> MeetingIngestService::loadSummaryMarkdown(const SavedMeeting& meeting)
{
    QFile file(filePath(meeting, kSummaryFile));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue content = document.object().value(QStringLiteral("content"));
    if (!content.isString())
        return std::nullopt;
    return content.toString();
}

Expected<void, QString> MeetingIngestService::writeSummary(const QString& markdown, const SavedMeeting& meeting)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), 1);
    object.insert(QStringLiteral("format"), QStringLiteral("markdown"));
    object.insert(QStringLiteral("content"), markdown);
    // QJsonObject keeps its keys sorted: "content", "format", "version".
    auto written = FileOps::writeAtomically(
        filePath(meeting, kSummaryFile), QJsonDocument(object).toJson(QJsonDocument::Indented));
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
    (void)FileOps::writeAtomically(
        filePath(meeting, kIngestedFile), QJsonDocument(object).toJson(QJsonDocument::Indented));
}

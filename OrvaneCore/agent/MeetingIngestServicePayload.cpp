/*
 * Builds the texts of a run from a meeting's title and entries, using no member state, so each
 * function can be called on its own. ingestBody() embeds the result of transcriptText() next to
 * the distinct speakers and the time span, while summaryPrompt() takes a ready transcript and sets
 * it after fixed instructions. Only ingestBody() reports a failure, when the time span is not a
 * finite number.
 */
#include "agent/MeetingIngestService.h"

#include <algorithm>
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

// What the service sends: the transcript text, the ingest body and the summary prompt.

namespace
{

const QString kPromptHead = QStringLiteral("Below is the complete transcript of a meeting titled \"");

// Starts with the quote that closes the title opened in kPromptHead, and ends with a blank line
// because the transcript is appended directly after it.
const QString kPromptBody = QStringLiteral(
    "\".\n"
    "\n"
    "Provide a comprehensive meeting summary in GitHub Flavored Markdown. The output will be rendered in an "
    "interactive block editor, so use the following formatting:\n"
    "\n"
    "## Structure\n"
    "\n"
    "Use these sections with ## headings:\n"
    "\n"
    "## Meeting Overview\n"
    "A brief 2-3 sentence summary of what the meeting was about.\n"
    "\n"
    "## Participants\n"
    "Bullet list of who was in the meeting and their role/context if apparent.\n"
    "\n"
    "## Key Discussion Points\n"
    "Use ### sub-headings for each major topic. Under each, write a concise summary of what was discussed.\n"
    "\n"
    "## Decisions Made\n"
    "Bullet list of decisions that were reached. Use **bold** for the decision itself.\n"
    "\n"
    "## Action Items\n"
    "Use task list checkboxes so the user can track completion:\n"
    "- [ ] Task description \u2014 @person (if identifiable)\n"
    "- [ ] Another task \u2014 @person\n"
    "\n"
    "IMPORTANT: Task list items MUST have a space between the brackets: \"- [ ]\" not \"- []\".\n"
    "\n"
    "## Follow-ups\n"
    "Use task list checkboxes for items that need follow-up:\n"
    "- [ ] Follow-up item\n"
    "- [ ] Deferred item\n"
    "\n"
    "## Formatting Rules\n"
    "- Return ONLY the Markdown content. No code fences wrapping the output. No preamble.\n"
    "- Use **bold** for emphasis on key terms, decisions, and names.\n"
    "- Use bullet lists (- item) for simple lists.\n"
    "- Use numbered lists (1. item) for ordered sequences.\n"
    "- Use task lists (- [ ] item) for anything actionable \u2014 these become interactive checkboxes.\n"
    "- Use ### sub-headings to break up long sections.\n"
    "- Keep it concise but comprehensive. Every substantive point from the meeting should be captured.\n"
    "\n"
    "---\n"
    "FULL MEETING TRANSCRIPT:\n"
    "\n");

} // namespace

QString MeetingIngestService::transcriptText(const QList<TranscriptEntry>& entries)
{
    return TranscriptEntry::plainText(entries);
}

Expected<QByteArray, MeetingIngestService::IngestError> MeetingIngestService::ingestBody(
    const QString& title, const QList<TranscriptEntry>& entries)
{
    // Speakers are compared exactly: entries by Ben, Ana, Ben give Ana and Ben, but "Ana" and
    // "ana" stay two participants. An empty speaker is kept too, as a participant with an empty
    // name.
    QSet<QString> seen;
    QList<QList<uint>> names;
    for (const TranscriptEntry& entry : entries) {
        if (!seen.contains(entry.speaker)) {
            seen.insert(entry.speaker);
            names.append(entry.speaker.toUcs4());
        }
    }
    // By code point: UTF-16 units would put characters beyond U+FFFF before U+E000...U+FFFF.
    std::sort(names.begin(), names.end());
    QJsonArray participants;
    for (const QList<uint>& name : names) {
        participants.append(QJsonObject { { QStringLiteral("name"),
            QString::fromUcs4(reinterpret_cast<const char32_t*>(name.constData()), name.size()) } });
    }

    // The span runs from the earliest start to the latest end, whatever the order of the entries:
    // 5 to 9 followed by 2 to 4 gives 9 - 2 = 7. Pauses count as part of it, and no entries give
    // 0.
    double duration = 0;
    if (!entries.isEmpty()) {
        double firstStart = entries.first().start;
        double lastEnd = entries.first().end;
        for (const TranscriptEntry& entry : entries) {
            firstStart = std::min(firstStart, entry.start);
            lastEnd = std::max(lastEnd, entry.end);
        }
        duration = lastEnd - firstStart;
    }
    // JSON has no form for infinity or NaN, so such a span fails the whole body here instead of
    // going out as a number the server cannot read.
    if (!std::isfinite(duration))
        return makeUnexpected(IngestError { IngestError::Kind::PayloadSerializationFailed, 0, {} });

    const QJsonObject body {
        { QStringLiteral("title"), title },
        { QStringLiteral("transcript"), transcriptText(entries) },
        { QStringLiteral("participants"), participants },
        { QStringLiteral("durationSeconds"), duration },
        { QStringLiteral("sourceApp"), QStringLiteral("Orvane") },
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString MeetingIngestService::summaryPrompt(const QString& title, const QString& transcript)
{
    // Joined by concatenation, so a "%1" inside the title or transcript stays as typed; chained
    // arg() calls could take it for a placeholder.
    return kPromptHead + title + kPromptBody + transcript;
}

/*
 * Writes transcript entries as one editable text and reads the edited text back against the same
 * entries. Reading cuts the text into blocks at the marker lines, parses each marker leniently and
 * ties the block to an original by code, then by time, then by position; a block that ties to none
 * becomes an error. The blocks share one set of claimed identifiers and are resolved in document
 * order, so an earlier block can take an entry before a later one. Originals left unclaimed are
 * listed as deleted, and the edited entries are built from the matches afterwards.
 */
#include "transcript/TranscriptDocumentEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include "base/DurationText.h"

namespace TranscriptDocumentEditor
{

namespace
{

constexpr QChar kOpen(0x00AB); // «
constexpr QChar kClose(0x00BB); // »

const QString& corruptedMessage()
{
    static const QString text = QStringLiteral(
        "The segment marker is unreadable. It should look like: \u00abseg:XXXXXXXX | M:SS Speaker [Local]\u00bb");
    return text;
}

const QString& ambiguousMessage()
{
    static const QString text
        = QStringLiteral("Could not confidently match this marker to any original segment. The UUID, timestamp, or "
                         "speaker may have been altered too much.");
    return text;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x09 && u <= 0x0D) || u == 0x85 || c.category() == QChar::Separator_Space
        || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

template <typename Pred> QString trimmed(QStringView text, Pred pred)
{
    qsizetype begin = 0, end = text.size();
    // Both loops stop where they meet, so a text of nothing but matching characters gives an empty
    // string, not a negative length.
    while (begin < end && pred(text[begin]))
        ++begin;
    while (end > begin && pred(text[end - 1]))
        --end;
    return text.mid(begin, end - begin).toString();
}

QString trimSpaces(QStringView text)
{
    return trimmed(text, isSpaceOrTab);
}

// Fullwidth digits and letters count as well, but nothing converts them to ASCII, so a code that
// holds one is read whole and then is not found in the code table.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
        || (u >= 0xFF10 && u <= 0xFF19) || (u >= 0xFF21 && u <= 0xFF26) || (u >= 0xFF41 && u <= 0xFF46);
}

bool isAsciiDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QList<TranscriptEntry> sortedByStart(QList<TranscriptEntry> entries)
{
    std::stable_sort(entries.begin(), entries.end(),
        [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.start < b.start; });
    return entries;
}

// Lines of the document. Every line break ends a line; a CR LF pair counts as one break.
QStringList splitLines(const QString& text)
{
    QStringList lines;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text[i]))
            continue;
        lines.append(text.mid(lineStart, i - lineStart));
        // Steps over the LF of a CR LF pair, which would otherwise add an empty line.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        lineStart = i + 1;
    }
    // What follows the last break is a line too, so the result has at least one line even for an
    // empty document.
    lines.append(text.mid(lineStart));
    return lines;
}

bool isMarkerLine(const QString& line)
{
    const QString t = trimSpaces(line);
    // The size is checked first because front() and back() need a string that is not empty.
    return t.size() >= 2 && t.front() == kOpen && t.back() == kClose;
}

// The stream tag "[Local]" or "[Remote]"; a speaker may itself hold brackets, so the tag that ends the marker
// (after its last " [") is taken first.
std::optional<QString> streamWord(QStringView text)
{
    if (text == u"[Local]")
        return QStringLiteral("Local");
    if (text == u"[Remote]")
        return QStringLiteral("Remote");
    return std::nullopt;
}

// Ties one block to an original in up to three steps, each tried only when the one before found
// nothing, and each passing over claimed entries. A tie claims its entry, so of two blocks with
// the same copied marker the second must find another entry nearby or become an error.
SegmentParseResult resolveSegment(const RawSegment& raw, int position, const QHash<QString, int>& codeTable,
    const QList<TranscriptEntry>& originals, QSet<QUuid>& claimed)
{
    const ParsedMarker marker = ParsedMarker::parse(raw.markerLine);
    std::optional<int> tied;

    if (marker.uuidPrefix && marker.uuidPrefix->size() == 8) {
        const auto it = codeTable.constFind(*marker.uuidPrefix);
        if (it != codeTable.constEnd() && !claimed.contains(originals[*it].id))
            tied = *it;
    }
    if (!tied && marker.timestamp) {
        std::optional<int> nearest;
        double nearestDistance = std::numeric_limits<double>::infinity();
        for (int i = 0; i < originals.size(); ++i) {
            if (claimed.contains(originals[i].id))
                continue;
            const double distance = std::abs(originals[i].start - *marker.timestamp);
            // The strict comparison keeps the earlier of two equally distant entries. A marker of
            // 1:05 is 65 s; with unclaimed entries at 61 and 68 the distances are 4 and 3, so the
            // one at 68 is taken, being within the 5 s limit.
            if (!nearest || distance < nearestDistance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        if (nearest && nearestDistance <= 5.0)
            tied = nearest;
    }
    // The block's place in the document is compared with the entry at the same place by start.
    // Added or removed blocks shift these places, so the place alone is not enough: the speaker
    // must be equal or the times at most 30 s apart.
    if (!tied && position < originals.size()) {
        const TranscriptEntry& entry = originals[position];
        if (!claimed.contains(entry.id)) {
            const bool sameSpeaker = marker.speaker && *marker.speaker == entry.speaker;
            const bool nearInTime = marker.timestamp && std::abs(*marker.timestamp - entry.start) <= 30.0;
            if (sameSpeaker || nearInTime)
                tied = position;
        }
    }

    if (tied) {
        // Whatever the marker lacks is filled from the original, and so is an empty body: clearing
        // the text of a block keeps the old text, while removing the whole block deletes the
        // entry.
        const TranscriptEntry& entry = originals[*tied];
        claimed.insert(entry.id);
        return SegmentMatch { entry.id, marker.speaker.value_or(entry.speaker),
            raw.bodyText.isEmpty() ? entry.text : raw.bodyText, marker.stream.value_or(entry.stream), entry.start,
            entry.end, entry.isFinal };
    }

    // A code that is in the table at this point belongs to an entry already claimed, as with a
    // copied block. An unknown code is reported by itself, and a marker with no code, time or
    // speaker counts as corrupted.
    ParseError reason;
    if (marker.uuidPrefix && codeTable.contains(*marker.uuidPrefix))
        reason = { ParseError::Kind::AmbiguousMatch, raw.markerLine, {}, ambiguousMessage() };
    else if (marker.uuidPrefix)
        reason = { ParseError::Kind::UnrecognizedUUID, {}, *marker.uuidPrefix, {} };
    else if (marker.timestamp || marker.speaker)
        reason = { ParseError::Kind::AmbiguousMatch, raw.markerLine, {}, ambiguousMessage() };
    else
        reason = { ParseError::Kind::CorruptedMarker, raw.markerLine, {}, corruptedMessage() };
    return SegmentError { QUuid::createUuid(), raw.lineRange, raw.markerLine, raw.bodyText, reason };
}

} // namespace

QString formatTimestamp(double seconds)
{
    return DurationText::minutesSeconds(seconds);
}

QString segmentCode(const QUuid& id)
{
    return id.toString(QUuid::Id128).left(8).toLower();
}

QString markerLine(const TranscriptEntry& entry)
{
    // A stream other than "Local" is written as "[Remote]", since the parser knows only these two
    // tags, and a match carries the tag back into the entry.
    return kOpen + u"seg:" + segmentCode(entry.id) + u" | " + formatTimestamp(entry.start) + u' ' + entry.speaker
        + u" [" + (entry.stream == u"Local" ? u"Local" : u"Remote") + u']' + kClose;
}

QString serialize(const QList<TranscriptEntry>& entries)
{
    QStringList blocks;
    // The same sort as in parse(), whose position step compares the n-th block with the n-th
    // original.
    for (const TranscriptEntry& entry : sortedByStart(entries))
        blocks.append(markerLine(entry) + u'\n' + entry.text);
    return blocks.join(QStringLiteral("\n\n"));
}

QList<RawSegment> splitIntoRawSegments(const QString& document)
{
    const QStringList lines = splitLines(document);
    QList<int> markers;
    for (int i = 0; i < lines.size(); ++i) {
        if (isMarkerLine(lines[i]))
            markers.append(i);
    }
    QList<RawSegment> segments;
    for (int m = 0; m < markers.size(); ++m) {
        const int first = markers[m];
        // A block runs to the line before the next marker, or to the last line: markers at 0 and 3
        // in five lines give the ranges 0 to 2 and 3 to 4, both ends included. Two adjacent
        // markers give an empty body.
        const int last = m + 1 < markers.size() ? markers[m + 1] - 1 : int(lines.size()) - 1;
        const QString body = lines.mid(first + 1, last - first).join(u'\n');
        segments.append(RawSegment {
            trimSpaces(lines[first]), first, trimmed(body, isWhitespaceOrLineBreak), LineRange { first, last } });
    }
    return segments;
}

// Looks for each field separately, so a damaged one leaves the others usable; only the speaker
// depends on another, as it is the text after the time. "«seg:1a2b3c4d | 1:05 Ann [Remote]»" gives
// the code "1a2b3c4d", 65 s, "Ann" and "Remote".
ParsedMarker ParsedMarker::parse(const QString& line)
{
    ParsedMarker marker;
    QStringView content(line);
    if (content.startsWith(kOpen))
        content = content.mid(1);
    if (content.endsWith(kClose))
        content.chop(1);
    const QString text = trimSpaces(content);

    if (const qsizetype seg = text.indexOf(u"seg:", 0, Qt::CaseInsensitive); seg >= 0) {
        qsizetype end = seg + 4;
        while (end < text.size() && isHexDigit(text[end]))
            ++end;
        // Fewer than four digits count as no code. Any other length than eight is kept for the
        // error text but can tie nothing, because the table's keys have eight.
        if (end - (seg + 4) >= 4)
            marker.uuidPrefix = text.mid(seg + 4, end - seg - 4).toLower();
    }

    // Without a bar the time and the tag are looked for in the whole text.
    const qsizetype bar = text.indexOf(u'|');
    const QString rest = bar >= 0 ? text.mid(bar + 1) : text;

    // The stream tag: the bracketed word after the last " [", else the first bracketed stream word anywhere.
    const qsizetype lastTag = rest.lastIndexOf(u" [");
    if (lastTag >= 0)
        marker.stream = streamWord(trimSpaces(QStringView(rest).mid(lastTag + 1)));
    if (!marker.stream) {
        static const QRegularExpression streamPattern(QStringLiteral("\\[(?:Local|Remote)\\]"));
        if (const auto match = streamPattern.match(text); match.hasMatch())
            marker.stream = match.captured(0).mid(1, match.capturedLength(0) - 2);
    }

    static const QRegularExpression timePattern(
        QStringLiteral("(\\d{1,3}):(\\d{2})"), QRegularExpression::UseUnicodePropertiesOption);
    const auto time = timePattern.match(rest);
    if (!time.hasMatch())
        return marker;
    // The pattern's \d takes digits of any script, but only ASCII ones become a number here. A
    // time in other digits still shows where the speaker begins.
    if (isAsciiDigits(time.capturedView(1)) && isAsciiDigits(time.capturedView(2)))
        marker.timestamp = time.captured(1).toInt() * 60.0 + time.captured(2).toInt();

    // The last " [" ends the speaker, so "1:05 Ann [HR] [Local]" gives "Ann [HR]". When there is
    // none, as in "Ann[Local]", the first bracket does.
    QString speaker = trimSpaces(QStringView(rest).mid(time.capturedEnd(0)));
    if (const qsizetype tag = speaker.lastIndexOf(u" ["); tag >= 0)
        speaker = trimSpaces(QStringView(speaker).left(tag));
    else if (const qsizetype bracket = speaker.indexOf(u'['); bracket >= 0)
        speaker = trimSpaces(QStringView(speaker).left(bracket));
    // An empty name stays unset, which makes resolveSegment() keep the original speaker.
    if (!speaker.isEmpty())
        marker.speaker = speaker;
    return marker;
}

QString ParseError::errorDescription() const
{
    if (kind == Kind::UnrecognizedUUID)
        return u"The segment code '" + code + u"' doesn't match any original segment. Don't modify the seg: codes.";
    return message;
}

QList<SegmentMatch> ParseResult::matches() const
{
    QList<SegmentMatch> result;
    for (const auto& segment : segments) {
        if (const auto* match = std::get_if<SegmentMatch>(&segment))
            result.append(*match);
    }
    return result;
}

QList<SegmentError> ParseResult::errors() const
{
    QList<SegmentError> result;
    for (const auto& segment : segments) {
        if (const auto* error = std::get_if<SegmentError>(&segment))
            result.append(*error);
    }
    return result;
}

bool ParseResult::hasErrors() const
{
    return std::any_of(segments.begin(), segments.end(),
        [](const SegmentParseResult& s) { return std::holds_alternative<SegmentError>(s); });
}

QList<TranscriptEntry> ParseResult::buildEntries() const
{
    // Keyed by identifier, the later of two equal identifiers winning; listed in the originals' order.
    QHash<QUuid, TranscriptEntry> byId;
    QList<QUuid> order;
    for (const TranscriptEntry& entry : originalEntries) {
        if (!byId.contains(entry.id))
            order.append(entry.id);
        byId.insert(entry.id, entry);
    }
    for (const SegmentMatch& match : matches()) {
        auto it = byId.find(match.entryID);
        if (it == byId.end())
            continue;
        // Only these three fields change; the entry already holds the times and the final flag
        // that the match repeats.
        it->speaker = match.newSpeaker;
        it->text = match.newText;
        it->stream = match.stream;
    }
    for (const QUuid& id : deletedEntryIDs)
        byId.remove(id);
    QList<TranscriptEntry> result;
    for (const QUuid& id : order) {
        if (const auto it = byId.constFind(id); it != byId.constEnd())
            result.append(*it);
    }
    // Of two originals with one identifier, the first gives the place in `order` and the later one
    // the values, so the list can be out of order until it is sorted here.
    return sortedByStart(result);
}

ParseResult parse(const QString& document, const QList<TranscriptEntry>& original)
{
    ParseResult result;
    // The indices in the code table and the block positions refer to this sorted list, so it must
    // not change until every block is resolved.
    result.originalEntries = sortedByStart(original);
    const QList<TranscriptEntry>& originals = result.originalEntries;

    QHash<QString, int> codeTable;
    // value() returns the index already stored for a code, so the first of two originals that
    // share a code keeps it.
    for (int i = 0; i < originals.size(); ++i)
        codeTable.insert(segmentCode(originals[i].id), codeTable.value(segmentCode(originals[i].id), i));

    QSet<QUuid> claimed;
    const QList<RawSegment> raws = splitIntoRawSegments(document);
    for (int position = 0; position < raws.size(); ++position)
        result.segments.append(resolveSegment(raws[position], position, codeTable, originals, claimed));

    // Originals may repeat an identifier; `listed` keeps it from being reported twice.
    QSet<QUuid> listed;
    for (const TranscriptEntry& entry : originals) {
        if (!claimed.contains(entry.id) && !listed.contains(entry.id)) {
            listed.insert(entry.id);
            result.deletedEntryIDs.append(entry.id);
        }
    }
    return result;
}

} // namespace TranscriptDocumentEditor

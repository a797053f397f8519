#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QUuid>

#include "transcript/TranscriptEntry.h"

// The transcript marker document: a whole transcript as one editable text, one block per entry, each block a
// marker line «seg:xxxxxxxx | M:SS Speaker [Local]» followed by the entry's text, blocks joined by an empty line.
// Editing the document changes speakers, texts and streams; times always come from the stored entries.
// Pure functions on values: any thread.
namespace TranscriptDocumentEditor
{

/// The document for `entries`, blocks in order of start (stable).
QString serialize(const QList<TranscriptEntry>& entries);
/// One entry's marker line.
QString markerLine(const TranscriptEntry& entry);
/// A start time as "%d:%02d" of whole seconds, truncated toward zero.
QString formatTimestamp(double seconds);
/// The first group of the identifier's hexadecimal digits, in lower case: what a marker line names an entry by.
QString segmentCode(const QUuid& id);

struct LineRange
{
    int lower = 0;
    int upper = 0;
    bool operator==(const LineRange&) const = default;
};

struct RawSegment
{
    QString markerLine; // trimmed of spaces and tabs
    int markerLineNumber = 0;
    QString bodyText; // trimmed of whitespace and line breaks
    LineRange lineRange;
};

struct ParsedMarker
{
    std::optional<QString> uuidPrefix;
    std::optional<double> timestamp;
    std::optional<QString> speaker;
    std::optional<QString> stream;

    static ParsedMarker parse(const QString& markerLine);
};

struct ParseError
{
    enum class Kind { CorruptedMarker, UnrecognizedUUID, AmbiguousMatch };

    Kind kind = Kind::CorruptedMarker;
    QString markerLine; // CorruptedMarker and AmbiguousMatch
    QString code; // UnrecognizedUUID
    QString message; // CorruptedMarker and AmbiguousMatch

    /// The text shown to the user.
    QString errorDescription() const;
};

struct SegmentMatch
{
    QUuid entryID;
    QString newSpeaker;
    QString newText;
    QString stream;
    double start = 0;
    double end = 0;
    bool isFinal = false;
};

struct SegmentError
{
    QUuid id;
    LineRange lineRange;
    QString markerLine;
    QString bodyText;
    ParseError reason;
};

using SegmentParseResult = std::variant<SegmentMatch, SegmentError>;

struct ParseResult
{
    QList<SegmentParseResult> segments; // one per block, in document order
    QList<QUuid> deletedEntryIDs; // originals that no block claimed
    QList<TranscriptEntry> originalEntries; // sorted by start (stable)

    QList<SegmentMatch> matches() const;
    QList<SegmentError> errors() const;
    bool hasErrors() const;
    /// The edited entries in order of start: matched ones updated, deleted ones left out.
    QList<TranscriptEntry> buildEntries() const;
};

/// Reads an edited document against the entries it was made from; never fails, every problem is in the result.
ParseResult parse(const QString& document, const QList<TranscriptEntry>& original);

/// The document's blocks, in order; lines before the first marker line belong to none.
QList<RawSegment> splitIntoRawSegments(const QString& document);

} // namespace TranscriptDocumentEditor

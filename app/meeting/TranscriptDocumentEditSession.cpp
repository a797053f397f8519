/*
 * Holds the state of one transcript edit without any widgets: the original entries, their text
 * form, the last parse and the entries ready to be written. Edits and resets drop the parse,
 * because it describes only the text it was made from. Saving parses the text and either reports
 * errors, asks about deleted segments or fills the saved entries. The methods return an Outcome
 * for the caller to carry out and signal when text or check must be redrawn.
 */
#include "meeting/TranscriptDocumentEditSession.h"

#include <algorithm>

#include <QHash>

using namespace TranscriptDocumentEditor;

// The text is made from the member, as the parameter has been moved from; m_originalEntries must
// therefore be declared before m_documentText.
TranscriptDocumentEditSession::TranscriptDocumentEditSession(QList<TranscriptEntry> originalEntries, QObject* parent)
    : QObject(parent)
    , m_originalEntries(std::move(originalEntries))
    , m_documentText(serialize(m_originalEntries))
{ }

bool TranscriptDocumentEditSession::isErrorPanelVisible() const
{
    return m_showErrors && m_parseResult && m_parseResult->hasErrors();
}

void TranscriptDocumentEditSession::userEdited(const QString& text)
{
    m_documentText = text;
    m_hasChanges = true;
    // Only the first edit after a parse signals a change; further typing finds no result and skips
    // the refresh.
    if (m_parseResult) {
        m_parseResult.reset();
        m_showErrors = false;
        emit checkChanged();
    }
}

TranscriptDocumentEditSession::Outcome TranscriptDocumentEditSession::save()
{
    m_parseResult = parse(m_documentText, m_originalEntries);
    if (m_parseResult->hasErrors()) {
        m_showErrors = true;
        emit checkChanged();
        return Outcome::errorsShown;
    }
    emit checkChanged();
    if (m_parseResult->deletedEntryIDs.isEmpty()) {
        m_savedEntries = m_parseResult->buildEntries();
        return Outcome::saved;
    }
    m_pendingDeletions.clear();
    // Walking the originals, not the set of IDs, lists the deletions in transcript order.
    for (const TranscriptEntry& entry : m_originalEntries) {
        if (m_parseResult->deletedEntryIDs.contains(entry.id))
            m_pendingDeletions.append(entry);
    }
    return Outcome::confirmDelete;
}

TranscriptDocumentEditSession::Outcome TranscriptDocumentEditSession::confirmDeletion()
{
    // An edit or reset while the question was open has dropped the parse, so there is nothing left
    // to confirm.
    if (!m_parseResult)
        return Outcome::stays;
    m_savedEntries = m_parseResult->buildEntries();
    return Outcome::saved;
}

// Starts from the original entries and overwrites only those with a valid match. With 10 entries
// and 7 matched, all 10 are saved and 3 stay as they were; a segment removed from the text is kept
// too.
TranscriptDocumentEditSession::Outcome TranscriptDocumentEditSession::applyValidChanges()
{
    if (!m_parseResult)
        return Outcome::stays;
    QList<TranscriptEntry> entries = m_originalEntries;
    QHash<QUuid, qsizetype> positions;
    for (qsizetype i = 0; i < entries.size(); ++i)
        positions.insert(entries.at(i).id, i);
    for (const SegmentMatch& match : m_parseResult->matches()) {
        const auto found = positions.constFind(match.entryID);
        if (found == positions.constEnd())
            continue;
        TranscriptEntry& entry = entries[*found];
        entry.speaker = match.newSpeaker;
        entry.text = match.newText;
        entry.stream = match.stream;
    }
    // Entries with the same start time keep their present order.
    std::stable_sort(entries.begin(), entries.end(),
        [](const TranscriptEntry& a, const TranscriptEntry& b) { return a.start < b.start; });
    m_savedEntries = entries;
    return Outcome::saved;
}

void TranscriptDocumentEditSession::reset()
{
    m_documentText = serialize(m_originalEntries);
    m_parseResult.reset();
    m_showErrors = false;
    m_hasChanges = false;
    emit documentReplaced(m_documentText);
    emit checkChanged();
}

// The typed text has to be collected before reset(), which overwrites the document and clears the
// change flag. Dropping the saved entries prevents a write based on the former transcript.
void TranscriptDocumentEditSession::startOver(QList<TranscriptEntry> entries)
{
    // Each typed document is kept whole: a second start over (the transcript changed again) adds to the first.
    if (m_hasChanges)
        m_keptText += (m_keptText.isEmpty() ? QString() : QStringLiteral("\n\n")) + m_documentText;
    m_originalEntries = std::move(entries);
    m_pendingDeletions.clear();
    m_savedEntries.reset();
    reset();
}

TranscriptDocumentEditSession::Outcome TranscriptDocumentEditSession::cancel()
{
    // Kept text counts as unsaved work, so cancelling after a start-over asks even if nothing was
    // typed since.
    return m_hasChanges || !m_keptText.isEmpty() ? Outcome::confirmDiscard : Outcome::dismissed;
}

void TranscriptDocumentEditSession::closeErrors()
{
    m_showErrors = false;
    emit checkChanged();
}

QString TranscriptDocumentEditSession::statusText() const
{
    if (!m_parseResult)
        return {};
    const qsizetype count = m_parseResult->errors().size();
    if (count == 0)
        return QStringLiteral("All segments valid");
    return QString::number(count) + QStringLiteral(" error") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString TranscriptDocumentEditSession::deleteButtonTitle() const
{
    const qsizetype count = m_pendingDeletions.size();
    return QStringLiteral("Delete ") + QString::number(count) + QStringLiteral(" Segment")
        + (count == 1 ? QString() : QStringLiteral("s"));
}

QString TranscriptDocumentEditSession::deleteMessage() const
{
    QStringList lines;
    // Lists at most five segments, each text cut after 40 characters. Seven deletions give five
    // lines and "...and 2 more".
    for (qsizetype i = 0; i < std::min<qsizetype>(5, m_pendingDeletions.size()); ++i) {
        const TranscriptEntry& entry = m_pendingDeletions.at(i);
        const QString text = entry.text.size() > 40 ? entry.text.left(40) + QStringLiteral("...") : entry.text;
        lines.append(formatTimestamp(entry.start) + u' ' + entry.speaker + QStringLiteral(": ") + text);
    }
    QString message = QStringLiteral("The following segments were removed:\n\n") + lines.join(u'\n');
    if (m_pendingDeletions.size() > 5)
        message += QStringLiteral("\n...and %1 more").arg(m_pendingDeletions.size() - 5);
    return message;
}

QString TranscriptDocumentEditSession::applyValidToolTip() const
{
    const qsizetype count = m_parseResult ? m_parseResult->matches().size() : 0;
    return QStringLiteral("Save changes for %1 valid segments; leave errored segments unchanged").arg(count);
}

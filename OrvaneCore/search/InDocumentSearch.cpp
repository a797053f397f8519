/*
 * Holds the find bar's state and steps through its matches. The setters return early on an equal
 * value, so their signals mark real changes. setQuery() does not search: the matches stay as they
 * were until updateMatches() or setMatchingEntryIDs() replaces them.
 */
#include "search/InDocumentSearch.h"

InDocumentSearch::InDocumentSearch(QObject* parent)
    : QObject(parent)
{ }

std::optional<QUuid> InDocumentSearch::currentMatchID() const
{
    // setCurrentMatchIndex() stores any index unchecked and the list can shrink on its own, so
    // both ends are tested here.
    if (m_currentMatchIndex < 0 || m_currentMatchIndex >= m_matchingEntryIDs.size())
        return std::nullopt;
    return m_matchingEntryIDs[m_currentMatchIndex];
}

void InDocumentSearch::setActive(bool active)
{
    if (m_isActive == active)
        return;
    m_isActive = active;
    emit isActiveChanged();
}

void InDocumentSearch::setQuery(const QString& query)
{
    if (m_query == query)
        return;
    m_query = query;
    emit queryChanged();
}

void InDocumentSearch::setMatchingEntryIDs(const QList<QUuid>& ids)
{
    if (m_matchingEntryIDs == ids)
        return;
    m_matchingEntryIDs = ids;
    emit matchingEntryIDsChanged();
}

void InDocumentSearch::setCurrentMatchIndex(int index)
{
    if (m_currentMatchIndex == index)
        return;
    m_currentMatchIndex = index;
    emit currentMatchIndexChanged();
}

void InDocumentSearch::dismiss()
{
    setActive(false);
    setQuery({});
    setMatchingEntryIDs({});
    setCurrentMatchIndex(0);
}

void InDocumentSearch::updateMatches(const QList<TranscriptEntry>& entries)
{
    const QString needle = m_query.trimmed().toLower();
    // contains() is true for an empty needle, so a blank query would otherwise match every line.
    if (needle.isEmpty()) {
        setMatchingEntryIDs({});
        setCurrentMatchIndex(0);
        return;
    }
    QList<QUuid> matches;
    for (const TranscriptEntry& entry : entries) {
        // Joined so that a query can span both parts: "host hel" finds speaker "Host" with text
        // "Hello".
        const QString line = (entry.speaker + u' ' + entry.text).toLower();
        if (line.contains(needle))
            matches.append(entry.id);
    }
    setMatchingEntryIDs(matches);
    if (m_currentMatchIndex >= matches.size())
        setCurrentMatchIndex(0);
}

void InDocumentSearch::nextMatch()
{
    const int count = int(m_matchingEntryIDs.size());
    if (count == 0)
        return;
    setCurrentMatchIndex((m_currentMatchIndex + 1) % count);
}

void InDocumentSearch::previousMatch()
{
    const int count = int(m_matchingEntryIDs.size());
    if (count == 0)
        return;
    // Adding count keeps the dividend from going negative at index 0: with 3 matches, (0 - 1 + 3)
    // % 3 = 2, the last one.
    setCurrentMatchIndex((m_currentMatchIndex - 1 + count) % count);
}

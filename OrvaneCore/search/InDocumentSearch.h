#pragma once

#include <optional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "base/SharedInstance.h"
#include "transcript/TranscriptEntry.h"

// The find-in-document model behind the main window's find bar: whether the bar is shown, its query, the
// identifiers of the matches in document order and which one is current. It does not know the document: a host
// decides what a match is. The meeting screen calls updateMatches() with its transcript lines; the note editor,
// which searches its own page, puts in as many fresh identifiers as the page found hits.
//
// Thread rule: GUI thread only.
class InDocumentSearch : public QObject, public SharedInstance<InDocumentSearch>
{
    Q_OBJECT
    Q_PROPERTY(bool isActive READ isActive WRITE setActive NOTIFY isActiveChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(
        QList<QUuid> matchingEntryIDs READ matchingEntryIDs WRITE setMatchingEntryIDs NOTIFY matchingEntryIDsChanged)
    Q_PROPERTY(int currentMatchIndex READ currentMatchIndex WRITE setCurrentMatchIndex NOTIFY currentMatchIndexChanged)

public:
    explicit InDocumentSearch(QObject* parent = nullptr);

    bool isActive() const { return m_isActive; }
    /// The query as typed, untrimmed.
    const QString& query() const { return m_query; }
    const QList<QUuid>& matchingEntryIDs() const { return m_matchingEntryIDs; }
    int currentMatchIndex() const { return m_currentMatchIndex; }
    /// The match at the current index; nothing when there are no matches or the index lies outside them.
    std::optional<QUuid> currentMatchID() const;

    void setActive(bool active);
    void setQuery(const QString& query);
    void setMatchingEntryIDs(const QList<QUuid>& ids);
    void setCurrentMatchIndex(int index);

    /// Hides the bar and forgets the query and the matches, so the next activation starts empty.
    void dismiss();
    /// The lines whose "speaker text", lower-cased, holds the trimmed, lower-cased query, in list order; the
    /// current index stays when still inside the new matches, else it becomes 0.
    void updateMatches(const QList<TranscriptEntry>& entries);
    /// The next match, after the last the first; nothing without matches.
    void nextMatch();
    /// The previous match, before the first the last; nothing without matches.
    void previousMatch();

signals:
    void isActiveChanged();
    void queryChanged();
    void matchingEntryIDsChanged();
    void currentMatchIndexChanged();

private:
    bool m_isActive = false;
    QString m_query;
    QList<QUuid> m_matchingEntryIDs;
    int m_currentMatchIndex = 0;
};

#pragma once

#include <chrono>
#include <functional>

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include "search/SearchResult.h"

class AppState;
class EditorFindPage;
class InDocumentSearch;
class SearchEngine;
struct SavedMeeting;

// The window's two searches. The global one: the toolbar field's state (isSearchActive, searchQuery), its commit
// to the engine and the results it answers, the way from a transcript hit to its meeting and back to the results.
// The find bar over the editor: its operations drive the active editor page. "Find" picks between them by the
// screen shown.
//
// Thread rule: GUI thread only. The state, the find bar's state and the engine outlive the flow.
class SearchFlow : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kSearchExpand { 250 };

    struct Services
    {
        AppState& appState;
        InDocumentSearch& inDocSearch;
        SearchEngine* searchEngine = nullptr; // none: a committed search finds nothing
        /// The page of the editor that last became ready; empty, or null: the find bar drives no page.
        std::function<EditorFindPage*()> editorFindPage;
    };

    SearchFlow(Services services, QObject* parent);

    bool isSearchActive() const { return m_isSearchActive; }
    void setSearchActive(bool active);
    const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    const QList<SearchResult>& searchResults() const { return m_searchResults; }
    void setSearchResults(const QList<SearchResult>& results);

    /// The search field's commit: a trimmed non-empty text searches (its results arrive from the engine and
    /// replace searchResults()), becomes the last search query and shows the results screen; an empty one empties
    /// the results and the query and leaves the results screen for home. The field keeps the text as typed.
    void commitGlobalSearch();
    /// A transcript result: saves the open note and shows the meeting with the entry highlighted; the query stays,
    /// so the banner leads back.
    void openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID);
    /// The banner: the results screen again, with the results and the text of the last commit.
    void backToSearchResults();

    /// "Find": the find bar on a meeting or the editor (again: closes it), else the search field.
    void activateSearch();
    /// The search field animates its own expansion (kSearchExpand) from the flag this sets.
    void activateGlobalSearch();

    // Each drives the active editor page, and does nothing without one.
    void findInEditor(const QString& query);
    void findNextInEditor();
    void findPreviousInEditor();
    /// Clears the page's matches; the page redraws its view whatever the script answered.
    void clearEditorFind();

signals:
    void isSearchActiveChanged(bool active);
    void searchQueryChanged(const QString& query);
    void searchResultsChanged();

private:
    EditorFindPage* findPage() const;

    Services m_services;
    bool m_isSearchActive = false;
    QString m_searchQuery;
    QList<SearchResult> m_searchResults;
    QString m_committedQuery; // the trimmed text whose results are awaited from the engine
};

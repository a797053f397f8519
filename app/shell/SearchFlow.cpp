/*
 * Steers searching between the global search, which has a results screen of its own, and the find
 * bar of the open screen. A commit trims the typed query, remembers it, starts the engine and
 * switches to the results screen without waiting; the answer arrives later through resultsChanged.
 * Finding in the editor is passed on to the page that the services name at that moment, and does
 * nothing when there is none.
 */
#include "shell/SearchFlow.h"

#include "search/EditorFindPage.h"
#include "search/InDocumentSearch.h"
#include "search/SearchEngine.h"
#include "state/AppState.h"

namespace
{
using Kind = AppState::DetailScreen::Kind;
} // namespace

SearchFlow::SearchFlow(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // The find bar going off over the editor clears the page (the bar's own close clears it too: twice is harmless).
    connect(&m_services.inDocSearch, &InDocumentSearch::isActiveChanged, this, [this] {
        if (!m_services.inDocSearch.isActive() && m_services.appState.activeScreen().kind == Kind::Editor)
            clearEditorFind();
    });
    if (SearchEngine* engine = m_services.searchEngine) {
        // The engine answers off the GUI thread; only the answer to the newest non-empty commit is taken.
        connect(engine, &SearchEngine::resultsChanged, this, [this, engine] {
            // Commit "plan", then "budget" before the first answer is in: results for "plan" no
            // longer match the committed query and are dropped.
            if (!m_committedQuery.isEmpty() && engine->resultsQuery() == m_committedQuery)
                setSearchResults(engine->results());
        });
    }
}

void SearchFlow::setSearchActive(bool active)
{
    if (m_isSearchActive == active)
        return;
    m_isSearchActive = active;
    emit isSearchActiveChanged(active);
}

void SearchFlow::setSearchQuery(const QString& query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    emit searchQueryChanged(query);
}

// Emits on every call, without comparing the lists as the setters above compare their values.
void SearchFlow::setSearchResults(const QList<SearchResult>& results)
{
    m_searchResults = results;
    emit searchResultsChanged();
}

void SearchFlow::commitGlobalSearch()
{
    AppState& state = m_services.appState;
    const QString query = m_searchQuery.trimmed();
    // Set before the engine is called, since its answers are checked against this value. A query
    // of spaces only is empty after trimming and takes the clearing path below.
    m_committedQuery = query;
    if (!query.isEmpty()) {
        if (m_services.searchEngine)
            m_services.searchEngine->search(query);
        else
            setSearchResults({});
        state.setLastSearchQuery(query);
        // The save comes before the screen changes, while the screen being left is still the
        // active one.
        state.saveCurrentDocument();
        state.setActiveScreen(AppState::DetailScreen::searchResults());
        return;
    }
    // Also stops a search still running, so its late answer is never shown.
    if (m_services.searchEngine)
        m_services.searchEngine->search(QString());
    setSearchResults({});
    state.setLastSearchQuery(std::nullopt);
    // Clearing the query leads home only from the results screen; on any other screen the user
    // stays there and nothing is saved.
    if (state.activeScreen().kind != Kind::SearchResults)
        return;
    state.saveCurrentDocument();
    state.setActiveScreen(AppState::DetailScreen::home());
}

void SearchFlow::openTranscriptHit(const SavedMeeting& meeting, const QUuid& entryID)
{
    m_services.appState.saveCurrentDocument();
    m_services.appState.setActiveScreen(AppState::DetailScreen::meetingDetailHighlight(meeting, entryID));
}

void SearchFlow::backToSearchResults()
{
    m_services.appState.setActiveScreen(AppState::DetailScreen::searchResults());
}

void SearchFlow::activateSearch()
{
    // On a meeting or in the editor the request toggles the find bar, so a second one closes it;
    // the other screens go on to the global search.
    switch (m_services.appState.activeScreen().kind) {
    case Kind::MeetingDetail:
    case Kind::MeetingDetailHighlight:
    case Kind::Editor:
        if (m_services.inDocSearch.isActive())
            m_services.inDocSearch.dismiss();
        else
            m_services.inDocSearch.setActive(true);
        return;
    case Kind::Home:
    case Kind::MeetingRecorder:
    case Kind::SearchResults:
        break;
    }
    activateGlobalSearch();
}

void SearchFlow::activateGlobalSearch()
{
    setSearchActive(true);
}

// Gives null both when no provider was set and when the provider has no page, so every caller
// checks the result.
EditorFindPage* SearchFlow::findPage() const
{
    return m_services.editorFindPage ? m_services.editorFindPage() : nullptr;
}

void SearchFlow::findInEditor(const QString& query)
{
    if (EditorFindPage* page = findPage())
        page->findInPage(query);
}

void SearchFlow::findNextInEditor()
{
    if (EditorFindPage* page = findPage())
        page->findNext();
}

void SearchFlow::findPreviousInEditor()
{
    if (EditorFindPage* page = findPage())
        page->findPrevious();
}

void SearchFlow::clearEditorFind()
{
    if (EditorFindPage* page = findPage())
        page->clearFind();
}

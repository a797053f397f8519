/*
 * Builds the search widgets and ties them to the window with signals and callbacks. Nothing is
 * kept here: each function creates one widget, gives it its first state, connects it and hands it
 * back as a plain QWidget owned by its parent. User input travels from the widget to the window or
 * the state, and changes come back through the window's and the engine's signals.
 */
#include "shell/SearchViews.h"

#include "search/BackToSearchBanner.h"
#include "search/InDocumentSearchBar.h"
#include "search/SearchEngine.h"
#include "search/SearchResultsView.h"
#include "search/ToolbarSearchBar.h"
#include "shell/ContentView.h"
#include "state/AppState.h"

QWidget* SearchViews::toolbarSearch(ContentView& window, QWidget* parent)
{
    auto* bar = new ToolbarSearchBar(parent);
    // The first values go in before the connections exist, so filling the field cannot write back
    // into the window.
    bar->setQuery(window.searchQuery());
    bar->setActive(window.isSearchActive());
    QObject::connect(&window, &ContentView::isSearchActiveChanged, bar, &ToolbarSearchBar::setActive);
    QObject::connect(&window, &ContentView::searchQueryChanged, bar, &ToolbarSearchBar::setQuery);
    // With the two connections above, these close a circle between window and field. It comes to
    // rest only where a setter emits nothing for a value it already holds.
    QObject::connect(bar, &ToolbarSearchBar::activeChanged, &window, &ContentView::setSearchActive);
    QObject::connect(bar, &ToolbarSearchBar::queryChanged, &window, &ContentView::setSearchQuery);
    QObject::connect(bar, &ToolbarSearchBar::committed, &window, &ContentView::commitGlobalSearch);
    return bar;
}

QWidget* SearchViews::searchResults(ContentView& window, AppState& state, Clock& clock, QWidget* parent)
{
    auto* view = new SearchResultsView(clock, parent);
    // Reads results and query afresh from the window at each call, so either signal below can
    // trigger it without carrying data.
    auto refresh = [view, &window] { view->setResults(window.searchResults(), window.searchQuery()); };
    // A search is under way from its commit to its answer (or the next commit's): the engine is working on it.
    SearchEngine* engine = window.searchEngine();
    // Without an engine this reports no search and 0 of 0 files.
    auto searching = [view, engine] {
        view->setSearching(
            engine && engine->isIndexing(), engine ? engine->filesReadSoFar() : 0, engine ? engine->filesToRead() : 0);
    };
    // Signals announce later changes only; these two calls show a search already running, or
    // results already there, when the screen is built.
    searching();
    refresh();
    QObject::connect(&window, &ContentView::searchResultsChanged, view, refresh);
    QObject::connect(&window, &ContentView::searchQueryChanged, view, refresh);
    if (engine) {
        QObject::connect(engine, &SearchEngine::isIndexingChanged, view, searching);
        QObject::connect(engine, &SearchEngine::progressChanged, view, searching);
    }
    // The view emits a URL, but the state loads by path, hence the conversion. With the state as
    // context object, Qt drops the connection when either end is destroyed.
    QObject::connect(view, &SearchResultsView::noteSelected, &state,
        [&state](const QUrl& note) { state.loadDocument(note.toLocalFile()); });
    QObject::connect(view, &SearchResultsView::transcriptSelected, &window, &ContentView::openTranscriptHit);
    return view;
}

QWidget* SearchViews::backToSearchBanner(const QString& query, ContentView& window, QWidget* parent)
{
    auto* banner = new BackToSearchBanner(query, parent);
    QObject::connect(banner, &BackToSearchBanner::clicked, &window, &ContentView::backToSearchResults);
    return banner;
}

QWidget* SearchViews::findBar(ContentView& window, QWidget* host)
{
    // These are plain callbacks holding a reference to the window, not connections that Qt would
    // cut, so they are valid only as long as the window lives.
    auto* bar = new InDocumentSearchBar(window.inDocSearch(),
        {
            .onQueryChanged = [&window](const QString& query) { window.findInEditor(query); },
            .onNext = [&window] { window.findNextInEditor(); },
            .onPrevious = [&window] { window.findPreviousInEditor(); },
            .onDismiss = [&window] { window.clearEditorFind(); },
        },
        host);
    bar->overlay();
    return bar;
}

#pragma once

#include <QString>

class AppState;
class Clock;
class ContentView;
class QWidget;

// The search views as the main window hosts them, each bound to the window's state: the toolbar field to
// isSearchActive and searchQuery (both ways) and its commit; the results screen to searchResults and searchQuery,
// and to whether the window's search engine is still working on a search (and its read's progress),
// its note rows to AppState::loadDocument() and its transcript rows to the window's openTranscriptHit(); the
// banner to backToSearchResults(); the find bar over the editor to the window's editor find operations. The composition
// root puts them into ContentView::Views.
//
// Thread rule: GUI thread only. The window, the state and the clock outlive the views.
class SearchViews
{
public:
    static QWidget* toolbarSearch(ContentView& window, QWidget* parent);
    static QWidget* searchResults(ContentView& window, AppState& state, Clock& clock, QWidget* parent);
    static QWidget* backToSearchBanner(const QString& query, ContentView& window, QWidget* parent);
    /// The find bar floating over `host` (the editor screen), driving the window's editor find operations.
    static QWidget* findBar(ContentView& window, QWidget* host);
};

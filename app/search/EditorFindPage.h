#pragma once

#include <QString>

// What the main window's find bar needs of the note editor's page: its named find scripts. The page keeps the
// matches and the current one itself (its globals and highlights); the window only drives it.
//
// Thread rule: GUI thread only. The scripts run asynchronously in the page.
class EditorFindPage
{
public:
    virtual ~EditorFindPage() = default;

    /// Finds the query (trimmed; an empty one clears) and reports the number of hits to InDocumentSearch as that
    /// many fresh identifiers with the current index 0.
    virtual void findInPage(const QString& query) = 0;
    /// Moves the page's current match forward, after the last to the first; nothing without matches.
    virtual void findNext() = 0;
    /// Moves it back, before the first to the last.
    virtual void findPrevious() = 0;
    /// Removes the highlights and the page's match globals and forces a relayout; once the script finished,
    /// whether or not it succeeded, the page's view is redrawn whole.
    virtual void clearFind() = 0;
};

#pragma once

#include <QString>

// The five page scripts of find in page, embedded with the application (:/editor-scripts). Each is a function
// expression called at once; the query reaches the find script only as a JSON literal.
//
// The page state they share: window._orvaneFindRanges (the matches in document order), window._orvaneFindIdx
// (the current one), the custom highlights "orvane-find" (all matches) and "orvane-find-current", styled by the
// element "orvane-find-css".
//
// Thread rule: any thread (read-only resources).
class FindInPageScripts
{
public:
    /// Inserts the highlight style once; evaluates to whether the page has custom highlights.
    static QString style();
    /// Highlights the matches of `query` (trimmed, not empty); evaluates to {"count","idx"} or {"error"} as JSON.
    static QString find(const QString& query);
    static QString next();
    static QString previous();
    /// Removes both highlights and both globals and forces a repaint.
    static QString clear();

private:
    static QString called(const QString& name, const QString& arguments);
};

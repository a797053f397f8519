#pragma once

#include <QColor>
#include <QList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include "meetings/SavedMeeting.h"
#include "search/SearchResult.h"

class Clock;
class QLabel;
class QListView;
class QStackedWidget;
class SearchResultsModel;

// The results screen of the global search: the header "Results for "<query>"" with the number found, then either
// the empty state or the list of the "Notes" and "Meeting Transcripts" sections. It holds nothing of its own: the
// window hands in its last results and its search text (untrimmed) with setResults(), at every commit and while
// the user types, and whether a search is under way with setSearching(). While one is, the header says
// "Searching…" in place of the number found, and where the empty state would be the view says "Searching…" with
// the files read so far: "No results found" only ever answers a finished search. A click anywhere on a result row
// opens it.
//
// Thread rule: GUI thread only. `clock` (for the relative dates) outlives the view.
class SearchResultsView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QColor kBlue { 0, 122, 255 };
    static constexpr QColor kOrange { 255, 149, 0 };
    static constexpr QColor kYellow { 255, 204, 0 };

    explicit SearchResultsView(Clock& clock, QWidget* parent = nullptr);
    ~SearchResultsView() override;

    void setResults(const QList<SearchResult>& results, const QString& query);
    /// Whether a search is under way, and how far its read of the library has come (0 of 0: no count shown).
    void setSearching(bool searching, int filesRead = 0, int filesToRead = 0);

    // The parts, for tests.
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    QListView* list() const { return m_list; }
    SearchResultsModel* model() const { return m_model; }
    /// Whether the empty state, or the searching state, shows in place of the list.
    bool showsEmptyState() const;
    bool showsSearchingState() const;
    QLabel* searchingProgressLabel() const { return m_searchingProgress; }

signals:
    /// A note result was clicked: its file.
    void noteSelected(const QUrl& noteFile);
    /// A transcript result was clicked: its meeting and the matched entry.
    void transcriptSelected(const SavedMeeting& meeting, const QUuid& entryID);

private:
    void open(int row);
    void showState();

    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_searching = nullptr;
    QLabel* m_searchingProgress = nullptr;
    int m_found = 0;
    bool m_isSearching = false;
    int m_filesRead = 0;
    int m_filesToRead = 0;
    QListView* m_list = nullptr;
    SearchResultsModel* m_model = nullptr;
};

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
// the user types. A click anywhere on a result row opens it.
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

    // The parts, for tests.
    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    QListView* list() const { return m_list; }
    SearchResultsModel* model() const { return m_model; }
    /// Whether the empty state shows in place of the list.
    bool showsEmptyState() const;

signals:
    /// A note result was clicked: its file.
    void noteSelected(const QUrl& noteFile);
    /// A transcript result was clicked: its meeting and the matched entry.
    void transcriptSelected(const SavedMeeting& meeting, const QUuid& entryID);

private:
    void open(int row);

    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QListView* m_list = nullptr;
    SearchResultsModel* m_model = nullptr;
};

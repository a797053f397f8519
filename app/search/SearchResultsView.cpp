/*
 * Builds the results screen once and afterwards only switches between three stacked pages: nothing
 * found, searching, and the list. setResults() and setSearching() each store their part of the
 * state and end in showState(), which derives the header's count, the progress text and the page
 * from all of it, so the two may be called in either order. Rows reach the list through the model
 * and are drawn by the delegate; a click comes back to open(), which turns the row into one of the
 * two signals.
 */
#include "search/SearchResultsView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "search/SearchHighlight.h"
#include "search/SearchResultDelegate.h"
#include "search/SearchResultsModel.h"
#include "search/SearchStyle.h"
#include "widgets/SymbolIcon.h"

namespace
{

QLabel* plainLabel(const QString& text, int pixels, QFont::Weight weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The title shows the user's query; left to detect the format by itself, a QLabel could take a
    // query that looks like HTML for markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

SearchResultsView::SearchResultsView(Clock& clock, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("searchResultsView"));
    setMinimumSize(500, 400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(8);
    header->addWidget(new SymbolIcon(QStringLiteral("magnifyingglass"), SearchStyle::fadedText(this, 0.55), 13, this));
    m_title = plainLabel(QString(), 13, QFont::DemiBold, palette().color(QPalette::WindowText), this);
    m_title->setObjectName(QStringLiteral("searchResultsTitle"));
    header->addWidget(m_title, 1);
    m_count = plainLabel(QString(), 11, QFont::Normal, SearchStyle::fadedText(this, 0.55), this);
    m_count->setObjectName(QStringLiteral("searchResultsCount"));
    header->addWidget(m_count);
    column->addLayout(header);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    column->addWidget(line);

    m_stack = new QStackedWidget(this);
    m_empty = new QWidget(m_stack);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(12);
    empty->addStretch(1);
    auto* symbol
        = new SymbolIcon(QStringLiteral("doc.text.magnifyingglass"), SearchStyle::fadedText(this, 0.3), 40, m_empty);
    empty->addWidget(symbol, 0, Qt::AlignHCenter);
    empty->addWidget(plainLabel(tr("No results found"), 17, QFont::Normal, SearchStyle::fadedText(this, 0.55), m_empty),
        0, Qt::AlignHCenter);
    empty->addWidget(plainLabel(tr("Try different keywords or check spelling"), 11, QFont::Normal,
                         SearchStyle::fadedText(this, 0.3), m_empty),
        0, Qt::AlignHCenter);
    empty->addStretch(1);
    m_stack->addWidget(m_empty);

    m_searching = new QWidget(m_stack);
    m_searching->setObjectName(QStringLiteral("searchResultsSearching"));
    auto* searching = new QVBoxLayout(m_searching);
    searching->setSpacing(12);
    searching->addStretch(1);
    searching->addWidget(
        new SymbolIcon(QStringLiteral("magnifyingglass"), SearchStyle::fadedText(this, 0.3), 40, m_searching), 0,
        Qt::AlignHCenter);
    searching->addWidget(
        plainLabel(tr("Searching\u2026"), 17, QFont::Normal, SearchStyle::fadedText(this, 0.55), m_searching), 0,
        Qt::AlignHCenter);
    m_searchingProgress = plainLabel(QString(), 11, QFont::Normal, SearchStyle::fadedText(this, 0.3), m_searching);
    m_searchingProgress->setObjectName(QStringLiteral("searchResultsSearchingProgress"));
    searching->addWidget(m_searchingProgress, 0, Qt::AlignHCenter);
    searching->addStretch(1);
    m_stack->addWidget(m_searching);

    m_list = new QListView(m_stack);
    m_list->setObjectName(QStringLiteral("searchResultsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Always shown, so the rows keep their width, and titles their cut, whether few or many
    // results come in.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setMouseTracking(true);
    // Rows differ in height: 28 for a header, 17 for the divider, 53 or 86 for a result.
    m_list->setUniformItemSizes(false);
    m_list->setContentsMargins(0, 8, 0, 8);
    // The list does not take ownership of a model or delegate set on it, so both get it as parent.
    m_model = new SearchResultsModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SearchResultDelegate(clock, m_list));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { open(index.row()); });
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);

    // Needs the labels, stack and model made above. It puts the view into its first state, no
    // results and no search: "0 found" over the empty page.
    setResults({}, QString());
}

SearchResultsView::~SearchResultsView() = default;

void SearchResultsView::setResults(const QList<SearchResult>& results, const QString& query)
{
    m_title->setText(tr("Results for \"%1\"").arg(query));
    // Set before showState(), which picks the page by it. The title takes the query as typed,
    // while the model gets its separate words for the marks.
    m_found = int(results.size());
    m_model->setResults(results, SearchHighlight::terms(query));
    showState();
}

void SearchResultsView::setSearching(bool searching, int filesRead, int filesToRead)
{
    m_isSearching = searching;
    m_filesRead = filesRead;
    m_filesToRead = filesToRead;
    showState();
}

void SearchResultsView::showState()
{
    // The list stays while a search runs (the previous answer, until the next one replaces it): typing on a
    // library already read does not flash the searching state at every key.
    QString progress;
    // Searching with 3 of 120 files read gives "3 of 120 files read", the numbers written in the
    // locale's way; with 0 to read the text stays empty and the header says only that a search
    // runs.
    if (m_isSearching && m_filesToRead > 0)
        progress = tr("%1 of %2 files read").arg(QLocale().toString(m_filesRead), QLocale().toString(m_filesToRead));
    m_searchingProgress->setText(progress);
    m_searchingProgress->setVisible(!progress.isEmpty());
    if (m_isSearching)
        m_count->setText(progress.isEmpty() ? tr("Searching\u2026") : tr("Searching\u2026 %1").arg(progress));
    else
        m_count->setText(tr("%1 found").arg(m_found));
    // With results the list shows, searching or not; with none, m_isSearching decides between the
    // other two pages.
    QWidget* shown = m_list;
    if (m_found == 0)
        shown = m_isSearching ? m_searching : m_empty;
    m_stack->setCurrentWidget(shown);
}

// Goes by the stack's page, not by visibility, so it also holds before the view is on screen.
bool SearchResultsView::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

bool SearchResultsView::showsSearchingState() const
{
    return m_stack->currentWidget() == m_searching;
}

void SearchResultsView::open(int row)
{
    // Headers and the divider can be clicked too; they have no result, and the click ends here.
    const SearchResult* result = m_model->result(row);
    if (!result)
        return;
    // Copied: the handlers may rebuild the model.
    const SearchResult::Kind kind = result->kind;
    if (kind.type == SearchResult::Kind::Type::note)
        emit noteSelected(kind.url);
    else
        emit transcriptSelected(kind.meeting, kind.entryID);
}

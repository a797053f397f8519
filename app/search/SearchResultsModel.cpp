/*
 * Flattens a result list into the rows of a list view: setResults() groups the results by kind and
 * writes one Row per header, divider and result, and data() and result() read from those. A result
 * row holds only an index into m_results, so both lists are replaced together inside one model
 * reset.
 */
#include "search/SearchResultsModel.h"

SearchResultsModel::SearchResultsModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

void SearchResultsModel::setResults(const QList<SearchResult>& results, const QStringList& terms)
{
    beginResetModel();
    m_results = results;
    m_terms = terms;
    m_rows.clear();
    // Indexes by kind, each in the order received. Two notes and one transcript make six rows:
    // header, two results, divider, header, result.
    QList<int> notes;
    QList<int> transcripts;
    for (int i = 0; i < m_results.size(); ++i)
        (m_results[i].kind.type == SearchResult::Kind::Type::note ? notes : transcripts).append(i);
    if (!notes.isEmpty()) {
        m_rows.append({ RowKind::section, tr("Notes"), QStringLiteral("doc.text"), int(notes.size()), -1 });
        for (int i : notes)
            m_rows.append({ RowKind::result, {}, {}, 0, i });
    }
    if (!transcripts.isEmpty()) {
        if (!notes.isEmpty())
            m_rows.append({ RowKind::divider, {}, {}, 0, -1 });
        m_rows.append({ RowKind::section, tr("Meeting Transcripts"), QStringLiteral("text.bubble"),
            int(transcripts.size()), -1 });
        for (int i : transcripts)
            m_rows.append({ RowKind::result, {}, {}, 0, i });
    }
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the root has rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case kRowKindRole:
        return int(row.kind);
    case Qt::DisplayRole:
        return row.kind == RowKind::result ? m_results[row.result].title : row.title;
    case kSectionSymbolRole:
        return row.symbol;
    case kSectionCountRole:
        return row.count;
    case kResultRole:
        return row.kind == RowKind::result ? QVariant::fromValue(m_results[row.result]) : QVariant();
    case kTermsRole:
        return m_terms;
    default:
        return {};
    }
}

// The pointer goes into m_results and holds only until the next setResults().
const SearchResult* SearchResultsModel::result(int row) const
{
    if (row < 0 || row >= m_rows.size() || m_rows[row].kind != RowKind::result)
        return nullptr;
    return &m_results[m_rows[row].result];
}

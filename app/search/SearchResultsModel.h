#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

#include "search/SearchResult.h"

// The rows of the results list: the "Notes" section (its header, then one row per note result), a divider only
// when both sections are there, then the "Meeting Transcripts" section; each section keeps the engine's order.
//
// Thread rule: GUI thread only.
class SearchResultsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum class RowKind { section, divider, result };
    enum Role {
        kRowKindRole = Qt::UserRole + 1, // RowKind as int
        kSectionSymbolRole, // section: the system image
        kSectionCountRole, // section: its number of results
        kResultRole, // result: the SearchResult
        kTermsRole, // result: the query terms (QStringList)
    };

    explicit SearchResultsModel(QObject* parent = nullptr);

    void setResults(const QList<SearchResult>& results, const QStringList& terms);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    RowKind rowKind(int row) const { return m_rows.at(row).kind; }
    /// The result of a result row; null for the others.
    const SearchResult* result(int row) const;

private:
    struct Row
    {
        RowKind kind = RowKind::result;
        QString title; // section
        QString symbol; // section
        int count = 0; // section
        int result = -1; // result: index into m_results
    };

    QList<SearchResult> m_results;
    QStringList m_terms;
    QList<Row> m_rows;
};

#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

#include "base/LogStore.h"

// The visible entries of a LogStore (LogStore::filteredEntries()) as a list model. It follows the store entry by
// entry: appended entries become row inserts and the entries the store drops at its cap become row removals, so
// a view keeps its scroll position and selection; only a filter change or a clear rebuilds the rows. Each update
// ends with countSettled(), once its removals and inserts are all done.
//
// Thread rule: GUI thread only, like the store.
class LogEntryModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { EntryRole = Qt::UserRole + 1 };

    /// `store` outlives the model.
    explicit LogEntryModel(LogStore& store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    /// The message for Qt::DisplayRole; the whole entry for EntryRole.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    const LogStore::Entry& entry(int row) const { return m_rows.at(row); }
    /// Every entry of the store, visible or not.
    int totalCount() const { return static_cast<int>(m_storeIds.size()); }

signals:
    /// An update is complete: `visible` rows of totalCount().
    void countSettled(int visible);

private:
    void follow();
    void rebuild();

    LogStore& m_store;
    QList<LogStore::Entry> m_rows;
    // The ids of all the store's entries as last seen, oldest first: what tells dropped entries from new ones.
    QList<QUuid> m_storeIds;
};

Q_DECLARE_METATYPE(LogStore::Entry)

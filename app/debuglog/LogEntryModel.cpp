#include "debuglog/LogEntryModel.h"

LogEntryModel::LogEntryModel(LogStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{
    connect(&m_store, &LogStore::entriesChanged, this, &LogEntryModel::follow);
    connect(&m_store, &LogStore::filterLevelChanged, this, &LogEntryModel::rebuild);
    connect(&m_store, &LogStore::filterCategoryChanged, this, &LogEntryModel::rebuild);
    connect(&m_store, &LogStore::searchTextChanged, this, &LogEntryModel::rebuild);
    rebuild();
}

int LogEntryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant LogEntryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LogStore::Entry& entry = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.message;
    case EntryRole:
        return QVariant::fromValue(entry);
    default:
        return {};
    }
}

// The store only ever drops its oldest entries and appends new ones (or clears): its first entry tells how many of
// the entries seen were dropped, and what follows the kept ones is new.
void LogEntryModel::follow()
{
    // A copy that shares the store's list; reading the store may append (and signal) first, which is followed then.
    const QList<LogStore::Entry> all = m_store.entries();
    qsizetype dropped = 0;
    if (all.isEmpty()) {
        dropped = m_storeIds.size();
    } else {
        const QUuid& first = all.first().id;
        while (dropped < m_storeIds.size() && m_storeIds[dropped] != first)
            ++dropped;
    }
    const qsizetype kept = m_storeIds.size() - dropped;
    if (kept > all.size() || (kept > 0 && all.at(kept - 1).id != m_storeIds.last())) {
        rebuild(); // not a drop-and-append: start afresh
        return;
    }

    // The visible rows are in store order: those among the dropped entries are a prefix.
    qsizetype gone = 0;
    for (qsizetype i = 0; i < dropped && gone < m_rows.size(); ++i) {
        if (m_rows[gone].id == m_storeIds[i])
            ++gone;
    }
    m_storeIds.remove(0, dropped);
    if (gone > 0) {
        beginRemoveRows({}, 0, static_cast<int>(gone - 1));
        m_rows.remove(0, gone);
        endRemoveRows();
    }

    QList<LogStore::Entry> added;
    for (qsizetype i = kept; i < all.size(); ++i) {
        m_storeIds.append(all[i].id);
        if (m_store.passesFilters(all[i]))
            added.append(all[i]);
    }
    if (!added.isEmpty()) {
        const int firstRow = static_cast<int>(m_rows.size());
        beginInsertRows({}, firstRow, firstRow + static_cast<int>(added.size()) - 1);
        m_rows.append(added);
        endInsertRows();
    }
    emit countSettled(static_cast<int>(m_rows.size()));
}

void LogEntryModel::rebuild()
{
    const QList<LogStore::Entry> all = m_store.entries();
    beginResetModel();
    m_rows.clear();
    m_storeIds.clear();
    m_storeIds.reserve(all.size());
    for (const LogStore::Entry& entry : all) {
        m_storeIds.append(entry.id);
        if (m_store.passesFilters(entry))
            m_rows.append(entry);
    }
    endResetModel();
    emit countSettled(static_cast<int>(m_rows.size()));
}

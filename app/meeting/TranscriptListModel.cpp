/*
 * Serves a held list of entries to Qt views: the text as the display role, the id, speaker and
 * times under roles of its own.
 */
#include "meeting/TranscriptListModel.h"

TranscriptListModel::TranscriptListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

void TranscriptListModel::setEntries(const QList<TranscriptEntry>& entries)
{
    // The reset makes attached views drop their indexes and read the rows anew, so a row number
    // from before it has to be looked up again with rowOf().
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int TranscriptListModel::rowOf(const QUuid& entryID) const
{
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row).id == entryID)
            return static_cast<int>(row);
    }
    return -1;
}

int TranscriptListModel::rowCount(const QModelIndex& parent) const
{
    // Entries have no children, so only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const TranscriptEntry& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case EntryIDRole:
        return entry.id;
    case SpeakerRole:
        return entry.speaker;
    case StartRole:
        return entry.start;
    case EndRole:
        return entry.end;
    default:
        return {};
    }
}

#pragma once

#include <QAbstractListModel>
#include <QList>

#include "transcript/TranscriptEntry.h"

// The meeting screen's entries as a list model, one row per entry in list order. The rows hold a copy of the
// entries, replaced whole when the screen's list changes (a correction replaces the whole list anyway).
//
// Thread rule: GUI thread only.
class TranscriptListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { EntryIDRole = Qt::UserRole + 1, SpeakerRole, StartRole, EndRole };

    explicit TranscriptListModel(QObject* parent = nullptr);

    void setEntries(const QList<TranscriptEntry>& entries);
    const QList<TranscriptEntry>& entries() const { return m_entries; }
    const TranscriptEntry& entryAt(int row) const { return m_entries.at(row); }
    /// The row of the entry `entryID`; -1 when no row carries it.
    int rowOf(const QUuid& entryID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<TranscriptEntry> m_entries;
};

#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include "transcript/TaggedSegment.h"

// The live transcript as a list model, one row per segment, identified by the segment's id. Each new list of
// segments is applied as removals, moves, inserts and changes by id, never as a reset: a long meeting republishes
// its whole list every quarter second, and a reset would rebuild the view and lose its scroll position.
//
// Thread rule: GUI thread only.
class LiveTranscriptModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        StartTextRole = Qt::UserRole + 1, // the start as "%d:%02d"
        SpeakerRole,
        IsFinalRole,
        SegmentIDRole,
    };

    explicit LiveTranscriptModel(QObject* parent = nullptr);

    /// Whole seconds (fraction dropped) as unpadded minutes, not limited to 59, and two-digit seconds.
    static QString formatStart(double seconds);

    void setSegments(const QList<TaggedSegment>& segments);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    // Only what a row shows: the rest of a segment (its embedding, word timings) is never copied, and a row that
    // looks the same is left alone, so a republish of thousands of rows copies nothing but what changed.
    struct Row
    {
        QUuid id;
        QString speaker;
        double start = 0;
        QString text;
        bool isFinal = false;

        explicit Row(const TaggedSegment& segment);
        bool looksLike(const TaggedSegment& segment) const;
    };

    void change(qsizetype row, const TaggedSegment& segment);

    QList<Row> m_segments;
};

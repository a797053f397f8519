/*
 * Turns each new list of segments into row signals a view can follow. setSegments first compares
 * ids from the front; if every held row matches, it only rewrites and appends, otherwise it
 * removes the rows whose ids are gone and then settles the new list one position after another.
 * change() compares before it writes, so an equal row emits nothing. rowCount and data read the
 * same m_segments, so rows come, go and move between the matching begin and end calls.
 */
#include "recording/LiveTranscriptModel.h"

#include <QSet>

#include "base/DurationText.h"

LiveTranscriptModel::LiveTranscriptModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

QString LiveTranscriptModel::formatStart(double seconds)
{
    return DurationText::minutesSeconds(seconds);
}

LiveTranscriptModel::Row::Row(const TaggedSegment& segment)
    : id(segment.id)
    , speaker(segment.speaker)
    , start(segment.start)
    , text(segment.text)
    , isFinal(segment.isFinal)
{ }

bool LiveTranscriptModel::Row::looksLike(const TaggedSegment& segment) const
{
    // The id is not compared: change() is called only for a row already matched to the segment by
    // id.
    return isFinal == segment.isFinal && start == segment.start && text == segment.text && speaker == segment.speaker;
}

void LiveTranscriptModel::change(qsizetype row, const TaggedSegment& segment)
{
    if (m_segments[row].looksLike(segment))
        return;
    m_segments[row] = Row(segment);
    const QModelIndex at = index(int(row));
    emit dataChanged(at, at);
}

void LiveTranscriptModel::setSegments(const QList<TaggedSegment>& segments)
{
    // The usual republish: the rows held are the new list's start (rewritten in place), and the rest is new.
    if (segments.size() >= m_segments.size()) {
        // Rows A B against a new list A B C give same = 2: both rows go through change() and only
        // row 2 is inserted. An empty model also ends here, with the whole list as one insert.
        qsizetype same = 0;
        while (same < m_segments.size() && m_segments[same].id == segments[same].id)
            ++same;
        if (same == m_segments.size()) {
            for (qsizetype i = 0; i < same; ++i)
                change(i, segments[i]);
            if (segments.size() > same) {
                beginInsertRows({}, int(same), int(segments.size() - 1));
                for (qsizetype i = same; i < segments.size(); ++i)
                    m_segments.append(Row(segments[i]));
                endInsertRows();
            }
            return;
        }
    }

    QSet<QUuid> incoming;
    incoming.reserve(segments.size());
    for (const TaggedSegment& segment : segments)
        incoming.insert(segment.id);

    // Removals, from the back, one contiguous run at a time.
    for (qsizetype row = m_segments.size() - 1; row >= 0;) {
        if (incoming.contains(m_segments[row].id)) {
            --row;
            continue;
        }
        // Going backwards keeps the indexes still to be visited valid. With rows A B C D and only
        // A and D incoming, row 2 gives first = 1, rows 1 to 2 go in one removal, and the walk
        // resumes at row 0.
        qsizetype first = row;
        while (first > 0 && !incoming.contains(m_segments[first - 1].id))
            --first;
        beginRemoveRows({}, int(first), int(row));
        m_segments.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }

    // Then the new order: a row in place is changed when its look differs, a row found further down moves up,
    // and an unknown id is inserted. A growing meeting takes the fast path: one change and one insert at the end.
    QSet<QUuid> present;
    present.reserve(m_segments.size());
    for (const Row& row : m_segments)
        present.insert(row.id);
    // Before each step, rows 0 to i - 1 already match the new list.
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TaggedSegment& wanted = segments[i];
        if (i < m_segments.size() && m_segments[i].id == wanted.id) {
            change(i, wanted);
            continue;
        }
        if (!present.contains(wanted.id)) {
            qsizetype last = i;
            while (last + 1 < segments.size() && !present.contains(segments[last + 1].id))
                ++last;
            beginInsertRows({}, int(i), int(last));
            // Row has no default constructor, so copies of one row fill the gap and the loop
            // overwrites them; later rows shift once for the whole run.
            m_segments.insert(i, last - i + 1, Row(wanted));
            for (qsizetype k = i; k <= last; ++k) {
                m_segments[k] = Row(segments[k]);
                present.insert(segments[k].id);
            }
            endInsertRows();
            i = last;
            continue;
        }
        // With ids distinct within a list, a known id that is not at i can only lie further down,
        // so the search ends.
        qsizetype from = i + 1;
        while (m_segments[from].id != wanted.id)
            ++from;
        beginMoveRows({}, int(from), int(from), {}, int(i));
        m_segments.move(from, i);
        endMoveRows();
        change(i, wanted);
    }
}

int LiveTranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant LiveTranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_segments.size())
        return {};
    const Row& segment = m_segments[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return segment.text;
    case StartTextRole:
        return formatStart(segment.start);
    case SpeakerRole:
        return segment.speaker;
    case IsFinalRole:
        return segment.isFinal;
    case SegmentIDRole:
        return segment.id;
    default:
        return {};
    }
}

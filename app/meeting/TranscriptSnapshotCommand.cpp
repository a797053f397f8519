/*
 * Undo and redo run the same callback on the one member list, passed by reference, so what one
 * call leaves there is what the next call gets.
 */
#include "meeting/TranscriptSnapshotCommand.h"

TranscriptSnapshotCommand::TranscriptSnapshotCommand(
    const QString& actionName, QList<TranscriptEntry> snapshot, Restore restore)
    : QUndoCommand(actionName)
    , m_snapshot(std::move(snapshot))
    , m_restore(std::move(restore))
{ }

void TranscriptSnapshotCommand::undo()
{
    m_restore(m_snapshot, Direction::Undo);
}

void TranscriptSnapshotCommand::redo()
{
    if (!m_pushed) {
        m_pushed = true;
        return;
    }
    m_restore(m_snapshot, Direction::Redo);
}

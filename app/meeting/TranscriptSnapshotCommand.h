#pragma once

#include <functional>

#include <QList>
#include <QUndoCommand>

#include "transcript/TranscriptEntry.h"

// One undo step of a transcript correction: a whole copy of the list from before the correction. Undo and redo
// both swap that copy with the list on screen through `restore`, so the step always holds the list to go back
// (or forward) to. The correction itself is made by its caller after push(): the first redo(), which push() runs,
// does nothing.
//
// Thread rule: GUI thread only, like the QUndoStack that owns it.
class TranscriptSnapshotCommand : public QUndoCommand
{
public:
    enum class Direction { Undo, Redo };
    /// Puts `snapshot` on screen, writes it, and leaves the list it replaced in `snapshot`.
    using Restore = std::function<void(QList<TranscriptEntry>& snapshot, Direction direction)>;

    TranscriptSnapshotCommand(const QString& actionName, QList<TranscriptEntry> snapshot, Restore restore);

    void undo() override;
    void redo() override;

private:
    QList<TranscriptEntry> m_snapshot;
    Restore m_restore;
    bool m_pushed = false; // set by the redo() that push() runs
};

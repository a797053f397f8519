#pragma once

#include <optional>

#include <QObject>
#include <QString>

// Where the user's data lives: the data root, with the meetings in its "Meetings" folder and the notes in its
// "Notes" folder. The root is "Orvane" in the user's documents folder unless the setting "orvaneFolder" names
// another path. The stores that keep their files there take it by constructor and follow rootChanged().
//
// Thread rule: root(), meetingsFolder() and notesFolder() read QSettings and may be called from any thread;
// setRoot() and the signal belong to the GUI thread.
class DataFolder : public QObject
{
    Q_OBJECT

public:
    explicit DataFolder(QObject* parent = nullptr);

    /// The data root: the path stored under "orvaneFolder" when it is not empty, else "Orvane" in the user's
    /// documents folder (the home folder when the desktop reports none).
    QString root() const;
    /// The data root's "Meetings" folder.
    QString meetingsFolder() const;
    /// The data root's "Notes" folder.
    QString notesFolder() const;

    /// Why the data root cannot hold meetings and notes, in words to show: the root, or a folder above it, is a file
    /// (a setting that names one, say). None when it is a folder or does not exist yet: the stores make it.
    std::optional<QString> rootProblem() const;

    /// Stores `path` (made absolute) as the data root and emits rootChanged(). Moves and copies nothing: meetings
    /// and notes under the old root stay there. GUI thread.
    void setRoot(const QString& path);

signals:
    /// The data root changed; receivers re-root in the order they connected (the composition root makes the notes
    /// tree before the meeting store).
    void rootChanged();
};

#pragma once

#include <QString>

// Where the user's data lives. The data root is computed on every request from the setting "orvaneFolder", so a
// changed setting takes effect at the next re-rooting of the stores; it holds "Meetings" and "Notes".
//
// Thread rule: the static members read and write QSettings and may be called from any thread, but
// setOrvaneFolder() re-roots the stores and belongs to the GUI thread.
class DocumentManager
{
public:
    /// The settings key that names another data root: "orvaneFolder".
    static QString orvaneFolderKey();

    /// The data root: the path stored under "orvaneFolder" when it is not empty, else "Orvane" in the user's
    /// documents folder (in the home folder when the desktop reports no documents folder).
    static QString orvaneFolder();
    /// The data root's "Meetings" folder.
    static QString meetingsFolder();
    /// The data root's "Notes" folder.
    static QString notesFolder();

    /// Stores `path` as the data root, then re-roots the shared meeting store at it. Moves and copies nothing:
    /// meetings and notes under the old root stay there. GUI thread.
    static void setOrvaneFolder(const QString& path);
};

#pragma once

#include <QString>

// Why a meeting store operation did not (fully) happen. `message` is ready to show to the user.
struct MeetingStoreError
{
    enum class Kind {
        InvalidName, // a rename to a name that cannot be a single folder name
        Busy, // the meeting is being rewritten by post-recording work
        OutsideMeetingsFolder, // the folder is not a direct child of "Meetings"
        NotListed, // renamed, but the folder no longer counts as a meeting
        FileSystem, // a folder could not be made, a file moved, written or removed
    };

    Kind kind = Kind::FileSystem;
    QString message;
};

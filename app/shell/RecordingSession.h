#pragma once

#include <functional>

// What the shell needs of the recording controller to quit without losing a meeting: whether a meeting is being
// recorded or saved, and a stop that saves the meeting (its refinement is not waited for).
//
// Thread rule: GUI thread only; `saved` runs on the GUI thread.
class RecordingSession
{
public:
    virtual ~RecordingSession() = default;

    /// Whether a recording starts, runs, or has stopped and its meeting is not saved yet.
    virtual bool hasMeetingToSave() const = 0;
    /// Stops the running recording (a starting one once it has started) and calls `saved` once the meeting is on
    /// disk (also when saving failed and the controller reported it); a stop already under way is waited for.
    virtual void stopAndSave(std::function<void()> saved) = 0;
};

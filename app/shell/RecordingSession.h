#pragma once

#include <functional>

// What the shell needs of the recording controller to quit without losing a meeting: whether a recording runs,
// and a stop that saves the meeting (its refinement is not waited for).
//
// Thread rule: GUI thread only; `saved` runs on the GUI thread.
class RecordingSession
{
public:
    virtual ~RecordingSession() = default;

    virtual bool isRecording() const = 0;
    /// Stops the running recording and calls `saved` once the meeting is on disk (also when saving failed and the
    /// controller reported it).
    virtual void stopAndSave(std::function<void()> saved) = 0;
};

#pragma once

#include "audio/PermissionManager.h"

// The sound server's side of the permissions. There is no per-application permission on PulseAudio or PipeWire's
// pulse server: a client that can talk to the server may record. So a permission is granted when the server
// does what it stands for, and denied otherwise (no server, a server that does not answer, nothing to record).
// Each probe waits at most PulseAudioContext::kServerTimeout for any one answer and gives up at the first that
// fails, so a stuck server costs about that much.
//
// Thread rule: any thread but the GUI's (each probe blocks); each call makes its own connection on the calling
// thread and closes it there before returning. Calls may run at once.
class PulsePermissionProbes
{
public:
    /// Granted when the server answers, has an input device that is not a monitor (its default input if it is
    /// one) and lets a capture stream record from it; the stream is closed at once.
    static PermissionManager::Status microphone();
    /// Granted when the server lists the playback streams and its default output's monitor source exists.
    static PermissionManager::Status screenRecording();
};

#pragma once

#include <functional>

#include "audio/PermissionManager.h"

// How the permission manager finds each status on this machine. Each probe blocks until it knows, at most about
// PermissionManager::kProbeTimeout, and answers granted or denied (a probe that cannot tell says denied). The
// platform layers provide them: the sound server's for the microphone and screen recording, the desktop's for
// accessibility.
//
// Thread rule: the probes are called on pool threads, several at once, never on the GUI thread; each makes
// and destroys what it needs on its own thread.
struct PermissionProbes
{
    /// The sound server answers, has an input device and accepts a capture stream on it.
    std::function<PermissionManager::Status()> microphone;
    /// The applications' playback streams can be listed and the default output's monitor be found.
    std::function<PermissionManager::Status()> screenRecording;
    /// Synthetic input can reach other applications.
    std::function<PermissionManager::Status()> accessibility;
};

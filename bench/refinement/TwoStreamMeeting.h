#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Meetings.h"

// A synthetic two-stream meeting as the recorder saves it: local.wav (the microphone: one voice) and remote.wav
// (the meeting application: two voices), 16 kHz mono 16-bit PCM of the same length. The sides take turns; a side
// that is quiet carries room noise. Speech comes from espeak-ng and flite through the diarizer evaluation's
// sentence list.
//
// Thread rules: plain functions; they start synthesiser processes and write files, on any thread.
namespace refinebench
{

struct TwoStreamMeeting
{
    std::string localPath;
    std::string remotePath;
    double seconds = 0.0;
    /// Who speaks when, on both streams: speaker "Local-1", "Remote-1" or "Remote-2", seconds from the start.
    std::vector<diarbench::ReferenceTurn> turns;
};

/// The meeting of `seconds` length in `cacheFolder` (local.wav, remote.wav, turns.rttm): read when all three are
/// there, made and written first otherwise. None when synthesis or writing fails; the reason goes to stderr.
std::optional<TwoStreamMeeting> loadOrMakeMeeting(const std::string& cacheFolder, double seconds);

} // namespace refinebench

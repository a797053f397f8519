#pragma once

#include <string>
#include <vector>

#include "Meetings.h"

// Meetings of real voices for the diarizer evaluation, assembled from recorded clips (one folder of 16 kHz
// mono WAV clips per speaker, as bench/diarizer/make-real-voices and make-prompt-voices prepare them; clips
// over 8 s cut at a pause): fixed speaker choices and a
// fixed seed, turns of 0.5 to 8 s, speaker levels up to 12 dB apart, one meeting with a 20 s silence.
namespace diarbench
{

struct RealVoice
{
    std::string name;
    /// The speaker's clips, silence trimmed, all at one speech level.
    std::vector<std::vector<float>> clips;
};

struct NamedMeeting
{
    std::string name;
    Meeting meeting;
    std::vector<std::string> speakers;
};

/// The speakers of the clip folder (each subfolder one speaker, its WAV clips in name order).
std::vector<RealVoice> loadRealVoices(const std::string& clipFolder);

/// The two sets of recorded speakers: klettres' readers (make-real-voices) and the telephony prompt voices
/// (make-prompt-voices).
enum class RealFamily {
    Klettres,
    Prompts,
};

/// The seed of the meetings the suite reports; other seeds give other meetings of the same plans (the same speakers,
/// levels and lengths, other turns and clips) to check a choice made on the first ones.
inline constexpr unsigned kRealMeetingsSeed = 20261215;

/// The real-voice meetings built from those speakers; empty when a speaker they need is missing.
std::vector<NamedMeeting> makeRealMeetings(
    const std::vector<RealVoice>& voices, RealFamily family, unsigned seed = kRealMeetingsSeed);

/// Every clip of the voice one after another with short pauses.
std::vector<float> joinedClips(const RealVoice& voice);

} // namespace diarbench

#pragma once

#include "voiceid/VoiceMatcher.h"

// A voice store with no enrolled voice: no speaker is ever recognised by voice.
class NoVoices final : public VoiceMatcher
{
public:
    bool hasEnrolledVoices() const override { return false; }
    VoiceMatch bestMatch(const QList<float>&) const override { return {}; }
    QList<EnrolledVoice> allVoices() const override { return {}; }
};

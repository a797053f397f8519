#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "base/SettingsKeys.h"

/// The voice match threshold (a cosine similarity) when the "voiceID_similarityThreshold" setting is 0 or absent,
/// as a float.
/// Measured on recorded voices (bench/diarizer, --voice-figures): the lowest threshold at which an enrolled voice
/// names at most 2% of the segments of wideband voices not enrolled. The embedding's own calibration point (0.65)
/// named almost all of them.
inline constexpr float kDefaultVoiceSimilarityThreshold = float(SettingsKeys::kVoiceSimilarityThreshold.fallback);
static_assert(kDefaultVoiceSimilarityThreshold == 0.90f);

// The best enrolled voice for an embedding.
struct VoiceMatch
{
    std::optional<QString> userID; // present only when the similarity reaches the store's threshold
    float similarity = -1.0f; // the best cosine similarity found; -1 when nothing is enrolled
};

// One enrolled voice as the live speech engine reads it.
struct EnrolledVoice
{
    QString userID; // the user identifier, which is also the speaker's name
    QList<float> vector; // the enrolled embedding
};

// What the live speech engine asks of the enrolled-voice store: read-only questions about the enrolled voices that
// can be matched, those made by the running embedding (a voice kept from another one counts as not enrolled here).
// The store (VoiceID) implements it; tests give a fake.
//
// Thread rule: the merge engine calls both members on the GUI thread and the live diarization managers call them
// from their own threads, so an implementation makes both safe to call from any thread. Neither blocks for long.
class VoiceMatcher
{
public:
    virtual ~VoiceMatcher() = default;

    /// True when at least one voice is enrolled.
    virtual bool hasEnrolledVoices() const = 0;

    /// The enrolled voice most like `embedding` by cosine similarity, with the user identifier only when that
    /// similarity is at least the "voiceID_similarityThreshold" setting (kDefaultVoiceSimilarityThreshold when 0 or
    /// absent). With nothing
    /// enrolled: no identifier and -1; an empty embedding, or one holding a value that is not a number: no
    /// identifier and 0. An embedding of another length than the enrolled vectors compares as similarity 0 and
    /// never fails. Changes nothing the callers see.
    virtual VoiceMatch bestMatch(const QList<float>& embedding) const = 0;

    /// Every enrolled voice, newest enrolment first; empty when nothing is enrolled.
    virtual QList<EnrolledVoice> allVoices() const = 0;

    /// The similarity from which bestMatch() names a voice, as it stands now; kDefaultVoiceSimilarityThreshold
    /// unless the implementation follows the setting.
    virtual float similarityThreshold() const { return kDefaultVoiceSimilarityThreshold; }
};

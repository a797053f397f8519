#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// The windowed diarizer's speaker manager: the speakers it has met across calls, each with a current
// embedding, matched by cosine distance (1 - cosine similarity). New speakers get the identifiers "1", "2", ...;
// permanent speakers (enrolled voices) keep their identifier and their embedding for good. Permanent speakers have
// a threshold of their own: naming a voice after an enrolled person asks for more certainty than telling two voices
// of one meeting apart.
//
// Thread rules: owned by one WindowedDiarizer and used on that diarizer's thread only.
namespace diarizer
{

struct KnownSpeaker
{
    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    double speechDuration = 0.0;
    std::optional<double> createdAt;
    std::optional<double> updatedAt;
    bool isPermanent = false;
};

class SpeakerManager
{
public:
    /// How initializeKnownSpeakers treats an identifier that is already known.
    enum class InitMode {
        Reset, ///< forget every speaker first (permanent ones too unless preservePermanent)
        Overwrite, ///< the new entry replaces the known one (a permanent one only unless preservePermanent)
        Skip, ///< the known speaker stays unchanged and the new entry is dropped
    };

    explicit SpeakerManager(float speakerThreshold = 0.3f, double minUpdateSeconds = 2.0);

    /// Largest cosine distance at which a voice is taken as a speaker met in this meeting.
    void setSpeakerThreshold(float distance) { m_threshold = distance; }
    float speakerThreshold() const { return m_threshold; }
    /// Largest cosine distance at which a voice is taken as a permanent speaker; the speaker threshold until set.
    void setPermanentSpeakerThreshold(float distance) { m_permanentThreshold = distance; }
    float permanentSpeakerThreshold() const { return m_permanentThreshold.value_or(m_threshold); }

    /// Adds the given speakers (their embeddings must be non-empty; others are dropped).
    void initializeKnownSpeakers(std::vector<KnownSpeaker> speakers, InitMode mode, bool preservePermanent);
    /// Every known speaker by identifier.
    std::map<std::string, KnownSpeaker> knownSpeakers() const { return m_speakers; }
    /// Forgets every speaker that is not permanent and restarts the numbering.
    void reset();

    /// The identifier for a voice heard for the given seconds: the nearest known speaker within its threshold
    /// (the permanent threshold for a permanent speaker), else a new speaker. A non-permanent match heard long enough
    /// folds the voice into its embedding. `time` stamps creation and update.
    std::string assign(const std::vector<float>& embedding, double seconds, double time);
    /// As assign, but never answers one of the excluded identifiers: the voices already named in the same
    /// stretch of audio, which the diarizer has told apart from this one.
    std::string assign(
        const std::vector<float>& embedding, double seconds, double time, const std::vector<std::string>& excluded);
    /// A new speaker with this voice, whatever the known ones; its identifier.
    std::string open(const std::vector<float>& embedding, double seconds, double time);
    /// The nearest known speaker regardless of the threshold; empty when none is known.
    std::string nearest(const std::vector<float>& embedding) const;

private:
    std::string nextIdentifier();
    /// The nearest speaker not excluded; with `withinThreshold`, only among those within their own threshold.
    std::string nearestExcept(
        const std::vector<float>& embedding, const std::vector<std::string>& excluded, bool withinThreshold) const;
    bool confident(const std::vector<float>& embedding, const KnownSpeaker& speaker) const;

    std::map<std::string, KnownSpeaker> m_speakers;
    float m_threshold;
    std::optional<float> m_permanentThreshold;
    double m_minUpdateSeconds;
    int m_nextNumber = 1;
};

} // namespace diarizer

#pragma once

#include <map>
#include <optional>

#include <QList>
#include <QString>

#include "base/CosineSimilarity.h"
#include "transcript/StreamType.h"

// One live speaker of a recording, as the merge engine knows it.
struct RegistrySpeakerProfile
{
    QString name; // always the profile's key in the registry
    StreamType stream = StreamType::Mic; // the stream the speaker was first seen on
    QList<float> centroid; // duration-weighted running mean of the embeddings, unit length after each update
    QList<float> bestEmbedding; // the embedding of the longest segment that came with one
    double bestSegmentDuration = 0; // 0 while bestEmbedding is empty
    double totalSpeechDuration = 0;
    int segmentCount = 0;

    /// bestEmbedding when there is one, else centroid: the vector every comparison uses.
    const QList<float>& matchingVector() const { return bestEmbedding.isEmpty() ? centroid : bestEmbedding; }
};

struct RegistryMatch
{
    QString name;
    float similarity = 0;
};

// The live speakers of both streams keyed by label, and the renames that send later turns of a label elsewhere.
// Profiles are visited in the labels' sorted order, so every tie is broken the same way on every run.
//
// Thread rule: not thread-safe; the merge engine uses it on the GUI thread.
class SpeakerRegistry
{
public:
    using Profiles = std::map<QString, RegistrySpeakerProfile>;

    const Profiles& profiles() const { return m_profiles; }
    const RegistrySpeakerProfile* profile(const QString& name) const;
    bool contains(const QString& name) const { return m_profiles.count(name) != 0; }

    /// Folds one segment of `speaker` into its profile, creating the profile on its first segment.
    void update(const QString& speaker, StreamType stream, const QList<float>& embedding, double duration);

    /// The profile of `stream` whose matching vector is most like `embedding`, when that similarity is at least
    /// `threshold`; on equal similarity the label that sorts first wins. An empty query never matches.
    std::optional<RegistryMatch> match(const QList<float>& embedding, StreamType stream, float threshold) const;

    /// Moves the profile of `from` to `to`, or folds it into `to`'s profile when there is one (counts and totals
    /// added, the longer best embedding kept, `to`'s name, stream and centroid kept). Returns whether `from` had
    /// a profile.
    bool moveProfile(const QString& from, const QString& to);
    /// Forgets the profile of `name` (its renames stay). Returns whether there was one.
    bool removeProfile(const QString& name) { return m_profiles.erase(name) != 0; }

    /// Later turns delivered as `from` are stored as `to`. `to` becomes a live name, so a rename that led away
    /// from it is dropped: the rename chains never form a cycle.
    void setRename(const QString& from, const QString& to);
    /// The label a turn delivered as `label` is stored under: the rename chain followed to its end.
    QString resolveRename(const QString& label) const;
    const std::map<QString, QString>& renames() const { return m_renames; }

    void clear();

private:
    Profiles m_profiles;
    std::map<QString, QString> m_renames;
};

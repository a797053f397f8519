#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

// A speaker known by voice as a stored record: a stable identifier, a display name, a running mean of the voice
// embeddings seen with the number behind it, and when the speaker was first and last seen. Kept by
// SpeakerProfileStore; voices are enrolled and matched through VoiceID, not through these records.
//
// Thread rule: a value type; distinct copies may be used on distinct threads.
class SpeakerProfile
{
public:
    SpeakerProfile(QString speakerID, QString displayName, QList<float> embedding, qint64 sampleCount,
        QDateTime lastSeenDate, QDateTime createdDate);

    QString speakerID; // unique among all stored profiles
    QString displayName;
    QList<float> embedding; // running mean, not normalised
    qint64 sampleCount = 0;
    QDateTime lastSeenDate;
    QDateTime createdDate;

    /// The store's identifier of the record, once saved: the profile's identity.
    std::optional<qint64> recordID() const { return m_recordID; }

    /// Cosine similarity of the stored embedding and `embedding`, by the program's one rule
    /// (base/CosineSimilarity.h).
    float cosineSimilarity(const QList<float>& embedding) const;
    /// Folds `embedding` into the running mean, (e·n + x) / (n + 1), counts it and marks the profile seen at
    /// `now`; a vector of another length changes nothing.
    void updateEmbedding(const QList<float>& embedding, const QDateTime& now);

private:
    friend class SpeakerProfileStore;
    std::optional<qint64> m_recordID;
};

/*
 * Builds a speaker record, compares its embedding with others and folds new ones into it.
 */
#include "voiceid/SpeakerProfile.h"

#include "base/CosineSimilarity.h"

SpeakerProfile::SpeakerProfile(QString speakerID, QString displayName, QList<float> embedding, qint64 sampleCount,
    QDateTime lastSeenDate, QDateTime createdDate)
    : speakerID(std::move(speakerID))
    , displayName(std::move(displayName))
    , embedding(std::move(embedding))
    , sampleCount(sampleCount)
    , lastSeenDate(std::move(lastSeenDate))
    , createdDate(std::move(createdDate))
{ }

float SpeakerProfile::cosineSimilarity(const QList<float>& x) const
{
    return ::cosineSimilarity(embedding, x);
}

void SpeakerProfile::updateEmbedding(const QList<float>& x, const QDateTime& now)
{
    if (embedding.size() != x.size())
        return;
    // The stored mean weighs as n vectors: with n = 3, a component of 0.2 and a new 0.6 give (0.6
    // + 0.6) / 4 = 0.3.
    const float n = float(sampleCount);
    for (qsizetype i = 0; i < x.size(); ++i)
        embedding[i] = (embedding[i] * n + x[i]) / (n + 1.0f);
    sampleCount += 1;
    lastSeenDate = now;
}

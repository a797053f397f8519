#include "voiceid/SpeakerProfile.h"

#include <cmath>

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
    if (embedding.size() != x.size() || embedding.isEmpty())
        return 0.0f;
    float dot = 0.0f;
    float xx = 0.0f;
    float ee = 0.0f;
    for (qsizetype i = 0; i < x.size(); ++i) {
        dot += embedding[i] * x[i];
        xx += x[i] * x[i];
        ee += embedding[i] * embedding[i];
    }
    const float d = std::sqrt(xx) * std::sqrt(ee);
    return d > 0.0f ? dot / d : 0.0f;
}

void SpeakerProfile::updateEmbedding(const QList<float>& x, const QDateTime& now)
{
    if (embedding.size() != x.size())
        return;
    const float n = float(sampleCount);
    for (qsizetype i = 0; i < x.size(); ++i)
        embedding[i] = (embedding[i] * n + x[i]) / (n + 1.0f);
    sampleCount += 1;
    lastSeenDate = now;
}

#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include "Expected.h"
#include "base/JsonError.h"

// One enrolled voice: a user's voice print and how it was made. A value type; a new `id` is made every time the
// voice is enrolled or enhanced.
//
// Thread rule: a value type; distinct copies may be used on distinct threads.
struct VoiceEmbedding
{
    QUuid id;
    QString userID; // the user's name as speaker labels carry it
    QList<float> vector; // the embedding: 256 values of length 1 when made here; read from the file as it stands
    QDateTime enrolledAt; // millisecond precision
    qint64 clipCount = 0;
    std::optional<qint64> colorIndex; // into the speaker colour palette; none when no colour was chosen
    // The version of the embedding that made `vector` ("embeddingVersion" in the file); none in a voice written
    // before versions were recorded, which counts as version 1. Kept as read, so such a voice is written back
    // without the member.
    std::optional<qint64> embeddingVersion;

    /// A new voice with a new random id, enrolled at `now`.
    static VoiceEmbedding create(QString userID, QList<float> vector, qint64 clipCount,
        std::optional<qint64> colorIndex, const QDateTime& now, std::optional<qint64> embeddingVersion = std::nullopt);

    /// The version of the embedding that made the vector: the stored one, or 1 when none is stored.
    qint64 madeByEmbeddingVersion() const { return embeddingVersion.value_or(1); }

    /// The voice as a member value of "enrolledVoices.json"; fails when a vector value is not finite (JSON has no
    /// such number).
    Expected<QJsonObject, JsonError> toJson() const;
    static Expected<VoiceEmbedding, JsonError> fromJson(const QJsonObject& object);

    /// The whole "enrolledVoices.json": one member per table key, compact.
    static Expected<QByteArray, JsonError> encodeFile(const QMap<QString, VoiceEmbedding>& voices);
    /// Reads a whole file; one voice that does not decode fails the whole file.
    static Expected<QMap<QString, VoiceEmbedding>, JsonError> decodeFile(const QByteArray& bytes);

    bool operator==(const VoiceEmbedding&) const = default;
};

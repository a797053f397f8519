/*
 * Copies an engine result into one stream's record, keeping the order of the turns and converting
 * speaker names and embeddings to Qt types.
 */
#include "refinement/DiarizationResult.h"

DiarizationResult DiarizationResult::from(StreamType stream, const diarizer::DiarizationResult& result)
{
    DiarizationResult record;
    record.stream = stream;
    record.segments = result.segments;
    if (result.speakerDatabase) {
        for (const auto& [speaker, embedding] : *result.speakerDatabase) {
            record.speakerDatabase.insert(
                QString::fromStdString(speaker), QList<float>(embedding.begin(), embedding.end()));
        }
    }
    return record;
}

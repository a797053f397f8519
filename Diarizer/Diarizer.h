#pragma once

// The on-device speaker diarization engine, in one include.
//
// What the rest of the system calls:
// - Model preloading: loadStreamingDiarizerModels() for the streaming mode, loadDiarizerModels() for the
//   windowed mode and for every embedding; both parse and validate the parameters built into the engine (or a
//   model file) and fail with DiarizerError::Kind::InvalidModel. Nothing is downloaded.
// - Streaming live diarization: StreamingDiarizer(StreamingModelConfig{}, post-processing settings), then
//   initialize(models); process(samples) per buffer answers a ChunkResult (frame count, index of the first
//   frame, four probabilities per 0.08 s frame) only when a chunk is complete; release() at the end.
// - Windowed live diarization and embedding extraction: WindowedDiarizer(config), initialize(models);
//   speakerManager().setSpeakerThreshold(1 - kCalibratedSimilarityThreshold), setPermanentSpeakerThreshold(1 -
//   the voice match threshold) and initializeKnownSpeakers(..., Skip, true) for the enrolled voices; diarize(samples,
//   16000, startTime) answers segments on the stream's timeline and a speaker database;
//   speakerManager().knownSpeakers(); release().
// - Post-recording refinement: OfflineDiarizer, prepareModels(), process(wavFile) per stream file.
// - Voice enrolment and matching: embeddings are kEmbeddingLength floats of unit length (Embedding.h), taken
//   from a result's speaker database; cosineSimilarity() of two of them is calibrated around 0.65. Only
//   embeddings of one version compare: DiarizerModels::embeddingVersion() of the models that made them, and
//   builtinEmbeddingVersion() for the parameters built into the engine.
//
// Thread rules, for every diarizer: one instance is used by one thread at a time and may move between threads
// between calls; instances share nothing but the immutable models, which any number of threads may hold; the
// free functions (model loading, embedding helpers) may be called from any thread at any time. No call blocks
// on anything but its own computation, and none starts a thread.

#include "DiarizerTypes.h"
#include "Embedding.h"
#include "OfflineDiarizer.h"
#include "SpeakerManager.h"
#include "StreamingDiarizer.h"
#include "WindowedDiarizer.h"

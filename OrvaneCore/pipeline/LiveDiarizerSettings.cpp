/*
 * Builds both diarizer configurations from fixed values, afresh on each call, so a caller that
 * changes its copy affects no other.
 */
#include "pipeline/LiveDiarizerSettings.h"

diarizer::StreamingPostProcessing liveStreamingPostProcessing()
{
    diarizer::StreamingPostProcessing post;
    post.onsetThreshold = 0.5f;
    post.offsetThreshold = 0.5f;
    post.onsetPadFrames = 0;
    post.offsetPadFrames = 0;
    post.minFramesOn = 0;
    post.minFramesOff = 0;
    // Emptied explicitly, so no limit applies whatever the struct's own default is.
    post.maxStoredFrames.reset();
    post.numSpeakers = diarizer::kStreamingSlots;
    post.frameDurationSeconds = 0.08f;
    return post;
}

diarizer::WindowedDiarizerConfig liveWindowedDiarizerConfig()
{
    diarizer::WindowedDiarizerConfig config;
    config.clusteringThreshold = 0.7f;
    config.minSpeechDuration = 1.0f;
    config.minEmbeddingUpdateDuration = 2.0f;
    config.minSilenceGap = 0.5f;
    config.numClusters = -1;
    config.minActiveFrames = 10;
    config.debugMode = true;
    config.chunkDuration = 10.0f;
    // Without overlap, chunks meet end to end: 0 to 10 s, then 10 to 20 s.
    config.chunkOverlap = 0.0f;
    return config;
}

#pragma once

#include "Diarizer.h"

// The settings every live diarizer is made with, whether the model preloader prepares it ahead of a recording or
// a diarization manager makes it itself: a prepared diarizer must behave exactly like a fresh one.

/// The streaming diarizer's post-processing: 0.5 onset and offset, no padding or minimum runs, no frame limit,
/// four speakers, 0.08 s frames.
diarizer::StreamingPostProcessing liveStreamingPostProcessing();

/// The windowed diarizer's configuration: clustering threshold 0.7, 1 s minimum speech, 2 s for an embedding
/// update, 0.5 s silence gap, speakers found automatically, 10 active frames, 10 s chunks without overlap.
diarizer::WindowedDiarizerConfig liveWindowedDiarizerConfig();

#pragma once

#include "transcript/StreamType.h"

class DiarizationEmbeddingSource;

// Where a realtime pipeline registers its stream's diarization manager while it activates, so the merge engine
// can ask it for voice embeddings. The merge engine implements it; tests of the pipeline give a fake.
//
// Thread rule: GUI thread only.
class DiarizationRegistration
{
public:
    virtual ~DiarizationRegistration() = default;

    /// Stores `manager` as the diarization manager of `stream`; a later call for the same stream replaces the
    /// earlier one. The caller keeps ownership; the registration is forgotten at the next recording's reset, or
    /// as soon as the manager is destroyed.
    virtual void registerDiarizationManager(DiarizationEmbeddingSource& manager, StreamType stream) = 0;
};

#pragma once

#include "diarization/DiarizationRegistration.h"

// A registration of the live diarization managers that keeps none of them.
class NoRegistration final : public DiarizationRegistration
{
public:
    void registerDiarizationManager(DiarizationEmbeddingSource&, StreamType) override { }
};

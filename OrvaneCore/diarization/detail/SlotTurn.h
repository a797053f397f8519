#pragma once

#include "transcript/TaggedSegment.h"

namespace diarization::detail
{

// One turn of the streaming mode: the slot (0 to 3) that spoke, kept beside the turn labelled after it.
struct SlotTurn
{
    int slot = 0;
    TaggedSegment turn;
};

} // namespace diarization::detail

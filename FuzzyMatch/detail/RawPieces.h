#pragma once

// The pieces test of TextBitsets, run straight on the raw bytes of an ASCII candidate before it is lowered:
// ranking rejects most candidates of a rare query here, for a fraction of the cost of lowering, building
// bitsets and bounding scores.

#include "TextPreparation.h"

#include <cstdint>

namespace fuzzymatch::detail
{

/// True only when no stretch of the text lowercaseUTF8 makes of `asciiText` (bytes below 0x80 only, which the
/// caller has checked) is within `maxDistance` edits of the lowered `query`: for some cut of the query into
/// maxDistance + 1 pieces around single skipped bytes (the cuts of TextBitsets::mayHoldStretchWithin), no piece
/// occurs. False whenever the query does not suit the test (non-ASCII bytes, a zero byte, an apostrophe, too
/// short to cut, pieces too long). Each thread keeps the cuts of the last query and budget it saw.
bool piecesRuleOutASCII(ByteSpan query, int64_t maxDistance, ByteSpan asciiText);

} // namespace fuzzymatch::detail

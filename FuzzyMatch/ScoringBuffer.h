#pragma once

// Caller-owned scratch space of scoring. A buffer is a plain value with no locking: one thread uses it at a time,
// and two threads that score at once need two buffers. Arrays only grow while scoring; every 1000 recorded uses
// the buffer gives back arrays that grew far beyond recent need.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fuzzymatch
{

struct CandidateStorage
{
    std::vector<uint8_t> bytes; ///< lowercased candidate; only the prefix the last lowering wrote is meaningful
    std::vector<int32_t> bonus; ///< per-byte Smith-Waterman bonus, same length as bytes

    explicit CandidateStorage(int64_t maxLength = 0);
    /// Replaces both arrays by n zeros when they hold fewer than n entries.
    void ensureCapacity(int64_t n);
};

struct EditDistanceState
{
    std::vector<int64_t> row;
    std::vector<int64_t> prevRow;
    std::vector<int64_t> prevPrevRow;

    explicit EditDistanceState(int64_t maxQueryLength = 0);
    /// Replaces the three rows by n + 1 zeros when row holds n entries or fewer.
    void ensureCapacity(int64_t n);
    /// (row, prevRow, prevPrevRow) become (prevPrevRow, row, prevRow), without allocation.
    void rotateRows();
};

struct AlignmentState
{
    std::vector<uint8_t> traceback; ///< cell (i, j) at i * tracebackWidth + j
    int64_t tracebackWidth = 0;
    int64_t maxTracebackCandidateLen = 0;
    /// The two score matrices when they are too large for the stack; grows only, so ranking reuses it.
    std::vector<double> heapCells;

    AlignmentState(int64_t maxQueryLength = 0, int64_t maxCandidateLength = 0);
    /// Sizes the traceback for candidates of at most 512 bytes (longer ones never use it).
    void ensureCapacity(int64_t queryLength, int64_t candidateLength);
};

struct SmithWatermanState
{
    std::vector<int32_t> buffer; ///< three rows of queryCapacity entries
    int64_t queryCapacity = 0;

    explicit SmithWatermanState(int64_t maxQueryLength = 0);
    void ensureCapacity(int64_t n);
};

struct ScoringBuffer
{
    CandidateStorage candidateStorage;
    EditDistanceState editDistanceState;
    std::vector<int64_t> matchPositions;
    AlignmentState alignmentState;
    std::vector<uint8_t> wordInitials;
    SmithWatermanState smithWatermanState;
    int64_t highWaterCandidateLength = 0;
    int64_t highWaterQueryLength = 0;
    int64_t callsSinceLastCheck = 0;
    int64_t shrinkCheckInterval = 1000;

    ScoringBuffer(int64_t initialQueryCapacity, int64_t initialCandidateCapacity);

    /// Grows the edit-distance rows, candidate storage, match positions and traceback for one scoring call.
    void ensureCapacity(int64_t queryLength, int64_t candidateLength);
    /// Raises the high-water lengths, counts the use, and runs the shrink check every shrinkCheckInterval uses.
    void recordUsage(int64_t queryLength, int64_t candidateLength)
    {
        highWaterCandidateLength = std::max(highWaterCandidateLength, candidateLength);
        highWaterQueryLength = std::max(highWaterQueryLength, queryLength);
        ++callsSinceLastCheck;
        if (callsSinceLastCheck >= shrinkCheckInterval)
            shrinkIfNeeded();
    }
    /// Replaces arrays that exceed four times the window's need by ones of twice the need (with floors).
    void shrinkIfNeeded();
};

} // namespace fuzzymatch

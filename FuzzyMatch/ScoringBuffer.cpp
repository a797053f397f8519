/*
 * Manages the reusable working memory of the scoring algorithms, so that scoring many candidates
 * does not allocate each time. The ensureCapacity methods grow the arrays before a scoring run,
 * and shrinkIfNeeded later replaces those far larger than recent use. Growing and shrinking both
 * reset the affected arrays to zero instead of keeping their contents, so neither may happen while
 * a run still needs its data. Sizes are checked for negative values and overflow before they reach
 * a container.
 */
#include "ScoringBuffer.h"

#include "detail/Check.h"

#include <algorithm>
#include <utility>

namespace fuzzymatch
{

namespace
{
constexpr int64_t kMaxTracebackCandidateLength = 512;
constexpr int64_t kCandidateFloor = 128;
constexpr int64_t kQueryFloor = 64;
constexpr size_t kInitialWordInitials = 32;
constexpr size_t kMaxKeptWordInitials = 128;

size_t checkedSize(int64_t n)
{
    FUZZY_CHECK(n >= 0);
    return static_cast<size_t>(n);
}

// Rejects negative factors and overflow while still in signed arithmetic; a conversion to size_t
// first would turn a negative length into a huge one.
size_t checkedProduct(int64_t a, int64_t b)
{
    FUZZY_CHECK(a >= 0 && b >= 0);
    int64_t product = 0;
    FUZZY_CHECK(!__builtin_mul_overflow(a, b, &product));
    return static_cast<size_t>(product);
}
} // namespace

CandidateStorage::CandidateStorage(int64_t maxLength)
    : bytes(checkedSize(maxLength), 0)
    , bonus(checkedSize(maxLength), 0)
{ }

void CandidateStorage::ensureCapacity(int64_t n)
{
    // Both arrays always get the same length, so testing one covers the other.
    if (static_cast<int64_t>(bytes.size()) < n) {
        bytes.assign(checkedSize(n), 0);
        bonus.assign(checkedSize(n), 0);
    }
}

// Each row holds one entry more than the query length, for indices 0 to n. The other rows take
// their size from row, so row must be declared before them.
EditDistanceState::EditDistanceState(int64_t maxQueryLength)
    : row(checkedSize(maxQueryLength) + 1, 0)
    , prevRow(row.size(), 0)
    , prevPrevRow(row.size(), 0)
{ }

void EditDistanceState::ensureCapacity(int64_t n)
{
    // Equality must grow too, as n + 1 entries are needed: 65 entries serve a query of 64 but not
    // one of 65.
    if (static_cast<int64_t>(row.size()) <= n) {
        const size_t size = checkedSize(n) + 1;
        row.assign(size, 0);
        prevRow.assign(size, 0);
        prevPrevRow.assign(size, 0);
    }
}

// Moves the current row to prevRow and the previous one to prevPrevRow by swapping buffers,
// without copying. The new row is the oldest one with its stale values, so the caller has to
// overwrite what it reads.
void EditDistanceState::rotateRows()
{
    std::swap(row, prevRow); // (prevRow, row, prevPrevRow)
    std::swap(row, prevPrevRow); // (prevPrevRow, row, prevRow)
}

AlignmentState::AlignmentState(int64_t maxQueryLength, int64_t maxCandidateLength)
    : traceback(checkedProduct(maxQueryLength, maxCandidateLength), 0)
    , tracebackWidth(maxQueryLength)
    , maxTracebackCandidateLen(maxCandidateLength)
{ }

void AlignmentState::ensureCapacity(int64_t queryLength, int64_t candidateLength)
{
    // Longer candidates get no traceback space and the old table stays, so a caller must check the
    // length before using it.
    if (candidateLength > kMaxTracebackCandidateLength)
        return;
    const size_t size = checkedProduct(candidateLength, queryLength);
    // The width must match exactly, not just suffice, so a new query length resets the table even
    // when it is large enough.
    if (traceback.size() >= size && tracebackWidth == queryLength)
        return;
    traceback.assign(size, 0);
    tracebackWidth = queryLength;
    maxTracebackCandidateLen = candidateLength;
}

SmithWatermanState::SmithWatermanState(int64_t maxQueryLength)
    : buffer(checkedProduct(maxQueryLength, 3), 0)
    , queryCapacity(maxQueryLength)
{ }

void SmithWatermanState::ensureCapacity(int64_t n)
{
    if (queryCapacity < n) {
        buffer.assign(checkedProduct(n, 3), 0);
        queryCapacity = n;
    }
}

ScoringBuffer::ScoringBuffer(int64_t initialQueryCapacity, int64_t initialCandidateCapacity)
    : candidateStorage(initialCandidateCapacity)
    , editDistanceState(initialQueryCapacity)
    , matchPositions(checkedSize(initialQueryCapacity), 0)
    , alignmentState(initialQueryCapacity, initialCandidateCapacity)
    , wordInitials(kInitialWordInitials, 0)
    , smithWatermanState(initialQueryCapacity)
{ }

// Does not cover the Smith-Waterman state, which has an ensureCapacity of its own.
void ScoringBuffer::ensureCapacity(int64_t queryLength, int64_t candidateLength)
{
    editDistanceState.ensureCapacity(queryLength);
    candidateStorage.ensureCapacity(candidateLength);
    if (static_cast<int64_t>(matchPositions.size()) < queryLength)
        matchPositions.assign(checkedSize(queryLength), 0);
    alignmentState.ensureCapacity(queryLength, candidateLength);
}

// Compares each array with the largest lengths recorded since the last call. With a candidate mark
// of 100, storage above 400 is replaced by one of 200, which leaves room for moderate growth.
void ScoringBuffer::shrinkIfNeeded()
{
    const int64_t c = highWaterCandidateLength;
    const int64_t q = highWaterQueryLength;
    const int64_t targetC = std::max(2 * c, kCandidateFloor);
    const int64_t targetQ = std::max(2 * q, kQueryFloor);

    if (static_cast<int64_t>(candidateStorage.bytes.size()) > 4 * c)
        candidateStorage = CandidateStorage(targetC);
    // The extra 4 allows for the additional row entry: the limit is 4 * (q + 1).
    if (static_cast<int64_t>(editDistanceState.row.size()) > 4 * q + 4) {
        editDistanceState = EditDistanceState(targetQ);
    }
    // Fresh arrays, not assign(): assign would keep the large allocation.
    if (static_cast<int64_t>(matchPositions.size()) > 4 * q)
        matchPositions = std::vector<int64_t>(checkedSize(targetQ), 0);
    int64_t need = 0;
    FUZZY_CHECK(!__builtin_mul_overflow(4 * c, q, &need));
    if (static_cast<int64_t>(alignmentState.traceback.size()) > need)
        alignmentState = AlignmentState(targetQ, targetC);
    // No mark is kept for this array, so a fixed limit decides.
    if (wordInitials.size() > kMaxKeptWordInitials)
        wordInitials = std::vector<uint8_t>(kInitialWordInitials, 0);
    if (smithWatermanState.queryCapacity > 4 * q)
        smithWatermanState = SmithWatermanState(targetQ);

    // Clearing the marks lets the next decision rest on new use alone; otherwise one huge
    // candidate would prevent shrinking for good.
    highWaterCandidateLength = 0;
    highWaterQueryLength = 0;
    callsSinceLastCheck = 0;
}

} // namespace fuzzymatch

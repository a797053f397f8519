/*
 * Compares and scales voice vectors in single precision, with guards that keep near-zero lengths
 * from being divided by.
 */
#include "Embedding.h"

#include <cmath>

namespace diarizer
{

float cosineSimilarity(std::span<const float> a, std::span<const float> b)
{
    if (a.size() != b.size())
        return 0.0f;
    float dot = 0.0f;
    float na = 0.0f;
    float nb = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const float d = std::sqrt(na * nb);
    // Written as a negation so that a NaN root also lands here, since every comparison with NaN is
    // false.
    if (!(d > 1e-6f))
        return 0.0f;
    const float similarity = dot / d;
    return std::isfinite(similarity) ? similarity : 0.0f;
}

std::vector<float> l2Normalized(std::span<const float> v)
{
    float sum = 0.0f;
    for (float x : v)
        sum += x * x;
    const float norm = std::sqrt(sum);
    std::vector<float> out(v.begin(), v.end());
    // A vector this short has no reliable direction, and dividing by zero would fill it with NaN.
    if (norm > 1e-6f) {
        for (float& x : out)
            x /= norm;
    }
    return out;
}

} // namespace diarizer

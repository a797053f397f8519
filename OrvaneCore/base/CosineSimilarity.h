#pragma once

#include <span>

#include <QList>

#include "Embedding.h"

/// The cosine similarity of two embeddings by the engine's kernel (diarizer::cosineSimilarity), so that every
/// part of the program compares voices by the same rule: 0 when the lengths differ, either vector is empty or
/// (near) zero, or the result is not a finite number.
inline float cosineSimilarity(const QList<float>& a, const QList<float>& b)
{
    return diarizer::cosineSimilarity(std::span<const float>(a.constData(), std::size_t(a.size())),
        std::span<const float>(b.constData(), std::size_t(b.size())));
}

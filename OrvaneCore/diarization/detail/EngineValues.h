#pragma once

#include <vector>

#include <QList>
#include <QString>

#include "Diarizer.h"

// Conversions between the diarization engine's plain values and the Qt ones the workers hand on.
namespace diarization::detail
{

inline QList<float> toQList(const std::vector<float>& values)
{
    return QList<float>(values.begin(), values.end());
}

inline QString errorText(const diarizer::DiarizerError& error)
{
    return QString::fromStdString(error.description());
}

// Models handed over without their parameters would leave a diarizer that never reports anything.
inline diarizer::DiarizerError modelsNotLoaded()
{
    return { diarizer::DiarizerError::Kind::ModelsNotLoaded, "The diarization models are not loaded." };
}

} // namespace diarization::detail

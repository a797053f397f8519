#pragma once

#include <pulse/error.h>

#include <QLoggingCategory>

#include "Expected.h"
#include "audio/AudioInputStreamer.h"

namespace audio::detail
{

// A capture or stream-list call that the sound server refused or never answered.
inline Unexpected<AudioInputStreamerError> failure(AudioInputStreamerError::Kind kind, int status = 0)
{
    return makeUnexpected(AudioInputStreamerError { kind, status });
}

inline void logServerError(const QLoggingCategory& category, const char* what, int error)
{
    qCWarning(
        category, "%s: the sound server did not answer: PulseAudio error %d (%s)", what, error, pa_strerror(error));
}

} // namespace audio::detail

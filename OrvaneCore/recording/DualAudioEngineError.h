#pragma once

#include <optional>

#include <QString>

#include "Diarizer.h"
#include "audio/AudioInputStreamer.h"
#include "base/FileOps.h"

// Why a recording's audio could not be started: the engine's own cases, or the error of the step that failed
// (a live pipeline, a recorder's file, the microphone), carried unchanged.
struct DualAudioEngineError
{
    enum class Kind { ScreenCaptureSetupFailed, NoMicrophoneAvailable, Pipeline, File, Microphone };

    Kind kind = Kind::NoMicrophoneAvailable;
    QString detail; // ScreenCaptureSetupFailed only
    std::optional<diarizer::DiarizerError> pipelineError;
    std::optional<FileError> fileError;
    std::optional<AudioInputStreamerError> microphoneError;

    static DualAudioEngineError screenCaptureSetupFailed(QString detail);
    static DualAudioEngineError noMicrophoneAvailable();
    static DualAudioEngineError pipeline(diarizer::DiarizerError error);
    static DualAudioEngineError file(FileError error);
    static DualAudioEngineError microphone(AudioInputStreamerError error);

    /// The text shown to the user.
    QString description() const;
};

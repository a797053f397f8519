/*
 * Builds an error for each way the engine's start can fail and turns it into text. Each factory
 * sets `kind` and fills at most the one field that kind uses; description() switches on `kind` and
 * reads that field alone, so the two must stay in step.
 */
#include "recording/DualAudioEngineError.h"

DualAudioEngineError DualAudioEngineError::screenCaptureSetupFailed(QString detail)
{
    DualAudioEngineError error;
    error.kind = Kind::ScreenCaptureSetupFailed;
    error.detail = std::move(detail);
    return error;
}

DualAudioEngineError DualAudioEngineError::noMicrophoneAvailable()
{
    // Relies on the struct's default `kind`, which is NoMicrophoneAvailable; another default there
    // would change this error.
    return {};
}

DualAudioEngineError DualAudioEngineError::pipeline(diarizer::DiarizerError failure)
{
    DualAudioEngineError error;
    error.kind = Kind::Pipeline;
    error.pipelineError = std::move(failure);
    return error;
}

DualAudioEngineError DualAudioEngineError::file(FileError failure)
{
    DualAudioEngineError error;
    error.kind = Kind::File;
    error.fileError = std::move(failure);
    return error;
}

DualAudioEngineError DualAudioEngineError::microphone(AudioInputStreamerError failure)
{
    DualAudioEngineError error;
    error.kind = Kind::Microphone;
    error.microphoneError = failure;
    return error;
}

QString DualAudioEngineError::description() const
{
    switch (kind) {
    case Kind::ScreenCaptureSetupFailed:
        return QStringLiteral("Failed to set up screen capture: ") + detail;
    case Kind::NoMicrophoneAvailable:
        return QStringLiteral(
            "No microphone available. Check that the sound server is running and has an input device.");
    case Kind::Pipeline:
        // The fields are public, so a kind may come without its error: that gives empty text
        // instead of reading an empty optional.
        return pipelineError ? QString::fromStdString(pipelineError->description()) : QString();
    case Kind::File:
        return fileError ? fileError->message : QString();
    case Kind::Microphone:
        return microphoneError ? microphoneError->description() : QString();
    }
    return {};
}

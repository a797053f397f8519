#pragma once

#include <optional>

#include <QSettings>

#include "base/SettingsKeys.h"
#include "composition/EngineServices.h"
#include "diarization/DiarizationMode.h"
#include "recording/MeetingRecorderController.h"
#include "recording/RecordingRecovery.h"

class LogStore;

// The diarization mode, the input device and the embedding match threshold the user chose, as stored now.
inline MeetingRecorderController::RecordingChoices storedRecordingChoices()
{
    const QSettings settings;
    const QString microphone = SettingsKeys::kSelectedInputDevice.read(settings);
    return { .mode = diarizationModeFromSettings(settings),
        .microphone = microphone.isEmpty() ? std::nullopt : std::optional<QString>(microphone),
        .embeddingMatchThreshold = float(SettingsKeys::kEmbeddingMatchThreshold.read(settings)) };
}

// The recording controller of the main window, on the capture engine; it refines each saved meeting with the
// engine's recogniser and the offline diarizer. What a recording or a refinement cut short left behind is made
// whole as soon as the controller exists, before any recording can start.
//
// Thread rule: made and destroyed on the GUI thread; the engine's services and the log outlive it.
struct RecordingServices
{
    RecordingServices(EngineServices& engine, LogStore& log)
        : recorder(MeetingRecorderController::Services {
            .engine = engine.audioEngine,
            .mergeEngine = engine.mergeEngine,
            .meetings = engine.meetings,
            .permissions = engine.permissions,
            .meetingApps = engine.meetingApps,
            .refinement = engine.refinement,
            .log = log,
            .clock = engine.clock,
            .refiner = PostRecordingRefiner::Services { engine.recognizer },
            .preloader = &engine.preloader,
            .choices = storedRecordingChoices,
        })
        , recovery(RecordingRecovery::runAtLaunch(engine.meetings, recorder))
    { }
    RecordingServices(const RecordingServices&) = delete;
    RecordingServices& operator=(const RecordingServices&) = delete;

    MeetingRecorderController recorder;
    const MeetingRecorderController::Installer installedRecorder { recorder };
    /// The recordings a crash or a kill left unsaved, saved as meetings at this launch, and what could not be.
    const RecordingRecovery::LaunchReport recovery;
};

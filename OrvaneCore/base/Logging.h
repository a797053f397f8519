#pragma once

#include <QLoggingCategory>

// One logging category per component, named "orvane.<Category>". Messages of the components that write to the
// in-app log ("App", "Audio", "Recording", "VoiceEnrollment") also reach it through the message handler (see
// installLogMessageHandler); every other category, also "VoiceID", "Pipeline", "Diarization" and "Meeting", goes
// to the system log only.

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcRecording)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceEnrollment)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceID)
Q_DECLARE_LOGGING_CATEGORY(lcPipeline)
Q_DECLARE_LOGGING_CATEGORY(lcDiarization)
Q_DECLARE_LOGGING_CATEGORY(lcMeeting)
Q_DECLARE_LOGGING_CATEGORY(lcTranscription)
Q_DECLARE_LOGGING_CATEGORY(lcMergeEngine)
Q_DECLARE_LOGGING_CATEGORY(lcWAVRecorder)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingStore)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingIngest)
Q_DECLARE_LOGGING_CATEGORY(lcModelPreloader)
Q_DECLARE_LOGGING_CATEGORY(lcAppUpdater)
Q_DECLARE_LOGGING_CATEGORY(lcDocuments)
Q_DECLARE_LOGGING_CATEGORY(lcChat)
// Lines that quote the user's own text; debug level, off unless enabled with QT_LOGGING_RULES.
Q_DECLARE_LOGGING_CATEGORY(lcChatContent)
Q_DECLARE_LOGGING_CATEGORY(lcSearch)
Q_DECLARE_LOGGING_CATEGORY(lcRefiner)
Q_DECLARE_LOGGING_CATEGORY(lcVoiceCommand)
Q_DECLARE_LOGGING_CATEGORY(lcPermissions)
Q_DECLARE_LOGGING_CATEGORY(lcAudioInputStreamer)
Q_DECLARE_LOGGING_CATEGORY(lcMeetingAppDetector)
// The recording controller's own diagnostics; its in-app entries go to LogStore's "Recording" category directly.
Q_DECLARE_LOGGING_CATEGORY(lcMeetingRecorder)

/// Installs the process's message handler: every message still goes to the handler that was installed before
/// (standard error or the journal), and messages of "App", "Audio", "Recording" and "VoiceEnrollment" are added to
/// LogStore::shared() while one is installed.
/// Call once, early in main(), after installing the shared log.
void installLogMessageHandler();

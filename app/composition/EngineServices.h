#pragma once

#include "PocketSphinxRecognizer.h"
#include "PulseAudioInputStreamer.h"
#include "PulsePermissionProbes.h"
#include "PulsePlaybackStreamSource.h"
#include "X11AccessibilityProbe.h"
#include "audio/MeetingAppDetector.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "composition/StoredSettings.h"
#include "live/MergeEngine.h"
#include "live/ModelPreloader.h"
#include "live/TimelineManager.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "notes/NoteFileSession.h"
#include "recording/DualAudioEngine.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"
#include "search/SearchEngine.h"
#include "shell/ServiceThread.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "voiceid/VoiceID.h"

// The program's engine: the notifications, the meeting and document stores, search, the live speech engine with
// the voice identities, and the audio capture, each installed for X::shared() where it has one. Members are made
// in the order written, each after what it uses, and go in reverse order.
//
// Thread rule: made and destroyed on the GUI thread, after the application object and before the windows.
struct EngineServices
{
    explicit EngineServices(Clock& systemClock)
        : clock(systemClock)
    {
        // Before any recording or enrolment can start: nothing matches a voice while the services are made.
        voices.setStoredThreshold(storedReader(SettingsKeys::kVoiceSimilarityThreshold));
    }
    EngineServices(const EngineServices&) = delete;
    EngineServices& operator=(const EngineServices&) = delete;

    Clock& clock;
    AppNotifications notifications;
    const AppNotifications::Installer installedNotifications { notifications };

    // Meeting and document store.
    DataFolder dataFolder;
    DocumentManager documents { dataFolder };
    const DocumentManager::Installer installedDocuments { documents };
    MeetingStore meetings { clock, dataFolder };
    const MeetingStore::Installer installedMeetings { meetings };
    AppState appState { documents, clock };
    const AppState::Installer installedAppState { appState };

    // Search.
    SearchEngine search { documents, meetings, clock };
    const SearchEngine::Installer installedSearch { search };
    // A note written by the app is found by the next search.
    const QMetaObject::Connection searchSeesNoteWrites
        = QObject::connect(&appState.noteFile(), &NoteFileSession::written, &search, &SearchEngine::filesWritten);
    InDocumentSearch inDocumentSearch;
    const InDocumentSearch::Installer installedInDocumentSearch { inDocumentSearch };

    // Live speech engine and voice identity.
    const PocketSphinxRecognizer recognizer;
    // A cycle left open: the preloader matches voices through this store, so it is made after it, and the store
    // gets no preloader (null). Its prepare() then loads its own diarization models rather than the preloader's.
    VoiceID voices { clock, nullptr };
    const VoiceID::Installer installedVoices { voices };
    MergeEngine mergeEngine { clock, voices };
    const MergeEngine::Installer installedMergeEngine { mergeEngine };
    ModelPreloader preloader { ModelPreloader::Services {
        recognizer, mergeEngine, mergeEngine, voices, storedDiarizationMode } };
    const ModelPreloader::Installer installedPreloader { preloader };
    RefinementProgress refinement;
    const RefinementProgress::Installer installedRefinement { refinement };
    TimelineManager timeline { clock };
    const TimelineManager::Installer installedTimeline { timeline };

    // Audio capture: the microphone and the applications' playback streams on capture threads of their own.
    ServiceThread<PulseAudioInputStreamer> microphone { QStringLiteral("app.orvane.Orvane.mic") };
    ServiceThread<PulsePlaybackStreamSource> playback { QStringLiteral("app.orvane.Orvane.playback") };
    MeetingAppDetector meetingApps { ProcessLister::system(), *playback, clock };
    const MeetingAppDetector::Installer installedMeetingApps { meetingApps };
    PermissionManager permissions { PermissionProbes { &PulsePermissionProbes::microphone,
                                        &PulsePermissionProbes::screenRecording,
                                        &X11AccessibilityProbe::accessibility },
        clock };
    const PermissionManager::Installer installedPermissions { permissions };
    DualAudioEngine audioEngine { *microphone, *playback, meetingApps, timeline, &preloader,
        RealtimePipeline::Services { recognizer, mergeEngine, mergeEngine, voices, &preloader }, clock };
};

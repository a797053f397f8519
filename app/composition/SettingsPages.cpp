/*
 * Supplies the settings window's three pages as factories and the function that opens the voice
 * enrolment sheet. Nothing is built up front: a page's widgets come into being when its factory is
 * called with a parent, and the enrolment recorder when the sheet asks for it. The voice page ties
 * the two together, as it receives the opener and also follows the model preloader's state.
 */
#include "composition/SettingsPages.h"

#include "PulseAudioInputStreamer.h"
#include "base/SettingsKeys.h"
#include "composition/StoredSettings.h"
#include "live/ModelPreloader.h"
#include "settings/AISettingsTab.h"
#include "settings/GeneralSettingsTab.h"
#include "settings/VoiceSettingsTab.h"
#include "voice/ManagerEnrollmentRecorder.h"
#include "voice/ShortcutRecorder.h"
#include "voice/VoiceEnrollmentSheet.h"
#include "voiceid/VoiceEnrollmentManager.h"
#include "voiceid/VoiceID.h"

std::function<void(QWidget* over, std::function<void()> onComplete)> voiceEnrollmentOpener(
    VoiceID& voices, Clock& clock)
{
    // The returned function refers to the voices and the clock and does not own them, so it must
    // not be called after either is gone.
    return [&voices, &clock](QWidget* over, std::function<void()> onComplete) {
        VoiceEnrollmentSheet::open(
            over,
            [&voices, &clock] {
                // Ownership nests: the sheet's recorder owns the enrolment manager, which is given
                // a way to make a microphone streamer, not a streamer. No streamer exists until
                // the manager calls that function.
                return std::make_unique<ManagerEnrollmentRecorder>(std::make_unique<VoiceEnrollmentManager>(
                    voices, [] { return std::make_unique<PulseAudioInputStreamer>(); },
                    storedReader(SettingsKeys::kSelectedInputDevice), clock));
            },
            std::move(onComplete));
    };
}

SettingsWindow::Pages makeSettingsPages(const SettingsPageServices& services)
{
    SettingsWindow::Pages pages;
    // The captures bind to the services themselves. Capturing the services struct by reference
    // would dangle, since ShellServices passes it as a temporary.
    pages.general = [&updater = services.updater, &dataFolder = services.dataFolder](QWidget* parent) -> QWidget* {
        return new GeneralSettingsTab(GeneralSettingsTab::Services { updater, dataFolder,
                                          [](QWidget* parent) -> QWidget* {
                                              return new ShortcutRecorder(QStringLiteral("voiceCommand"), parent);
                                          } },
            parent);
    };
    pages.ai = [&apiKeys = services.apiKeys, &clock = services.clock](
                   QWidget* parent) -> QWidget* { return new AISettingsTab(apiKeys, clock, parent); };
    pages.voice = [&voices = services.voices, &clock = services.clock, &preloader = services.preloader](
                      QWidget* parent) -> QWidget* {
        auto* tab
            = new VoiceSettingsTab(VoiceSettingsTab::Services {
                                       .voices = voices,
                                       .clock = clock,
                                       .listInputDevices =
                                           [] {
                                               // A streamer made just for this query and destroyed
                                               // on return, so listing the devices does not touch
                                               // the streamer that records.
                                               PulseAudioInputStreamer streamer;
                                               return streamer.listInputDevices();
                                           },
                                       .diarizationModeChanged = [&preloader] { preloader.preloadIfModeChanged(); },
                                       .openEnrollment = voiceEnrollmentOpener(voices, clock),
                                   },
                parent);
        // The state as it is now is set by hand, since models that were ready before the page was
        // opened send no further change. The tab is the connection's context, so the lambda is not
        // called once the tab has been destroyed.
        tab->setModelsReady(preloader.state().isReady());
        QObject::connect(&preloader, &ModelPreloader::stateChanged, tab,
            [tab](const ModelPreloader::State& state) { tab->setModelsReady(state.isReady()); });
        return tab;
    };
    return pages;
}

#pragma once

#include <functional>
#include <memory>

#include <QObject>

class AppState;
class ChatSessionManager;
class DataFolder;
class DocumentManager;
class GlobalShortcut;
class PermissionManager;
class SelectionReader;
class SpeechRecognizer;
class VoiceCommandCompletion;
class VoiceCommandManager;
class VoiceCommandOverlayWindow;
class VoiceCommandTranscriber;

// Push-to-talk as the program runs it: the "voiceCommand" shortcut (Ctrl+Shift+Space unless the user recorded
// another) drives one manager over its own transcriber, the completion reaches the open editor, the notes tree,
// the main window and the chat through the services it is given, and one overlay shows each press. Its
// recogniser loads at the first press, not at launch (see VoiceCommandManager::Services::prepareAhead).
//
// Thread rule: GUI thread only; made by the composition root, and destroyed before the services it is given.
class VoiceCommandDesktop : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kShortcutName = "voiceCommand";

    struct Services
    {
        const SpeechRecognizer& recognizer;
        DataFolder& dataFolder; // where a dictated note is written
        AppState& appState; // the open screen, and a dictated note opened
        DocumentManager& documents;
        ChatSessionManager& chatSessions; // a spoken question is sent there
        PermissionManager& permissions; // the microphone and accessibility statuses
        std::function<void()> raiseMainWindow;
    };

    explicit VoiceCommandDesktop(Services services, QObject* parent = nullptr);
    ~VoiceCommandDesktop() override;

    GlobalShortcut& shortcut() const { return *m_shortcut; }
    VoiceCommandManager& manager() const { return *m_manager; }
    VoiceCommandOverlayWindow& overlay() const { return *m_overlay; }

private:
    std::unique_ptr<VoiceCommandTranscriber> m_transcriber;
    std::unique_ptr<VoiceCommandCompletion> m_completion;
    std::unique_ptr<SelectionReader> m_selection;
    std::unique_ptr<VoiceCommandManager> m_manager;
    std::unique_ptr<VoiceCommandOverlayWindow> m_overlay;
    std::unique_ptr<GlobalShortcut> m_shortcut;
};

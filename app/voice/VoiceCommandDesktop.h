#pragma once

#include <functional>
#include <memory>

#include <QObject>

class DataFolder;
class GlobalShortcut;
class SelectionReader;
class SpeechRecognizer;
class VoiceCommandCompletion;
class VoiceCommandManager;
class VoiceCommandOverlayWindow;
class VoiceCommandTranscriber;

// Push-to-talk as the program runs it: the "voiceCommand" shortcut (Ctrl+Shift+Space unless the user recorded
// another) drives one manager over its own transcriber, the completion reaches the open editor, the notes tree,
// the main window and the chat through the installed shared services, and one overlay shows each press. Its
// recogniser loads at the first press, not at launch (see VoiceCommandManager::Services::prepareAhead).
//
// Thread rule: GUI thread only; made by the composition root once the shared services are installed and
// destroyed before they go.
class VoiceCommandDesktop : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kShortcutName = "voiceCommand";

    VoiceCommandDesktop(const SpeechRecognizer& recognizer, DataFolder& dataFolder,
        std::function<void()> raiseMainWindow, QObject* parent = nullptr);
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

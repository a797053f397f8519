/*
 * Assembles push-to-talk from its parts and ties it to the application. A key event goes from the
 * shortcut to the manager, which records through the transcriber, asks the lambdas here about
 * microphone, focus and selection, and hands the text to the completion; that one reaches the
 * editor, notes and chat through its own lambdas. Parts are built so that each finds what it
 * refers to already there, and are torn down in reverse.
 */
#include "voice/VoiceCommandDesktop.h"

#include <QApplication>
#include <QUuid>

#include "PulseAudioInputStreamer.h"
#include "agent/ChatSessionManager.h"
#include "audio/PermissionManager.h"
#include "base/DataFolder.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "notes/DocumentManager.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "voice/GlobalShortcut.h"
#include "voice/SelectionReader.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandOverlayWindow.h"
#include "voice/VoiceCommandTranscriber.h"

namespace
{

// The open note's page when the keyboard focus is inside it.
BlockNoteEditorCoordinator* focusedEditor(const AppState& appState)
{
    if (appState.activeScreen().kind != AppState::DetailScreen::Kind::Editor)
        return nullptr;
    BlockNoteEditorCoordinator* editor = BlockNoteEditorCoordinator::active();
    if (!editor || !editor->webView())
        return nullptr;
    const QWidget* view = editor->webView();
    // Focus may sit on a widget nested inside the page's view, so the parents are climbed until
    // the view or its focus proxy turns up. A null proxy cannot match, as `focus` is non-null
    // inside the loop.
    for (const QWidget* focus = QApplication::focusWidget(); focus; focus = focus->parentWidget()) {
        if (focus == view || focus == view->focusProxy())
            return editor;
    }
    return nullptr;
}

// Unlike focusedEditor() this does not ask for keyboard focus. The editor is looked up on every
// call, so the text goes to whichever one is active at that moment.
bool insertIntoEditor(const QString& text)
{
    BlockNoteEditorCoordinator* editor = BlockNoteEditorCoordinator::active();
    if (!editor || !editor->webView())
        return false;
    editor->insertTextAtCursor(text);
    return true;
}

} // namespace

VoiceCommandDesktop::VoiceCommandDesktop(Services services, QObject* parent)
    : QObject(parent)
{
    m_transcriber = std::make_unique<VoiceCommandTranscriber>(
        services.recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); });
    // `services` ends with this constructor, but the lambdas outlive it. Capturing these
    // references binds them to the objects themselves; capturing `services` by reference would
    // leave them dangling.
    DataFolder& dataFolder = services.dataFolder;
    AppState& appState = services.appState;
    DocumentManager& documents = services.documents;
    ChatSessionManager& chatSessions = services.chatSessions;
    PermissionManager& permissions = services.permissions;
    m_completion = std::make_unique<VoiceCommandCompletion>(VoiceCommandCompletion::Services {
        .insertText = &insertIntoEditor,
        .notesFolder = [&dataFolder] { return dataFolder.notesFolder(); },
        .refreshDocuments = [&documents] { documents.refresh(); },
        .openDocument = [&appState](const QString& path) { appState.openDocument(path); },
        .raiseWindow = std::move(services.raiseMainWindow),
        .showChatPanel = [] { postAppNotification(AppNotifications::showChatPanel); },
        .sendMessage = [&chatSessions](const QString& message) { chatSessions.sendMessageWhenReady(message); },
        .now = [] { return QDateTime::currentDateTime(); },
        .newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); },
    });
    // Made before the manager, whose otherSelection callback reaches it through `this`.
    m_selection = std::make_unique<SelectionReader>();
    m_manager = std::make_unique<VoiceCommandManager>(*m_transcriber, *m_completion,
        VoiceCommandManager::Services {
            .microphoneGranted
            = [&permissions] { return permissions.microphoneStatus() == PermissionManager::Status::granted; },
            .refreshMicrophone = [&permissions]() -> QFuture<bool> {
                // The probe's future carries no value, so the status is read again once it has
                // finished.
                return permissions.refreshMicrophoneStatus().then(
                    [&permissions] { return permissions.microphoneStatus() == PermissionManager::Status::granted; });
            },
            .isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
            .askEditorSelection =
                [&appState](QObject* context, std::function<void(const QString&)> answer) {
                    // Checked at each press. Returning false without calling `answer` makes the
                    // manager choose a voice note; after true it waits for the page's selection,
                    // for a limited time.
                    BlockNoteEditorCoordinator* editor = focusedEditor(appState);
                    if (!editor)
                        return false;
                    editor->selectedText(context, std::move(answer));
                    return true;
                },
            .otherSelection =
                [this, &permissions] {
                    return m_selection->otherApplicationSelection(
                        permissions.accessibilityStatus() == PermissionManager::Status::granted);
                },
            .insertText = &insertIntoEditor,
            // The meeting recorder's recognisers are loaded at launch; this one waits for the first press.
            .prepareAhead = false,
        });
    m_overlay = std::make_unique<VoiceCommandOverlayWindow>(*m_manager);
    m_shortcut = std::make_unique<GlobalShortcut>(
        QString::fromLatin1(kShortcutName), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    // Connected last, so the first key-down finds every part built.
    connect(m_shortcut.get(), &GlobalShortcut::keyDown, m_manager.get(), &VoiceCommandManager::activate);
    connect(m_shortcut.get(), &GlobalShortcut::keyUp, m_manager.get(), &VoiceCommandManager::deactivate);
}

VoiceCommandDesktop::~VoiceCommandDesktop()
{
    // The grab goes first, so no press reaches a manager that is going.
    m_shortcut.reset();
    // The overlay refers to the manager, and the manager to the three parts after it, so each user
    // goes before what it uses. A new part has to keep to that order.
    m_overlay.reset();
    m_manager.reset();
    m_selection.reset();
    m_completion.reset();
    m_transcriber.reset();
}

#include "voice/VoiceCommandDesktop.h"

#include <QApplication>
#include <QUuid>

#include "PulseAudioInputStreamer.h"
#include "agent/ChatSessionManager.h"
#include "audio/PermissionManager.h"
#include "base/DataFolder.h"
#include "editor/BlockNoteEditorCoordinator.h"
#include "notes/DocumentManager.h"
#include "shell/AppNotifications.h"
#include "shell/AppState.h"
#include "voice/GlobalShortcut.h"
#include "voice/SelectionReader.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandOverlayWindow.h"
#include "voice/VoiceCommandTranscriber.h"

namespace
{

// The open note's page when the keyboard focus is inside it.
BlockNoteEditorCoordinator* focusedEditor()
{
    if (!AppState::hasShared() || AppState::shared().activeScreen().kind != AppState::DetailScreen::Kind::Editor)
        return nullptr;
    BlockNoteEditorCoordinator* editor = BlockNoteEditorCoordinator::active();
    if (!editor || !editor->webView())
        return nullptr;
    const QWidget* view = editor->webView();
    for (const QWidget* focus = QApplication::focusWidget(); focus; focus = focus->parentWidget()) {
        if (focus == view || focus == view->focusProxy())
            return editor;
    }
    return nullptr;
}

bool insertIntoEditor(const QString& text)
{
    BlockNoteEditorCoordinator* editor = BlockNoteEditorCoordinator::active();
    if (!editor || !editor->webView())
        return false;
    editor->insertTextAtCursor(text);
    return true;
}

} // namespace

VoiceCommandDesktop::VoiceCommandDesktop(
    const SpeechRecognizer& recognizer, DataFolder& dataFolder, std::function<void()> raiseMainWindow, QObject* parent)
    : QObject(parent)
{
    m_transcriber = std::make_unique<VoiceCommandTranscriber>(
        recognizer, [] { return std::make_unique<PulseAudioInputStreamer>(); });
    m_completion = std::make_unique<VoiceCommandCompletion>(VoiceCommandCompletion::Services {
        .insertText = &insertIntoEditor,
        .notesFolder = [&dataFolder] { return dataFolder.notesFolder(); },
        .refreshDocuments =
            [] {
                if (DocumentManager::hasShared())
                    DocumentManager::shared().refresh();
            },
        .openDocument =
            [](const QString& path) {
                if (AppState::hasShared())
                    AppState::shared().openDocument(path);
            },
        .raiseWindow = std::move(raiseMainWindow),
        .showChatPanel = [] { postAppNotification(AppNotifications::showChatPanel); },
        .sendMessage =
            [](const QString& message) {
                if (ChatSessionManager::hasShared())
                    ChatSessionManager::shared().sendMessageWhenReady(message);
            },
        .now = [] { return QDateTime::currentDateTime(); },
        .newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); },
    });
    m_selection = std::make_unique<SelectionReader>();
    m_manager = std::make_unique<VoiceCommandManager>(*m_transcriber, *m_completion,
        VoiceCommandManager::Services {
            .microphoneGranted =
                [] {
                    return PermissionManager::hasShared()
                        && PermissionManager::shared().microphoneStatus() == PermissionManager::Status::granted;
                },
            .refreshMicrophone = []() -> QFuture<bool> {
                if (!PermissionManager::hasShared())
                    return QtFuture::makeReadyFuture(false);
                return PermissionManager::shared().refreshMicrophoneStatus().then([] {
                    return PermissionManager::hasShared()
                        && PermissionManager::shared().microphoneStatus() == PermissionManager::Status::granted;
                });
            },
            .isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
            .askEditorSelection =
                [](QObject* context, std::function<void(const QString&)> answer) {
                    BlockNoteEditorCoordinator* editor = focusedEditor();
                    if (!editor)
                        return false;
                    editor->selectedText(context, std::move(answer));
                    return true;
                },
            .otherSelection =
                [this] {
                    return m_selection->otherApplicationSelection(PermissionManager::hasShared()
                        && PermissionManager::shared().accessibilityStatus() == PermissionManager::Status::granted);
                },
            .insertText = &insertIntoEditor,
        });
    m_overlay = std::make_unique<VoiceCommandOverlayWindow>(*m_manager);
    m_shortcut = std::make_unique<GlobalShortcut>(
        QString::fromLatin1(kShortcutName), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    connect(m_shortcut.get(), &GlobalShortcut::keyDown, m_manager.get(), &VoiceCommandManager::activate);
    connect(m_shortcut.get(), &GlobalShortcut::keyUp, m_manager.get(), &VoiceCommandManager::deactivate);
}

VoiceCommandDesktop::~VoiceCommandDesktop()
{
    // The grab goes first, so no press reaches a manager that is going.
    m_shortcut.reset();
    m_overlay.reset();
    m_manager.reset();
    m_selection.reset();
    m_completion.reset();
    m_transcriber.reset();
}

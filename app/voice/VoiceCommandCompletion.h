#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "Expected.h"
#include "voice/VoiceCommandMode.h"

// What a push-to-talk press does once its text is known: dictation types the part not yet streamed into the open
// note, a voice note is written into the notes folder and opened, a request about selected text goes to the
// assistant's chat. Lengths and offsets count user-perceived characters (grapheme clusters).
//
// Thread rule: GUI thread only; everything runs synchronously there (the note is small).
class VoiceCommandCompletion
{
public:
    // The application around it, as plain calls so tests can stand in for the editor, the window and the chat.
    struct Services
    {
        /// Types text at the active editor's cursor; false when there is no active editor with a live page.
        std::function<bool(const QString&)> insertText;
        /// The data root's "Notes" folder.
        std::function<QString()> notesFolder;
        /// Lists the new note in the notes tree, then opens it.
        std::function<void()> refreshDocuments;
        std::function<void(const QString&)> openDocument;
        /// Raises and activates the main window (the window manager may refuse the activation).
        std::function<void()> raiseWindow;
        /// Posts "orvane.showChatPanel".
        std::function<void()> showChatPanel;
        /// ChatSessionManager::sendMessageWhenReady.
        std::function<void(const QString&)> sendMessage;
        std::function<QDateTime()> now;
        /// A new UUID, upper-case, 36 characters.
        std::function<QString()> newUuid;
    };

    explicit VoiceCommandCompletion(Services services);

    /// The step at key-up: `mode` is absent when the key came up before the mode was known.
    void finish(const std::optional<VoiceCommandMode>& mode, const QString& text, int lastInsertedLength);

    /// Writes a voice note with `text` and opens it; failures are only logged. The written path, or none.
    std::optional<QString> createVoiceNote(const QString& text);
    void sendToAIChat(const QString& command, const QString& selection);

    /// Not empty and holding a letter, mark or digit of any script.
    static bool isSubstantive(const QString& trimmed);
    /// What dictation types after `alreadyInserted` clusters were streamed: the rest, with a space put before it
    /// when something was streamed and the rest does not start with one.
    static QString dictationRest(const QString& trimmed, int alreadyInserted);
    static QString aiMessage(const QString& selection, const QString& command);
    /// The note file's bytes for a note titled `title` holding `text`.
    static Expected<QByteArray, QString> voiceNoteBytes(const QString& title, const QString& text, const QString& uuid);

private:
    Services m_services;
};

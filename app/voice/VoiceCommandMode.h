#pragma once

#include <QString>

// The purpose of one push-to-talk press: a request to the assistant about selected text, dictation into the open
// note, or a new voice note.
struct VoiceCommandMode
{
    enum class Kind { aiContext, dictation, voiceNote };
    Kind kind = Kind::voiceNote;
    QString selection; // aiContext only

    static VoiceCommandMode aiContext(QString selection) { return { Kind::aiContext, std::move(selection) }; }
    static VoiceCommandMode dictation() { return { Kind::dictation, {} }; }
    static VoiceCommandMode voiceNote() { return { Kind::voiceNote, {} }; }
    /// The overlay's label of the mode.
    QString label() const
    {
        switch (kind) {
        case Kind::aiContext:
            return QStringLiteral("AI command with selection");
        case Kind::dictation:
            return QStringLiteral("Dictating to note");
        case Kind::voiceNote:
            break;
        }
        return QStringLiteral("Voice note");
    }
    /// The overlay's symbol of the mode (a SymbolIcon name).
    QString symbol() const
    {
        switch (kind) {
        case Kind::aiContext:
            return QStringLiteral("sparkles");
        case Kind::dictation:
            return QStringLiteral("text.cursor");
        case Kind::voiceNote:
            break;
        }
        return QStringLiteral("mic.fill");
    }
    friend bool operator==(const VoiceCommandMode&, const VoiceCommandMode&) = default;
};

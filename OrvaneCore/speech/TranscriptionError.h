#pragma once

#include <QString>

// The failures of live speech recognition, shared with the voice-command transcriber. The first four cases carry
// fixed user-facing texts; `Recognizer` carries the recogniser's own message (a model that cannot be loaded, a
// file that cannot be read).
struct TranscriptionError
{
    enum class Kind { UnsupportedLocale, NoCompatibleFormat, NotPrepared, AssetsNotInstalled, Recognizer };

    Kind kind = Kind::Recognizer;
    QString message; // only for Kind::Recognizer

    static TranscriptionError unsupportedLocale() { return { Kind::UnsupportedLocale, {} }; }
    static TranscriptionError noCompatibleFormat() { return { Kind::NoCompatibleFormat, {} }; }
    static TranscriptionError notPrepared() { return { Kind::NotPrepared, {} }; }
    static TranscriptionError assetsNotInstalled() { return { Kind::AssetsNotInstalled, {} }; }
    static TranscriptionError recognizer(QString message) { return { Kind::Recognizer, std::move(message) }; }

    /// The text shown to the user and written into log lines.
    QString description() const;
};

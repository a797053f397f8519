#pragma once

#include "speech/SpeechRecognizer.h"

// The speech recogniser on PocketSphinx with the system's US English model (Debian's pocketsphinx-en-us).
// "Installed" means the model's files are present; every English locale, and C and POSIX, map to "en-US".
// transcribeFileThoroughly() decodes with each utterance's cepstral mean taken from the recording's speech around
// it (known only once the whole file is there) and the whole-file search settings; the live session and
// transcribeFile() share the live ones.
//
// Thread rule: immutable after construction; every member may be called from any thread.
class PocketSphinxRecognizer final : public SpeechRecognizer
{
public:
    struct Options
    {
        QString modelFolder = defaultModelFolder();
        // JSGF grammar text that replaces the language model when not empty: only its sentences are recognised.
        QString grammar;
    };

    PocketSphinxRecognizer();
    explicit PocketSphinxRecognizer(Options options);

    /// Where the Debian package puts the model.
    static QString defaultModelFolder();

    std::optional<QString> supportedLocale(const QString& localeName) const override;
    bool assetsInstalled(const QString& locale) const override;
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& locale) const override;
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(
        const QString& path, const QString& locale) const override;
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFileThoroughly(
        const QString& path, const QString& locale) const override;

private:
    Expected<void, TranscriptionError> checkLocaleAndModel(const QString& locale) const;
    Expected<QList<SpeechResult>, TranscriptionError> decodeFile(
        const QString& path, const QString& locale, bool thoroughly) const;

    Options m_options;
};

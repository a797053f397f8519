#pragma once

#include <QString>

// Why the post-recording refinement, or one stream's offline pass of it, failed.
struct RefinementError
{
    enum class Kind {
        UnsupportedLocale, ///< the user's locale has no equivalent the recogniser supports
        Models, ///< the offline diarizer's models could not be prepared
        Diarization, ///< one stream's offline diarization failed
        Transcription, ///< one stream's offline transcription failed
    };

    Kind kind = Kind::Models;
    QString detail; // the engine's reason; empty for UnsupportedLocale

    static RefinementError unsupportedLocale() { return { Kind::UnsupportedLocale, {} }; }
    static RefinementError models(QString detail) { return { Kind::Models, std::move(detail) }; }
    static RefinementError diarization(QString detail) { return { Kind::Diarization, std::move(detail) }; }
    static RefinementError transcription(QString detail) { return { Kind::Transcription, std::move(detail) }; }

    /// The text shown to the user.
    QString description() const;
};

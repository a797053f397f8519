#pragma once

#include <QString>

// Why a segment's clip could not be cut: one of the clip loader's own cases, or the decoder's reason for a file
// it cannot read (carried as its text).
//
// Thread rule: a plain value.
struct AudioClipError
{
    enum class Kind { noRecordingFile, conversionFailed, segmentOutOfRange, decoder };

    Kind kind = Kind::conversionFailed;
    QString decoderText; // only for Kind::decoder

    static AudioClipError decoderFailure(QString text) { return { Kind::decoder, std::move(text) }; }

    /// The text shown to the user.
    QString description() const;

    friend bool operator==(const AudioClipError&, const AudioClipError&) = default;
};

#pragma once

#include <QFuture>
#include <QString>

#include "Expected.h"

// Compresses a saved meeting's WAV recordings ("recording.wav", "local.wav", "remote.wav") to Ogg Opus files of the
// same base name (32 kbit/s, voice), deleting each WAV only once its Opus file is complete, decodes to the WAV's
// length and has taken its name, and file and name are flushed to the disk (so a power loss keeps one of the two).
// A failure keeps the WAV and never touches an Opus file that was there before.
//
// Thread rule: convertWAVsToOpus() on the GUI thread (it writes RefinementProgress); compressFolder() and
// compressFile() block on encoding and the file system and run on any thread, one file at a time.
class RecordingCompressor
{
public:
    /// Sets the shared progress to compressing audio, then compresses the folder's WAV files on the shared pool;
    /// the future finishes when all are handled. Never fails: every problem is logged and handled per file.
    static QFuture<void> convertWAVsToOpus(const QString& folder);

    /// Compresses each of the folder's WAV files that exists, in order, logging each result; blocks.
    static void compressFolder(const QString& folder);
    /// Whether the folder holds a recording compressFolder() would compress: a WAV without its Opus file.
    static bool hasUncompressed(const QString& folder);

    /// Encodes `wav` to a new file `opus`; `opus` must not exist. On success `opus` is complete and `wav` is gone;
    /// on failure `wav` is untouched and nothing new is left behind. The error reads as the system's reason.
    static Expected<void, QString> compressFile(const QString& wav, const QString& opus);
};

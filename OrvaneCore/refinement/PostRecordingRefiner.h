#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QList>
#include <QString>

#include "Expected.h"
#include "refinement/DiarizationResult.h"
#include "refinement/OfflineSpeakerDiarizer.h"
#include "refinement/RefinementError.h"
#include "refinement/TranscriptionResult.h"
#include "transcript/TaggedSegment.h"

class SpeechRecognizer;

// Refines a saved meeting: diarizes and transcribes its per-stream WAV files again, whole, offline, names the
// offline speakers after the live ones and the enrolled voices, and builds the transcript that replaces the live
// one. Then compresses the meeting's audio (convertWAVsToOpus).
//
// Nothing of the live transcript is lost: a stream that yields no offline words (its transcription failed or
// found nothing, or it has no file) keeps its live segments, and when no stream yields words the live list comes
// back unchanged.
//
// Thread rule: create and call refine() and convertWAVsToOpus() on the GUI thread. The offline work runs on the
// shared thread pool: the files are diarized one at a time, and the second file is transcribed on a thread of its
// own beside the first (the recogniser is thread-safe; the diarizer and the results stay on the pool thread). Its
// progress writes reach RefinementProgress (which must be installed) as queued calls to the GUI thread, in order
// and before the future finishes: a QFutureWatcher on the GUI thread reports the end after them (a continuation
// with then(context) may run at once, ahead of them, when the future has finished already). refineNow() is the same
// work on the calling thread (never the GUI thread). Separate refiners may run at once; they share only the progress.
class PostRecordingRefiner
{
public:
    struct Services
    {
        const SpeechRecognizer& recognizer;
        /// A new offline diarizer for each refinement.
        std::function<std::unique_ptr<OfflineSpeakerDiarizer>()> makeDiarizer = &OfflineSpeakerDiarizer::makeDefault;
        /// The user's locale name, matched afresh for every file's transcription.
        std::function<QString()> currentLocale = defaultLocale;
    };

    /// What refine() gives back.
    struct Outcome
    {
        QList<TaggedSegment> segments;
        /// False when `segments` is the live list itself: no file, or offline results too thin to use.
        bool refined = false;
    };

    using RefineResult = Expected<Outcome, RefinementError>;

    explicit PostRecordingRefiner(Services services);

    /// Refines on the shared pool; fails only when the offline diarizer's models cannot be prepared.
    QFuture<RefineResult> refine(const std::optional<QString>& localWavPath,
        const std::optional<QString>& remoteWavPath, const QList<TaggedSegment>& liveSegments) const;
    /// refine()'s work, blocking, on the calling thread.
    RefineResult refineNow(const std::optional<QString>& localWavPath, const std::optional<QString>& remoteWavPath,
        const QList<TaggedSegment>& liveSegments) const;

    /// Compresses the meeting folder's WAV files to Ogg Opus; never fails.
    QFuture<void> convertWAVsToOpus(const QString& folder) const;

    /// One file's offline words, in recognition order, seconds from the file's start.
    Expected<QList<WordTiming>, RefinementError> transcribe(const QString& wavPath) const;

    /// The system locale's name ("en_US").
    static QString defaultLocale();

private:
    Services m_services;
};

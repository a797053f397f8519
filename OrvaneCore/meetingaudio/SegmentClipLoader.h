#pragma once

#include <vector>

#include <QList>
#include <QString>
#include <QtGlobal>

#include "Expected.h"
#include "meetingaudio/AudioClipError.h"

struct TranscriptEntry;

// Cuts a transcript segment's voice clip (16 kHz mono float; sample k at k / 16000 s) out of a meeting folder's
// Opus recording. Only the clip's window, plus a margin for the resampler's filter on either side, is decoded:
// the reader seeks to it, so a clip in the last minute of a two-hour meeting costs what one at its start does.
// The window's audio goes through one converter from start to end, so its timing does not drift.
//
// Thread rule: every function keeps no state and runs on its caller's thread (a worker: decoding takes a while).
class SegmentClipLoader
{
public:
    static constexpr double kMinimumClipSeconds = 10.0;
    /// Decoded beyond each end of the window and thrown away, so the resampler's edges fall outside the clip.
    static constexpr qint64 kMarginSamples = 1600;

    /// Samples [first, end) of the 16 kHz recording.
    struct Window
    {
        qint64 first = 0;
        qint64 end = 0;
        friend bool operator==(const Window&, const Window&) = default;
    };

    /// The file a segment of `stream` is cut from: "local.opus" for "Local", "remote.opus" otherwise, else
    /// "recording.opus"; noRecordingFile when none of the two exists.
    static Expected<QString, AudioClipError> clipFile(const QString& meetingFolder, const QString& stream);

    /// The window for a segment from `start` to `end` seconds in a recording of `totalSamples` 16 kHz samples:
    /// centred on the segment, as long as it but at least 10 s, moved (not shortened) to fit inside the
    /// recording. segmentOutOfRange when it holds no sample.
    static Expected<Window, AudioClipError> clipWindow(double start, double end, qint64 totalSamples);

    /// The clip of `entry` from the recording in `meetingFolder`.
    static Expected<std::vector<float>, AudioClipError> loadSegmentClip(
        const QString& meetingFolder, const TranscriptEntry& entry);

    /// One clip of several segments (a speaker's rows, for enrolment): each segment's own samples, start to end and
    /// not widened, cut from its stream's file (clipFile()) and joined in the given order. A segment that holds no
    /// sample of its recording adds nothing; segmentOutOfRange when none adds any. A file that cannot be read fails
    /// the whole clip.
    static Expected<std::vector<float>, AudioClipError> loadJoinedClip(
        const QString& meetingFolder, const QList<TranscriptEntry>& entries);

    /// Every sample of the file at 16 kHz mono; conversionFailed when it yields none.
    static Expected<std::vector<float>, AudioClipError> decodeWholeFile(const QString& path);

    /// The number of 16 kHz samples a file of `frames48k` frames at 48 kHz converts to.
    static qint64 samplesAt16k(qint64 frames48k);
};

/*
 * Turns Opus recordings into 16 kHz mono float samples for one transcript segment, several
 * segments joined, or a whole file. Each loader opens a reader, turns its frame count into a 16
 * kHz length with samplesAt16k(), settles a half-open sample range and hands that to
 * decodeSamples(). Ranges stay in 16 kHz samples and are scaled by kRateRatio only where they meet
 * the reader's frames. The segment loaders find their file through clipFile(), while
 * decodeWholeFile() takes a path. Failures travel back as AudioClipError, and the first one ends
 * the call.
 */
#include "meetingaudio/SegmentClipLoader.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QFileInfo>

#include "audio/MeetingAudioConverter.h"
#include "meetingaudio/OpusFileReader.h"
#include "transcript/TranscriptEntry.h"

namespace
{

constexpr int kReadFrames = 16384;
// Integer division: 48 kHz gives 3, and the sample arithmetic here is exact only while the
// reader's rate is a multiple of 16000.
constexpr qint64 kRateRatio = OpusFileReader::kSampleRate / 16000;

// The 16 kHz samples [first, end) of the reader's file, or fewer where the file ends. One converter takes the
// whole stretch, so no fraction of a sample is lost between reads; the decoding starts at a frame that is a
// multiple of the rate ratio, so output sample j lies exactly at 16 kHz sample (start + j).
Expected<std::vector<float>, AudioClipError> decodeSamples(OpusFileReader& reader, qint64 first, qint64 end)
{
    // Near the beginning of the file the margin shrinks: first = 160000 starts at 158400, but
    // first = 800 starts at 0.
    const qint64 start = std::max<qint64>(first - SegmentClipLoader::kMarginSamples, 0);
    const qint64 stopFrame = std::min(reader.totalFrames(), (end + SegmentClipLoader::kMarginSamples) * kRateRatio);
    if (auto seeked = reader.seek(start * kRateRatio); !seeked)
        return makeUnexpected(AudioClipError::decoderFailure(seeked.error()));

    const AudioFormat format { double(OpusFileReader::kSampleRate), reader.channels(), SampleFormat::Float32 };
    MeetingAudioConverter converter;
    std::vector<float> converted;
    // end - start already includes the leading margin, so only the trailing one is added; the
    // lower bound keeps a negative length from becoming a huge size_t.
    converted.reserve(size_t(std::max<qint64>(end - start + SegmentClipLoader::kMarginSamples, 0)));
    auto append = [&converted](const std::optional<AudioBuffer>& buffer) {
        if (buffer) {
            const QList<float>& samples = buffer->floatSamples();
            converted.insert(converted.end(), samples.begin(), samples.end());
        }
    };
    qint64 frame = start * kRateRatio;
    while (frame < stopFrame) {
        const int wanted = int(std::min<qint64>(kReadFrames, stopFrame - frame));
        QList<float> interleaved(qsizetype(wanted) * reader.channels());
        auto read = reader.read(interleaved.data(), wanted);
        if (!read)
            return makeUnexpected(AudioClipError::decoderFailure(read.error()));
        // The file can end before its stated frame count; without this exit the loop would never
        // advance.
        if (*read == 0)
            break;
        frame += *read;
        // A read may deliver fewer frames than wanted; the unused zeros must go, or they would be
        // converted as silence.
        interleaved.resize(qsizetype(*read) * reader.channels());
        // A buffer the converter cannot take is left out (the converter reports it); later ones still count.
        append(converter.convertTo16kMono(AudioBuffer(format, std::move(interleaved))));
    }
    // Must follow the last read and precede the trimming, since the converter may still hold the
    // tail of the stretch.
    append(converter.flush());

    // Cuts the margins off: for [160000, 320000) start is 158400, so output samples 1600 to 161600
    // are kept. A short conversion lowers the upper bound, and an empty result is a success that
    // callers judge for themselves.
    const qint64 from = first - start;
    const qint64 to = std::min<qint64>(end - start, qint64(converted.size()));
    if (to <= from)
        return std::vector<float>();
    return std::vector<float>(converted.begin() + from, converted.begin() + to);
}

// The reader of the file a segment of `stream` is cut from (SegmentClipLoader::clipFile()).
Expected<OpusFileReader, AudioClipError> openClipFile(const QString& meetingFolder, const QString& stream)
{
    auto path = SegmentClipLoader::clipFile(meetingFolder, stream);
    if (!path)
        return makeUnexpected(path.error());
    auto reader = OpusFileReader::open(*path);
    if (!reader)
        return makeUnexpected(AudioClipError::decoderFailure(reader.error()));
    return std::move(*reader);
}

} // namespace

qint64 SegmentClipLoader::samplesAt16k(qint64 frames48k)
{
    // Adding half the ratio rounds to the nearest sample: with a ratio of 3, 4 frames give 1 and 5
    // give 2.
    return (frames48k + kRateRatio / 2) / kRateRatio;
}

Expected<QString, AudioClipError> SegmentClipLoader::clipFile(const QString& meetingFolder, const QString& stream)
{
    const QDir folder(meetingFolder);
    // The comparison is case-sensitive, and an empty stream name also selects the remote file.
    const QString candidate = folder.filePath(
        stream == QLatin1String("Local") ? QStringLiteral("local.opus") : QStringLiteral("remote.opus"));
    if (QFileInfo::exists(candidate))
        return candidate;
    const QString mixed = folder.filePath(QStringLiteral("recording.opus"));
    if (QFileInfo::exists(mixed))
        return mixed;
    return makeUnexpected(AudioClipError { AudioClipError::Kind::noRecordingFile, {} });
}

Expected<SegmentClipLoader::Window, AudioClipError> SegmentClipLoader::clipWindow(
    double start, double end, qint64 totalSamples)
{
    const double total = double(totalSamples) / 16000.0;
    const double mid = (start + end) / 2;
    // An end before the start also gets the minimum width, centred between the two times.
    const double width = std::max(end - start, kMinimumClipSeconds);
    double lo = mid - width / 2;
    double hi = 0;
    if (lo >= 0) {
        hi = mid + width / 2;
        // In a 105 s recording, a segment at 100–104 s first gives 97–107 and is moved to 95–105.
        // One lying wholly past the end gets that same last stretch.
        if (total < hi) {
            hi = total;
            lo = std::max(total - width, 0.0);
        }
    } else {
        // A segment at 1–3 s would give -3 to 7, so it becomes 0–10, or 0–6 in a 6 s recording.
        lo = 0;
        hi = std::min(width, total);
    }
    // Times that are not finite numbers make no window at all.
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return makeUnexpected(AudioClipError { AudioClipError::Kind::segmentOutOfRange, {} });
    // Clamping comes before the cast because converting a double outside qint64's range is
    // undefined. The cast drops fractions of a sample.
    const qint64 first = std::max<qint64>(qint64(std::clamp(lo * 16000, -1.0, double(totalSamples))), 0);
    const qint64 last = std::min<qint64>(qint64(std::clamp(hi * 16000, -1.0, double(totalSamples))), totalSamples);
    if (last - first <= 0)
        return makeUnexpected(AudioClipError { AudioClipError::Kind::segmentOutOfRange, {} });
    return Window { first, last };
}

Expected<std::vector<float>, AudioClipError> SegmentClipLoader::loadSegmentClip(
    const QString& meetingFolder, const TranscriptEntry& entry)
{
    auto reader = openClipFile(meetingFolder, entry.stream);
    if (!reader)
        return makeUnexpected(reader.error());
    const qint64 total = samplesAt16k(reader->totalFrames());
    // Checked before clipWindow(), so an empty recording is reported as conversionFailed and not
    // as segmentOutOfRange.
    if (total <= 0)
        return makeUnexpected(AudioClipError { AudioClipError::Kind::conversionFailed, {} });
    auto window = clipWindow(entry.start, entry.end, total);
    if (!window)
        return makeUnexpected(window.error());
    auto clip = decodeSamples(*reader, window->first, window->end);
    if (clip && clip->empty())
        return makeUnexpected(AudioClipError { AudioClipError::Kind::conversionFailed, {} });
    return clip;
}

Expected<std::vector<float>, AudioClipError> SegmentClipLoader::loadJoinedClip(
    const QString& meetingFolder, const QList<TranscriptEntry>& entries)
{
    std::vector<float> joined;
    for (const TranscriptEntry& entry : entries) {
        // Skipped before its file is opened, so an unusable entry cannot fail the join through a
        // missing recording. NaN would also pass through the clamps below into an integer cast.
        if (!std::isfinite(entry.start) || !std::isfinite(entry.end) || entry.end <= entry.start)
            continue;
        auto reader = openClipFile(meetingFolder, entry.stream);
        if (!reader)
            return makeUnexpected(reader.error());
        const double total = double(samplesAt16k(reader->totalFrames()));
        // Rounding gives adjoining segments one shared boundary: an end and a start at 2.5 s both
        // become 40000, so no sample is repeated. A segment past the end has both bounds clamped
        // to the total and is skipped, not moved as in clipWindow().
        const qint64 first = qint64(std::clamp(std::round(entry.start * 16000), 0.0, total));
        const qint64 end = qint64(std::clamp(std::round(entry.end * 16000), 0.0, total));
        if (end <= first)
            continue;
        auto clip = decodeSamples(*reader, first, end);
        if (!clip)
            return makeUnexpected(clip.error());
        joined.insert(joined.end(), clip->begin(), clip->end());
    }
    if (joined.empty())
        return makeUnexpected(AudioClipError { AudioClipError::Kind::segmentOutOfRange, {} });
    return joined;
}

Expected<std::vector<float>, AudioClipError> SegmentClipLoader::decodeWholeFile(const QString& path)
{
    auto reader = OpusFileReader::open(path);
    if (!reader)
        return makeUnexpected(AudioClipError::decoderFailure(reader.error()));
    // The margin added after the end is capped at the file's frame count, so the read stops at the
    // last frame.
    auto samples = decodeSamples(*reader, 0, samplesAt16k(reader->totalFrames()));
    if (samples && samples->empty())
        return makeUnexpected(AudioClipError { AudioClipError::Kind::conversionFailed, {} });
    return samples;
}

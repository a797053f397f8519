/*
 * Builds a synthetic meeting as two WAV streams and a turns file, and keeps them in a cache
 * folder. loadOrMakeMeeting returns the cached set when its parts agree; otherwise it deletes
 * them, has makeStreams mix speech and noise in memory, and writes the result. Each file gets its
 * final name by a rename, the turns file last, so its presence marks a complete set. One seeded
 * generator runs through the whole synthesis, so adding or moving a draw changes everything after
 * it.
 */
#include "TwoStreamMeeting.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "SampleRate.h"
#include "base/FileOps.h"
#include "recording/WAVFileWriter.h"

namespace refinebench
{

namespace
{

// The label goes into the reference turns, and local picks the stream the voice is mixed into.
// makeStreams addresses the table below by index (0 the microphone, 1 and 2 the remote voices), so
// reordering it changes the turn-taking.
struct Speaker
{
    const char* label;
    bool local;
    testspeech::Voice voice;
};

// One voice at the microphone; a woman and a man in the meeting application, from the two synthesisers.
const Speaker kSpeakers[] = {
    { "Local-1", true, { testspeech::Voice::Engine::Espeak, "en-us+m3", 155, 40 } },
    { "Remote-1", false, { testspeech::Voice::Engine::Espeak, "en-gb-x-rp+f4", 165, 70 } },
    { "Remote-2", false, { testspeech::Voice::Engine::Flite, "awb" } },
};

// Room-noise floors (RMS): a laptop microphone hears the room; a meeting application's noise suppression leaves
// less on the far side.
constexpr float kLocalNoise = 0.001f;
constexpr float kRemoteNoise = 0.0003f;
// Applies to speech only: a synthesised sample of 0.8 is mixed in as 0.4, while noise is added at
// the levels above.
constexpr float kSpeechGain = 0.5f;

struct Streams
{
    std::vector<float> local;
    std::vector<float> remote;
    std::vector<diarbench::ReferenceTurn> turns;
};

// Turns of 1 to 18 s (a third under 4 s), the sides alternating; on the remote side one voice sometimes answers
// the other before the microphone's turn comes. Pauses of 0.3 to 1.5 s, and now and then the next side starts
// before the other has finished.
std::optional<Streams> makeStreams(double seconds, std::mt19937& random)
{
    // Both streams get this many samples. The loop needs more than 1.8 s to place a turn; a
    // shorter meeting is noise alone.
    const auto total = std::size_t(seconds * kStreamSampleRate);
    Streams streams;
    streams.local.assign(total, 0.0f);
    streams.remote.assign(total, 0.0f);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    std::size_t speaker = 0;
    std::size_t lastRemote = 2;
    bool previousLocal = false;
    double cursor = 0.8;
    while (cursor < seconds - 1.0) {
        const Speaker& who = kSpeakers[speaker];
        // The first draw picks the range, the second the length: 0.2 then 0.5 asks for 2.5 s, 0.6
        // then 0.5 for 11 s.
        const double wanted = unit(random) < 0.35 ? 1.0 + 3.0 * unit(random) : 4.0 + 14.0 * unit(random);
        const std::vector<float> turn = diarbench::speechOf(who.voice, wanted, random);
        if (turn.empty()) {
            std::fprintf(stderr, "refinement-bench: %s could not be synthesised\n", who.voice.key().c_str());
            return std::nullopt;
        }
        // An early start is drawn only when the side changes or for the first turn. With the
        // cursor at 20.0 and a last draw of 0.5, an early start falls at 19.6 and a normal one at
        // 20.9.
        const bool otherSide = streams.turns.empty() || previousLocal != who.local;
        const double start = otherSide && unit(random) < 0.1 ? std::max(0.0, cursor - 0.2 - 0.4 * unit(random))
                                                             : cursor + 0.3 + 1.2 * unit(random);
        const auto offset = std::size_t(start * kStreamSampleRate);
        if (offset >= total)
            break;
        // A turn running past the end is cut there, and its reference end is computed from the cut
        // length, so no turn outlasts the audio.
        const std::size_t length = std::min(turn.size(), total - offset);
        std::vector<float>& stream = who.local ? streams.local : streams.remote;
        for (std::size_t i = 0; i < length; ++i)
            stream[offset + i] += kSpeechGain * turn[i];
        const double end = start + double(length) / kStreamSampleRate;
        streams.turns.push_back({ who.label, start, end });
        // An overlapping turn may end before the one it interrupts; the cursor must not move back
        // then.
        cursor = std::max(cursor, end);
        previousLocal = who.local;

        if (!who.local)
            lastRemote = speaker;
        // After a remote turn, the other remote voice follows in 30% of cases, otherwise the
        // microphone. After a microphone turn, the remote voice that did not speak last gets 70%.
        if (!who.local && unit(random) < 0.3)
            speaker = speaker == 1 ? 2 : 1;
        else if (!who.local)
            speaker = 0;
        else
            speaker = lastRemote == 1 ? (unit(random) < 0.7 ? 2 : 1) : (unit(random) < 0.7 ? 1 : 2);
    }
    // Noise goes over the full length, under speech as well as in the pauses. With a mean of zero,
    // the standard deviation is the RMS level.
    std::normal_distribution<float> localNoise(0.0f, kLocalNoise);
    std::normal_distribution<float> remoteNoise(0.0f, kRemoteNoise);
    for (float& s : streams.local)
        s += localNoise(random);
    for (float& s : streams.remote)
        s += remoteNoise(random);
    return streams;
}

// Written as the recorder writes its streams, under a temporary name first, so a cut-short run leaves no file
// that looks complete.
bool writeStream(const QString& path, const std::vector<float>& samples)
{
    const QString partial = path + QStringLiteral(".partial");
    // A failed or interrupted run can leave its partial file behind; it is cleared here before the
    // next attempt.
    QFile::remove(partial);
    auto writer = WAVFileWriter::create(partial);
    if (!writer) {
        std::fprintf(stderr, "refinement-bench: %s\n", qPrintable(writer.error().message));
        return false;
    }
    if (auto appended = writer->append(samples); !appended) {
        std::fprintf(stderr, "refinement-bench: %s\n", qPrintable(appended.error().message));
        return false;
    }
    // Closed before the rename, so the final name only ever goes to a finished file.
    writer->close();
    if (auto moved = FileOps::renameNoReplace(partial, path); !moved) {
        std::fprintf(stderr, "refinement-bench: %s\n", qPrintable(moved.error().message));
        return false;
    }
    return true;
}

// Length from the file size, at two bytes per mono sample: at 16 kHz, 320,000 bytes after the
// header are 10 s. The file must exist.
double wavSeconds(const QString& path)
{
    return double(QFileInfo(path).size() - WAVFileWriter::kHeaderBytes) / 2.0 / kStreamSampleRate;
}

} // namespace

std::optional<TwoStreamMeeting> loadOrMakeMeeting(const std::string& cacheFolder, double seconds)
{
    const QDir folder(QString::fromStdString(cacheFolder));
    TwoStreamMeeting meeting;
    meeting.localPath = folder.filePath(QStringLiteral("local.wav")).toStdString();
    meeting.remotePath = folder.filePath(QStringLiteral("remote.wav")).toStdString();
    const QString local = QString::fromStdString(meeting.localPath);
    const QString remote = QString::fromStdString(meeting.remotePath);
    const QString turns = folder.filePath(QStringLiteral("turns.rttm"));

    // The turns file is written last: with it, both streams are complete.
    if (QFileInfo::exists(turns) && QFileInfo::exists(local) && QFileInfo::exists(remote)) {
        meeting.seconds = wavSeconds(local);
        meeting.turns = diarbench::readRttm(turns.toStdString());
        // Exact comparison works here because both lengths come from whole byte counts through the
        // same formula.
        if (!meeting.turns.empty() && wavSeconds(remote) == meeting.seconds)
            return meeting;
    }

    if (auto made = FileOps::ensureFolder(folder.path()); !made) {
        std::fprintf(stderr, "refinement-bench: %s\n", qPrintable(made.error().message));
        return std::nullopt;
    }
    // The turns file goes first, so an interruption here cannot leave old turns beside new
    // streams. The final names must also be free, since the renames do not replace.
    for (const QString& stale : { turns, local, remote })
        QFile::remove(stale);
    std::mt19937 random(20261215);
    const auto streams = makeStreams(seconds, random);
    if (!streams || !writeStream(local, streams->local) || !writeStream(remote, streams->remote))
        return std::nullopt;
    const QString partialTurns = turns + QStringLiteral(".partial");
    QFile::remove(partialTurns);
    if (!diarbench::writeRttm(partialTurns.toStdString(), "meeting", streams->turns)
        || !FileOps::renameNoReplace(partialTurns, turns)) {
        std::fprintf(stderr, "refinement-bench: cannot write %s\n", qPrintable(turns));
        return std::nullopt;
    }
    // Taken from the sample count, as a requested length is cut down to whole samples.
    meeting.seconds = double(streams->local.size()) / kStreamSampleRate;
    meeting.turns = streams->turns;
    return meeting;
}

} // namespace refinebench

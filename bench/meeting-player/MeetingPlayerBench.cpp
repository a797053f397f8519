// Times what the meeting screen does with a long meeting: a two-hour Ogg Opus recording (made once with
// libopusenc at low complexity and kept in the build folder) and 2,000 transcript entries.
//   - the transcript's load (MeetingStore::loadTranscript, the read the meeting screen's model makes);
//   - opening the recording and playing from its last minute until the server plays the first audio (on a
//     private PulseAudio daemon; "first audio" is the moment the server's played time starts to advance);
//   - a voice clip in the last minute and the peak memory it adds, beside a whole-file decode.
// Targets: under 100 ms, 200 ms, and 300 ms with under 50 MB. Runs in a temporary home folder.
//
// Usage: meeting-player-bench [--no-whole-decode]

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <opus/opusenc.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include "BenchHome.h"
#include "PulseAudioDaemon.h"
#include "PulseAudioFilePlayer.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "meetingaudio/MeetingPlayer.h"
#include "meetingaudio/SegmentClipLoader.h"
#include "meetings/MeetingStore.h"
#include "transcript/TranscriptEntry.h"

namespace
{

// A double, so that dividing it by the number of entries gives 3.6 s and not 3.
constexpr double kMeetingSeconds = 2 * 3600;
constexpr int kEntries = 2000;
constexpr int kRate = 48000;

using Steady = std::chrono::steady_clock;

double msSince(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

double peakMegabytes()
{
    // ru_maxrss is in KiB on Linux and is the highest resident size since the process began; it
    // never falls. A difference of two readings shows only growth above the earlier peak: a step
    // that needs 20 MB reads as 0 if an earlier one already went 20 MB higher. The order of the
    // measurements in main therefore matters.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Two hours of quiet noise with a one-second tone every 30 s, written a second at a time.
bool makeMeeting(const QString& path)
{
    // The recording gets its final name only once it is complete. An interrupted run leaves just
    // the .part file, which main's check for an existing recording does not take for a finished
    // one.
    const QString partial = path + QStringLiteral(".part");
    int error = 0;
    OggOpusComments* comments = ope_comments_create();
    OggOpusEnc* encoder
        = ope_encoder_create_file(QFile::encodeName(partial).constData(), comments, kRate, 1, 0, &error);
    // Freed before the encoder is checked, so the early return does not leak it.
    ope_comments_destroy(comments);
    if (!encoder)
        return false;
    // Complexity 0 is Opus's quickest setting. At 32,000 bits a second, two hours come to
    // nominally 28.8 MB.
    bool ok = ope_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(0)) == OPE_OK
        && ope_encoder_ctl(encoder, OPUS_SET_BITRATE(32000)) == OPE_OK;
    // The fixed seed makes the noise repeat when the recording has to be made again.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> second(kRate);
    for (int s = 0; ok && s < int(kMeetingSeconds); ++s) {
        for (int i = 0; i < kRate; ++i) {
            // Seconds 0, 30, 60 and so on carry the tone, 240 in all. 440 Hz fits a whole number
            // of cycles into a second, so the tone starts and ends near zero, without a click.
            const float tone = s % 30 == 0 ? 0.3f * float(std::sin(2 * M_PI * 440.0 * i / kRate)) : 0.0f;
            second[size_t(i)] = noise(random) + tone;
        }
        ok = ope_encoder_write_float(encoder, second.data(), kRate) == OPE_OK;
    }
    // The drain stands first in the condition so that it runs even after a failed write; it
    // flushes the buffered audio and ends the stream. "&& ok" keeps an earlier failure.
    ok = ope_encoder_drain(encoder) == OPE_OK && ok;
    ope_encoder_destroy(encoder);
    return ok && QFile::rename(partial, path);
}

QList<TranscriptEntry> transcript()
{
    QList<TranscriptEntry> entries;
    // Gives 3.6 s an entry, of which 90 % is speech: entry 1 runs from 3.6 to 6.84 s. The last one
    // ends at 7,199.64 s, inside the recording.
    const double step = kMeetingSeconds / kEntries;
    for (int i = 0; i < kEntries; ++i) {
        TranscriptEntry e;
        e.id = QUuid::createUuid();
        e.speaker = QStringLiteral("Speaker %1").arg(i % 4 + 1);
        e.start = i * step;
        e.end = i * step + step * 0.9;
        e.text = QStringLiteral("This is what was said in segment %1, a sentence of about the usual length for a "
                                "turn in a meeting, with a few more words.")
                     .arg(i);
        // Odd entries are Local, even ones Remote. With the speaker taken from i % 4, Speakers 1
        // and 3 are always Remote and 2 and 4 always Local.
        e.stream = i % 2 ? QStringLiteral("Local") : QStringLiteral("Remote");
        e.isFinal = true;
        entries.append(e);
    }
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    // Only the first argument is looked at; anything else there leaves the whole-file decode on.
    const bool wholeDecode = !(argc > 1 && std::strcmp(argv[1], "--no-whole-decode") == 0);
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/orvane-bench-XXXXXX"));
    if (!useTemporaryHome(home))
        return 1;
    QCoreApplication app(argc, argv);

    const QString recording = QDir(QStringLiteral(ORVANE_BENCH_CACHE_DIR)).filePath(QStringLiteral("two-hours.opus"));
    // The recording lies outside the temporary home and outlives the run. After a change to
    // makeMeeting it has to be deleted by hand, or the old one is used again.
    if (!QFileInfo::exists(recording)) {
        std::printf("making the two-hour recording (once): %s\n", qPrintable(recording));
        const auto start = Steady::now();
        if (!makeMeeting(recording)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(recording));
            return 1;
        }
        std::printf("  made in %.1f s\n", msSince(start) / 1000);
    }

    // The meeting folder: the recording (linked) and 2,000 entries.
    DataFolder dataFolder;
    // Must come before meetingsFolder() is asked for, so that the meeting is made under the
    // temporary home.
    dataFolder.setRoot(home.filePath(QStringLiteral("Orvane")));
    const QDir meetings(dataFolder.meetingsFolder());
    meetings.mkpath(QStringLiteral("2026-12-15_09-00-00"));
    const QDir folder(meetings.filePath(QStringLiteral("2026-12-15_09-00-00")));
    // A symbolic link on Linux, so nothing is copied, and removing the temporary home removes the
    // link but not the recording.
    QFile::link(recording, folder.filePath(QStringLiteral("recording.opus")));
    {
        // The block closes the file, and so flushes it, before the store reads the folder.
        QFile file(folder.filePath(QStringLiteral("transcript.json")));
        if (!file.open(QIODevice::WriteOnly) || file.write(TranscriptEntry::encodeFile(transcript())) < 0)
            return 1;
    }
    MeetingStore store(Clock::system(), dataFolder);
    // The loads below take front() of this list, which must not be empty, and the figures mean
    // something only if the store sees exactly the meeting made above.
    if (store.meetings().size() != 1)
        return 1;
    std::printf(
        "two-hour meeting, %d entries, recording %.1f MB\n", kEntries, double(QFileInfo(recording).size()) / 1e6);

    std::vector<double> loads;
    qsizetype loaded = 0;
    for (int i = 0; i < 20; ++i) {
        const auto start = Steady::now();
        // Listing the meetings lies inside the timed span too. A failed load counts as an empty
        // list and shows as 0 entries in the output.
        loaded = store.loadTranscript(store.meetings().front()).value_or(QList<TranscriptEntry>()).size();
        loads.push_back(msSince(start));
    }
    // Kept before the sort, which loses the order of the runs. The first load may find less in the
    // caches than the later ones.
    const double first = loads.front();
    std::sort(loads.begin(), loads.end());
    // With 20 loads the median is element 10, the upper of the two middle values.
    std::printf("transcript load (MeetingStore::loadTranscript, %lld entries): first %.2f ms, median %.2f ms "
                "(target < 100 ms)\n",
        (long long)loaded, first, loads[loads.size() / 2]);

    // A clip in the last minute, before anything else has grown the heap.
    TranscriptEntry late;
    // Seconds 7,160 to 7,164: a loader that decoded from the beginning would have to get through
    // nearly two hours first.
    late.start = kMeetingSeconds - 40;
    late.end = kMeetingSeconds - 36;
    late.stream = QStringLiteral("Remote");
    {
        const double before = peakMegabytes();
        const auto start = Steady::now();
        auto clip = SegmentClipLoader::loadSegmentClip(folder.path(), late);
        const double ms = msSince(start);
        if (!clip) {
            std::fprintf(stderr, "clip: %s\n", qPrintable(clip.error().description()));
            return 1;
        }
        std::printf("clip of a 4 s segment in the last minute (%.1f s of audio): %.1f ms, peak memory +%.1f MB "
                    "(target < 300 ms, < 50 MB)\n",
            double(clip->size()) / 16000, ms, peakMegabytes() - before);
    }

    testsupport::PulseAudioDaemon daemon;
    if (!daemon.start()) {
        // Not fatal: playback is skipped, and the whole-file decode still runs.
        std::fprintf(stderr, "no private PulseAudio daemon (%s): playback not timed\n", qPrintable(daemon.errorText()));
    } else {
        // PulseAudio's client library takes its server from this variable, so it is set before the
        // first player exists.
        qputenv("PULSE_SERVER", daemon.serverAddress().toUtf8());
        for (int run = 0; run < 3; ++run) {
            auto backend = std::make_unique<PulseAudioFilePlayer>();
            // The player takes ownership of the backend; this pointer stays for reading the played
            // time and is valid only as long as the player, one pass of the loop.
            auto* raw = backend.get();
            MeetingPlayer player(std::move(backend), Clock::system());
            const double from = kMeetingSeconds - 60;
            const auto start = Steady::now();
            player.playFrom(folder.filePath(QStringLiteral("recording.opus")), from);
            const double opened = msSince(start);
            // Stays -1, and is printed so, when no audio is played within 5 s.
            double firstAudio = -1;
            while (msSince(start) < 5000) {
                // Waits by handling events, for up to 1 ms a turn, so work that player or backend
                // does through the event loop can go on.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                // No played time yet counts as 0, far below the 7,140 s start. The half
                // millisecond keeps a clock that merely stands at the start, give or take
                // rounding, from passing as audio.
                if (raw->currentTime().value_or(0) > from + 0.0005) {
                    firstAudio = msSince(start);
                    break;
                }
            }
            std::printf("open and playFrom the last minute, run %d: open %.1f ms, to first audio %.1f ms "
                        "(target < 200 ms)\n",
                run + 1, opened, firstAudio);
            player.stop();
        }
    }

    // Comes last because it can raise the process's peak for good, which would hide the memory of
    // any step measured after it.
    if (wholeDecode) {
        const double before = peakMegabytes();
        const auto start = Steady::now();
        auto whole = SegmentClipLoader::decodeWholeFile(recording);
        const double ms = msSince(start);
        if (!whole)
            return 1;
        std::printf("whole-file decode, for comparison (%.0f s of audio): %.0f ms, peak memory +%.0f MB\n",
            double(whole->size()) / 16000, ms, peakMegabytes() - before);
    }
    return 0;
}

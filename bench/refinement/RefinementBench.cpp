// The post-recording work on a saved meeting, timed: the refiner's whole pass (offline diarization and the
// thorough transcription of both stream files, speaker mapping and assembly) and the Opus compression of the two
// WAV files, on a synthetic two-stream meeting.
//
//   refinement-bench [--minutes N] [--no-live] [--both-at-once]
//
// --minutes: the meeting's length (default 10). --no-live: refine with an empty live transcript, so the refined
// speakers keep the offline diarizer's labels (by default the live list holds one segment per turn, named after
// the turn's speaker, as a good live pass leaves it). --both-at-once: afterwards, also time the refiner's
// transcription of the two files on two threads at once, against the refinement's one after the other. Run it
// pinned (taskset -c 0,1) to see a small machine.
//
// The meeting (local.wav: one voice at the microphone; remote.wav: two voices in the meeting application; the
// sides take turns, room noise where a side is quiet) is synthesised once with espeak-ng and flite and kept in
// refinement-bench-cache/ beside the program, so later runs start at once.
//
// Printed: the refinement's wall and CPU time, its real-time factor (wall time over the meeting's length; target
// under 0.3) and its phases (model preparation, diarization and transcription of each file, timed around the
// refiner's own calls, and the mapping and assembly that remain); the refined segments and speakers, and how well
// the refined speaker turns match the meeting's (diarization error rate); then, per file, the compression's speed
// in times real time (audio seconds over wall seconds, with and without the decode check that compressFile makes;
// target over 100 for the encode) and the WAV-to-Opus size ratio.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <opus/opusfile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtConcurrent>

#include "PocketSphinxRecognizer.h"
#include "SampleRate.h"
#include "Scoring.h"
#include "TwoStreamMeeting.h"
#include "base/SharedInstance.h"
#include "refinement/PostRecordingRefiner.h"
#include "refinement/RecordingCompressor.h"
#include "refinement/RefinementProgress.h"

namespace
{

constexpr double kRealTimeFactorTarget = 0.3;
constexpr double kOpusSpeedTarget = 100.0;
// Bump when the meeting maker changes, so an older cached meeting is not taken for the new one.
constexpr int kMeetingVersion = 1;

using SteadyClock = std::chrono::steady_clock;

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Wall and process CPU time of one step. The refinement runs its steps one after another on one worker while
// the main thread only waits, so the process's CPU time over a step is the step's, helper threads included.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

class Stopwatch
{
public:
    Timing elapsed() const
    {
        return { std::chrono::duration<double>(SteadyClock::now() - m_wall).count(), processCpuSeconds() - m_cpu };
    }

private:
    SteadyClock::time_point m_wall = SteadyClock::now();
    double m_cpu = processCpuSeconds();
};

// What the wrappers below saw of one stream file. Written by the refinement's worker, read by the main thread
// after the refinement's future has finished.
struct FileFigures
{
    Timing diarization;
    Timing transcription;
    std::size_t offlineTurns = 0;
    std::size_t offlineSpeakers = 0;
    std::vector<diarbench::ReferenceTurn> offline; // the diarizer's own turns, before the speaker mapping
    std::size_t words = 0;
    bool diarized = false;
    bool transcribed = false;
};

struct Figures
{
    Timing preparation;
    std::map<QString, FileFigures> files; // by path
};

// The engine's offline diarizer, its calls timed.
class TimedDiarizer final : public OfflineSpeakerDiarizer
{
public:
    TimedDiarizer(std::unique_ptr<OfflineSpeakerDiarizer> inner, Figures& figures)
        : m_inner(std::move(inner))
        , m_figures(figures)
    { }
    Expected<void, QString> prepareModels() override
    {
        const Stopwatch watch;
        auto prepared = m_inner->prepareModels();
        m_figures.preparation = watch.elapsed();
        return prepared;
    }
    Expected<diarizer::DiarizationResult, QString> process(const QString& wavPath) override
    {
        const Stopwatch watch;
        auto result = m_inner->process(wavPath);
        FileFigures& file = m_figures.files[wavPath];
        file.diarization = watch.elapsed();
        if (result) {
            std::set<std::string> speakers;
            for (const diarizer::SpeakerSegment& segment : result->segments) {
                speakers.insert(segment.speakerId);
                file.offline.push_back({ segment.speakerId, segment.start, segment.end });
            }
            file.diarized = true;
            file.offlineTurns = result->segments.size();
            file.offlineSpeakers = speakers.size();
        }
        return result;
    }

private:
    std::unique_ptr<OfflineSpeakerDiarizer> m_inner;
    Figures& m_figures;
};

// The real recogniser, its thorough whole-file pass (the refinement's transcription) timed.
class TimedRecognizer final : public SpeechRecognizer
{
public:
    TimedRecognizer(const SpeechRecognizer& inner, Figures& figures)
        : m_inner(inner)
        , m_figures(figures)
    { }
    std::optional<QString> supportedLocale(const QString& name) const override { return m_inner.supportedLocale(name); }
    bool assetsInstalled(const QString& locale) const override { return m_inner.assetsInstalled(locale); }
    Expected<std::unique_ptr<SpeechRecognitionSession>, TranscriptionError> prepareSession(
        const QString& locale) const override
    {
        return m_inner.prepareSession(locale);
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFile(
        const QString& path, const QString& locale) const override
    {
        return m_inner.transcribeFile(path, locale);
    }
    Expected<QList<SpeechResult>, TranscriptionError> transcribeFileThoroughly(
        const QString& path, const QString& locale) const override
    {
        const Stopwatch watch;
        auto results = m_inner.transcribeFileThoroughly(path, locale);
        FileFigures& file = m_figures.files[path];
        file.transcription = watch.elapsed();
        if (results) {
            file.transcribed = true;
            for (const SpeechResult& result : results.value())
                file.words += std::size_t(result.wordTimings.size());
        }
        return results;
    }

private:
    const SpeechRecognizer& m_inner;
    Figures& m_figures;
};

// A live transcript as a good live pass leaves it: one final segment per turn, under the live speaker's name.
QList<TaggedSegment> liveSegmentsOf(const refinebench::TwoStreamMeeting& meeting)
{
    QList<TaggedSegment> live;
    for (const diarbench::ReferenceTurn& turn : meeting.turns) {
        TaggedSegment segment;
        segment.id = QUuid::createUuid();
        segment.speaker = QString::fromStdString(turn.speaker);
        segment.stream = segment.speaker.startsWith(QStringLiteral("Local")) ? StreamType::Mic : StreamType::Meeting;
        segment.start = turn.start;
        segment.end = turn.end;
        segment.text = QStringLiteral("live words");
        segment.isFinal = true;
        live.append(segment);
    }
    return live;
}

std::vector<diarbench::ReferenceTurn> turnsOf(const std::vector<diarbench::ReferenceTurn>& turns, const char* prefix)
{
    std::vector<diarbench::ReferenceTurn> out;
    for (const diarbench::ReferenceTurn& turn : turns) {
        if (turn.speaker.rfind(prefix, 0) == 0)
            out.push_back(turn);
    }
    return out;
}

std::vector<diarbench::ReferenceTurn> turnsOf(const QList<TaggedSegment>& segments, StreamType stream)
{
    std::vector<diarbench::ReferenceTurn> out;
    for (const TaggedSegment& segment : segments) {
        if (segment.stream == stream)
            out.push_back({ segment.speaker.toStdString(), segment.start, segment.end });
    }
    return out;
}

const char* verdict(bool met)
{
    return met ? "target met" : "target missed";
}

struct Compression
{
    double audioSeconds = 0;
    qint64 wavBytes = 0;
    qint64 opusBytes = 0;
    Timing timing;
    double decodeWall = 0; // a decode of the result alone, as the check inside compressFile does it
};

// Wall seconds to decode an Ogg Opus file once, or a negative value when it cannot be read.
double decodeSeconds(const QString& path)
{
    const Stopwatch watch;
    int error = 0;
    std::unique_ptr<OggOpusFile, decltype(&op_free)> file(
        op_open_file(QFile::encodeName(path).constData(), &error), &op_free);
    if (!file)
        return -1;
    std::vector<float> buffer(size_t(5760) * 2);
    while (op_read_float(file.get(), buffer.data(), int(buffer.size()), nullptr) > 0) { }
    return watch.elapsed().wall;
}

// Compresses a copy of `wav` in `folder`, as the meeting folder's compression does each file.
std::optional<Compression> compressCopy(const QString& wav, const QString& folder)
{
    const QString name = QFileInfo(wav).fileName();
    const QString copy = QDir(folder).filePath(name);
    const QString opus = QDir(folder).filePath(QFileInfo(wav).completeBaseName() + QStringLiteral(".opus"));
    if (!QFile::copy(wav, copy)) {
        std::fprintf(stderr, "refinement-bench: cannot copy %s\n", qPrintable(name));
        return std::nullopt;
    }
    Compression result;
    result.wavBytes = QFileInfo(copy).size();
    result.audioSeconds = double(result.wavBytes - 44) / 2.0 / kStreamSampleRate;
    const Stopwatch watch;
    const auto done = RecordingCompressor::compressFile(copy, opus);
    result.timing = watch.elapsed();
    if (!done) {
        std::fprintf(
            stderr, "refinement-bench: compressing %s failed: %s\n", qPrintable(name), qPrintable(done.error()));
        return std::nullopt;
    }
    result.opusBytes = QFileInfo(opus).size();
    result.decodeWall = decodeSeconds(opus);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 10;
    bool withLive = true;
    bool bothAtOnce = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--minutes" && i + 1 < argc && std::atof(argv[i + 1]) > 0) {
            minutes = std::atof(argv[++i]);
        } else if (arg == "--no-live") {
            withLive = false;
        } else if (arg == "--both-at-once") {
            bothAtOnce = true;
        } else {
            std::fprintf(stderr, "usage: refinement-bench [--minutes N] [--no-live] [--both-at-once]\n");
            return 2;
        }
    }
    // Line by line also into a file or a pipe, so a long run shows where it is.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("orvane.*.info=false\norvane.*.debug=false"));
    if (!testspeech::espeakAvailable()) {
        std::fprintf(stderr, "refinement-bench: espeak-ng and sox are needed\n");
        return 1;
    }

    const int seconds = std::max(1, int(minutes * 60.0 + 0.5));
    const QString cacheRoot
        = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("refinement-bench-cache"));
    const QString cache = QDir(cacheRoot).filePath(QStringLiteral("meeting-%1s-v%2").arg(seconds).arg(kMeetingVersion));
    std::printf("Meeting of %d s in %s (synthesised on the first run)...\n", seconds, qPrintable(cache));
    const auto meeting = refinebench::loadOrMakeMeeting(cache.toStdString(), seconds);
    if (!meeting)
        return 1;
    const auto localTurns = turnsOf(meeting->turns, "Local");
    const auto remoteTurns = turnsOf(meeting->turns, "Remote");
    std::set<std::string> voices;
    for (const diarbench::ReferenceTurn& turn : meeting->turns)
        voices.insert(turn.speaker);
    std::printf("%.0f s per stream; %zu turns (%zu local, %zu remote) of %zu voices\n", meeting->seconds,
        meeting->turns.size(), localTurns.size(), remoteTurns.size(), voices.size());

    RefinementProgress progress;
    const RefinementProgress::Installer installedProgress(progress);
    QStringList progressSeen;
    QObject::connect(&progress, &RefinementProgress::stateChanged, &app, [&] {
        progressSeen.append(progress.statusText().isEmpty() ? QStringLiteral("(idle)") : progress.statusText());
    });

    Figures figures;
    const PocketSphinxRecognizer pocketSphinx;
    if (!pocketSphinx.assetsInstalled(QStringLiteral("en-US"))) {
        std::fprintf(stderr, "refinement-bench: the recogniser's model is missing (pocketsphinx-en-us installed?)\n");
        return 1;
    }
    const TimedRecognizer recognizer(pocketSphinx, figures);
    const PostRecordingRefiner refiner({ recognizer,
        [&figures] { return std::make_unique<TimedDiarizer>(OfflineSpeakerDiarizer::makeDefault(), figures); },
        [] { return QStringLiteral("en_US"); } });
    const QString local = QString::fromStdString(meeting->localPath);
    const QString remote = QString::fromStdString(meeting->remotePath);
    const QList<TaggedSegment> live = withLive ? liveSegmentsOf(*meeting) : QList<TaggedSegment> {};

    // refineNow() belongs off the GUI thread: a worker runs it while this thread delivers the progress writes.
    std::printf("Refining (refineNow: offline diarization and thorough transcription of both files)...\n");
    Timing total;
    QFutureWatcher<PostRecordingRefiner::RefineResult> watcher;
    QObject::connect(
        &watcher, &QFutureWatcher<PostRecordingRefiner::RefineResult>::finished, &app, &QCoreApplication::quit);
    watcher.setFuture(QtConcurrent::run([&] {
        const Stopwatch watch;
        auto result = refiner.refineNow(local, remote, live);
        total = watch.elapsed();
        return result;
    }));
    app.exec();
    const PostRecordingRefiner::RefineResult result = watcher.result();
    if (!result) {
        std::fprintf(stderr, "refinement-bench: refinement failed: %s\n", qPrintable(result.error().description()));
        return 1;
    }

    const double factor = total.wall / meeting->seconds;
    std::printf("\nRefinement of %.0f s (two streams): wall %.2f s, CPU %.2f s (%.2f cores)\n", meeting->seconds,
        total.wall, total.cpu, total.wall > 0 ? total.cpu / total.wall : 0.0);
    std::printf("  real-time factor %.4f (target < %.1f): %s\n", factor, kRealTimeFactorTarget,
        verdict(factor < kRealTimeFactorTarget));
    double phases = figures.preparation.wall;
    std::printf(
        "  preparing diarizer models  wall %7.2f s  CPU %7.2f s\n", figures.preparation.wall, figures.preparation.cpu);
    for (const auto& [path, name] : { std::pair { local, "Local" }, std::pair { remote, "Remote" } }) {
        const FileFigures& file = figures.files[path];
        phases += file.diarization.wall + file.transcription.wall;
        std::printf("  diarizing %-6s            wall %7.2f s  CPU %7.2f s  (RTF %.4f) %s: %zu turns, %zu speakers\n",
            name, file.diarization.wall, file.diarization.cpu, file.diarization.wall / meeting->seconds,
            file.diarized ? "ok" : "FAILED", file.offlineTurns, file.offlineSpeakers);
        std::printf("  transcribing %-6s         wall %7.2f s  CPU %7.2f s  (RTF %.4f) %s: %zu words\n", name,
            file.transcription.wall, file.transcription.cpu, file.transcription.wall / meeting->seconds,
            file.transcribed ? "ok" : "FAILED", file.words);
    }
    std::printf("  mapping and assembly       wall %7.2f s\n", std::max(0.0, total.wall - phases));

    const QList<TaggedSegment>& refined = result->segments;
    std::set<QString> speakers;
    for (const TaggedSegment& segment : refined)
        speakers.insert(segment.speaker);
    QStringList speakerNames(speakers.begin(), speakers.end());
    std::printf("Refined transcript: %s, %lld segments (live: %lld), %zu speakers: %s\n",
        result->refined ? "refined" : "NOT refined (the live list came back)", static_cast<long long>(refined.size()),
        static_cast<long long>(live.size()), speakers.size(), qPrintable(speakerNames.join(QStringLiteral(", "))));
    for (const auto& [stream, path, reference] : { std::tuple { StreamType::Mic, local, &localTurns },
             std::tuple { StreamType::Meeting, remote, &remoteTurns } }) {
        for (const auto& [what, turns] : { std::pair { "refined", turnsOf(refined, stream) },
                 std::pair { "offline diarizer's", figures.files[path].offline } }) {
            const diarbench::DerFigures der = diarbench::scoreDer(*reference, turns, 0.25);
            std::printf("  %-6s %s speaker turns against the meeting's: DER %.1f%% (missed %.1f%%, false alarm "
                        "%.1f%%, confusion %.1f%%), %d speakers for %d\n",
                qPrintable(rawValue(stream)), what, 100.0 * der.der(), 100.0 * der.missed / der.scoredSpeech,
                100.0 * der.falseAlarm / der.scoredSpeech, 100.0 * der.confusion / der.scoredSpeech,
                der.hypothesisSpeakers, der.referenceSpeakers);
        }
    }
    std::printf("Progress: %s\n", qPrintable(progressSeen.join(QStringLiteral(" -> "))));

    if (bothAtOnce) {
        std::printf("\nTranscribing both files at once (refiner's transcribe(), one thread each)...\n");
        // Taken first: the timed recogniser notes these runs too.
        const double oneAfterOther = figures.files[local].transcription.wall + figures.files[remote].transcription.wall;
        const Stopwatch watch;
        QFuture<void> localWords = QtConcurrent::run([&] { (void)refiner.transcribe(local); });
        QFuture<void> remoteWords = QtConcurrent::run([&] { (void)refiner.transcribe(remote); });
        localWords.waitForFinished();
        remoteWords.waitForFinished();
        const Timing both = watch.elapsed();
        std::printf("  wall %.2f s (one after the other: %.2f s), CPU %.2f s; the refinement's real-time factor "
                    "would be about %.4f\n",
            both.wall, oneAfterOther, both.cpu, (total.wall - oneAfterOther + both.wall) / meeting->seconds);
    }

    // The compression works on copies: the cached meeting stays for the next run.
    QTemporaryDir scratch(QDir(cacheRoot).filePath(QStringLiteral("compress-XXXXXX")));
    if (!scratch.isValid()) {
        std::fprintf(stderr, "refinement-bench: no scratch folder: %s\n", qPrintable(scratch.errorString()));
        return 1;
    }
    std::printf("\nCompressing copies of both WAV files to Ogg Opus (compressFile: encode, decode check, rename)...\n");
    Compression all;
    for (const QString& wav : { local, remote }) {
        const auto compressed = compressCopy(wav, scratch.path());
        if (!compressed)
            return 1;
        const double speed = compressed->audioSeconds / compressed->timing.wall;
        const double encodeSpeed = compressed->audioSeconds / (compressed->timing.wall - compressed->decodeWall);
        std::printf("  %-10s %.0f s: wall %.2f s, CPU %.2f s, %.0fx real time with the decode check; encode alone "
                    "%.0fx (target > %.0fx): %s; %lld -> %lld bytes, ratio %.1f:1\n",
            qPrintable(QFileInfo(wav).fileName()), compressed->audioSeconds, compressed->timing.wall,
            compressed->timing.cpu, speed, encodeSpeed, kOpusSpeedTarget, verdict(encodeSpeed > kOpusSpeedTarget),
            static_cast<long long>(compressed->wavBytes), static_cast<long long>(compressed->opusBytes),
            double(compressed->wavBytes) / double(compressed->opusBytes));
        all.decodeWall += compressed->decodeWall;
        all.audioSeconds += compressed->audioSeconds;
        all.wavBytes += compressed->wavBytes;
        all.opusBytes += compressed->opusBytes;
        all.timing.wall += compressed->timing.wall;
        all.timing.cpu += compressed->timing.cpu;
    }
    const double speed = all.audioSeconds / all.timing.wall;
    const double encodeSpeed = all.audioSeconds / (all.timing.wall - all.decodeWall);
    std::printf("  both: %.0fx real time with the decode check; encode alone %.0fx (target > %.0fx): %s; size ratio "
                "%.1f:1\n",
        speed, encodeSpeed, kOpusSpeedTarget, verdict(encodeSpeed > kOpusSpeedTarget),
        double(all.wavBytes) / double(all.opusBytes));
    return 0;
}

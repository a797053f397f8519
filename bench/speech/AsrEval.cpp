// Evaluates the speech recogniser on one recording against its reference text.
//
//   asr-eval --live|--offline|--refine WAV REFERENCE.txt [--model FOLDER]
//
// --offline decodes the file with the whole-file call (the live search, the live finals). --refine decodes it with
// the post-recording pass (transcribeFileThoroughly: each utterance's cepstral mean from the speech around it, the
// whole-file search settings). --live feeds it to a live session from another thread in real time (20 ms buffers),
// as capture would, and measures for every final result the time from the moment the audio of its last word had
// been fed to the moment the result arrived. The last line printed is "WER x%, RTF r, final latency p50 l s" (live)
// or "WER x%, RTF r" (offline, refine). RTF is the process's CPU time spent decoding divided by the audio's length
// (the whole-file calls include loading the model). A live run of two minutes or more also prints the RTF of the
// first and of the last minute of audio, so a cost that grows with the length of unbroken speech shows.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include "PocketSphinxRecognizer.h"
#include "SampleRate.h"
#include "detail/AudioFileReader.h"

namespace
{

using Clock = std::chrono::steady_clock;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QStringList normalisedWords(const QString& text)
{
    QString lower = text.toLower();
    lower.replace(QRegularExpression(QStringLiteral("[^a-z0-9' ]+")), QStringLiteral(" "));
    return lower.split(u' ', Qt::SkipEmptyParts);
}

// Word-level Levenshtein distance: substitutions, insertions and deletions.
int editDistance(const QStringList& reference, const QStringList& hypothesis)
{
    std::vector<int> previous(hypothesis.size() + 1);
    std::vector<int> current(hypothesis.size() + 1);
    for (qsizetype j = 0; j <= hypothesis.size(); ++j)
        previous[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        current[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= hypothesis.size(); ++j) {
            const int substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            current[j] = std::min({ substitution, previous[j] + 1, current[j - 1] + 1 });
        }
        std::swap(previous, current);
    }
    return previous[hypothesis.size()];
}

struct Run
{
    QStringList finals;
    double cpu = 0;
    std::vector<double> latencies;
    double firstMinuteCpu = 0;
    double lastMinuteCpu = 0;
};

int fail(const QString& message)
{
    std::fprintf(stderr, "asr-eval: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    PocketSphinxRecognizer::Options options;
    if (const qsizetype model = args.indexOf(QStringLiteral("--model")); model >= 0 && model + 1 < args.size()) {
        options.modelFolder = args.at(model + 1);
        args.remove(model, 2);
    }
    if (args.size() != 3 || (args[0] != u"--live" && args[0] != u"--offline" && args[0] != u"--refine"))
        return fail(QStringLiteral("usage: asr-eval --live|--offline|--refine WAV REFERENCE.txt [--model FOLDER]"));
    const bool live = args[0] == u"--live";
    const bool refine = args[0] == u"--refine";
    const QString wav = args[1];

    QFile referenceFile(args[2]);
    if (!referenceFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(args[2]));
    const QStringList reference = normalisedWords(QString::fromUtf8(referenceFile.readAll()));
    if (reference.isEmpty())
        return fail(QStringLiteral("the reference is empty"));

    auto samples = speech::detail::readMono16k(wav);
    if (!samples)
        return fail(samples.error());
    const double duration = double(samples.value().size()) / kStreamSampleRate;
    const PocketSphinxRecognizer recognizer(options);
    const QString locale = QStringLiteral("en-US");

    Run run;
    if (!live) {
        const double cpuBefore = cpuSeconds();
        auto results
            = refine ? recognizer.transcribeFileThoroughly(wav, locale) : recognizer.transcribeFile(wav, locale);
        run.cpu = cpuSeconds() - cpuBefore;
        if (!results)
            return fail(results.error().description());
        for (const SpeechResult& result : results.value())
            run.finals.append(result.text);
    } else {
        auto session = recognizer.prepareSession(locale);
        if (!session)
            return fail(session.error().description());
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        std::vector<Clock::time_point> fedAt; // wall time at which each 20 ms buffer had been fed
        std::vector<double> cpuAt; // the process's CPU time then: decoding keeps pace, so it is the cost so far
        constexpr std::size_t kBuffer = 320;
        fedAt.reserve(samples.value().size() / kBuffer + 1);
        cpuAt.reserve(samples.value().size() / kBuffer + 1);
        auto feed = std::make_shared<SpeechFeed>();
        const double cpuBefore = cpuSeconds();
        auto started = session.value()->start(
            feed,
            [&](const SpeechResult& result) {
                if (!result.isFinal)
                    return;
                const auto now = Clock::now();
                std::lock_guard lock(mutex);
                run.finals.append(result.text);
                const auto buffer = std::min(static_cast<std::size_t>(result.end * kStreamSampleRate) / kBuffer,
                    fedAt.empty() ? 0 : fedAt.size() - 1);
                if (!fedAt.empty())
                    run.latencies.push_back(std::chrono::duration<double>(now - fedAt[buffer]).count());
            },
            [&](const std::optional<QString>& failure) {
                if (failure)
                    std::fprintf(stderr, "asr-eval: %s\n", qPrintable(*failure));
                std::lock_guard lock(mutex);
                done = true;
                ended.notify_all();
            });
        if (!started)
            return fail(started.error().description());
        std::thread feeder([&] {
            const auto begin = Clock::now();
            const std::vector<std::int16_t> all = recognizerPcm(samples.value());
            for (std::size_t offset = 0, index = 0; offset < all.size(); offset += kBuffer, ++index) {
                std::this_thread::sleep_until(begin + std::chrono::microseconds(index * 20000));
                const std::size_t count = std::min(kBuffer, all.size() - offset);
                feed->push(
                    std::span<const std::int16_t>(all.data() + offset, count), double(offset) / kStreamSampleRate);
                const double cpu = cpuSeconds();
                std::lock_guard lock(mutex);
                fedAt.push_back(Clock::now());
                cpuAt.push_back(cpu);
            }
            feed->close();
        });
        feeder.join();
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return done; });
        const double cpuAfter = cpuSeconds();
        run.cpu = cpuAfter - cpuBefore;
        constexpr std::size_t kBuffersPerMinute = 60 * kStreamSampleRate / kBuffer;
        if (cpuAt.size() >= 2 * kBuffersPerMinute) {
            run.firstMinuteCpu = cpuAt[kBuffersPerMinute - 1] - cpuBefore;
            run.lastMinuteCpu = cpuAfter - cpuAt[cpuAt.size() - 1 - kBuffersPerMinute];
        }
    }

    const QStringList hypothesis = normalisedWords(run.finals.join(u' '));
    const int errors = editDistance(reference, hypothesis);
    std::printf("audio %.2f s, %lld reference words, %lld recognised words, %d errors\n", duration,
        static_cast<long long>(reference.size()), static_cast<long long>(hypothesis.size()), errors);
    std::printf("recognised: %s\n", qPrintable(hypothesis.join(u' ')));
    const double wer = 100.0 * errors / reference.size();
    const double rtf = duration > 0 ? run.cpu / duration : 0;
    if (!live) {
        std::printf("WER %.1f%%, RTF %.3f\n", wer, rtf);
        return 0;
    }
    std::sort(run.latencies.begin(), run.latencies.end());
    const double p50 = run.latencies.empty() ? 0 : run.latencies[run.latencies.size() / 2];
    if (run.firstMinuteCpu > 0)
        std::printf("RTF first minute %.3f, last minute %.3f, %lld finals\n", run.firstMinuteCpu / 60,
            run.lastMinuteCpu / 60, static_cast<long long>(run.finals.size()));
    std::printf("WER %.1f%%, RTF %.3f, final latency p50 %.2f s\n", wer, rtf, p50);
    return 0;
}

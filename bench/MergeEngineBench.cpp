// Feeds the merge engine a two-hour meeting of synthetic segments (two streams, four speakers, windowed mode) the
// way the live pipeline does, and prints how long its passes take on the GUI thread.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <QCoreApplication>
#include <QFuture>
#include <QLoggingCategory>
#include <QPromise>
#include <QTemporaryDir>

#include "ManualClock.h"
#include "base/Clock.h"
#include "diarization/DiarizationEmbeddingSource.h"
#include "live/MergeEngine.h"
#include "live/SpeakerRegistry.h"
#include "voiceid/VoiceMatcher.h"

namespace
{

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDimensions = 256;
// Must be at least 15 s, or no refinement pass runs and its mean divides by zero. At 7200 s the
// loop makes 1440 windows.
constexpr double kMeetingSeconds = 2 * 3600;
constexpr double kWindowStep = 5.0; // the windowed diarizer hands over a batch every 5 s of audio

// Each component gets noise of deviation 0.15 against the voices' own 1, so two samples of one
// speaker keep a cosine similarity near 0.98, while different speakers stay near 0.
QList<float> noisy(const QList<float>& base, std::mt19937& random)
{
    std::normal_distribution<float> noise(0, 0.15f);
    QList<float> out = base;
    for (float& v : out)
        v += noise(random);
    return out;
}

class NoVoices final : public VoiceMatcher
{
public:
    bool hasEnrolledVoices() const override { return false; }
    VoiceMatch bestMatch(const QList<float>&) const override { return {}; }
    QList<EnrolledVoice> allVoices() const override { return {}; }
};

// Answers every extraction at once with the voice of the stream's first speaker.
class ReadySource final : public DiarizationEmbeddingSource
{
public:
    explicit ReadySource(QList<float> voice)
        : m_voice(std::move(voice))
    { }
    // Ignores the time range. The future is already finished on return, and finish() has to run
    // before the local promise dies, since an unfinished QPromise cancels its future.
    QFuture<QList<float>> extractEmbedding(double, double) override
    {
        QPromise<QList<float>> promise;
        promise.start();
        promise.addResult(m_voice);
        promise.finish();
        return promise.future();
    }

private:
    QList<float> m_voice;
};

struct Timing
{
    double longestMs = 0;
    double totalMs = 0;
    int count = 0;

    // Runs `f` synchronously, so work that it only queues on the event loop is not counted.
    template <typename F> void measure(F&& f)
    {
        const auto start = Steady::now();
        f();
        const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        longestMs = std::max(longestMs, ms);
        totalMs += ms;
        ++count;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it is deleted last, after the engine and the application. The
    // variable below is set before either exists, which keeps the user's own settings out of the
    // run.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("OrvaneBench"));
    QLoggingCategory::setFilterRules(QStringLiteral("orvane.MergeEngine=false"));

    // The fixed seed gives the same voices and noise on each run; only the segment ids differ.
    std::mt19937 random(7);
    std::normal_distribution<float> component(0, 1);
    QList<QList<float>> voices;
    for (int i = 0; i < 4; ++i) {
        QList<float> v(kDimensions);
        for (float& x : v)
            x = component(random);
        voices.append(v);
    }

    ManualClock clock;
    NoVoices noVoices;
    MergeEngine engine(clock, noVoices);
    engine.reset({ .mode = DiarizationMode::Windowed });
    // The indexes match `first` in the loop below: voices 0 and 1 speak on the microphone, 2 and 3
    // in the meeting.
    ReadySource micSource(voices[0]);
    ReadySource meetingSource(voices[2]);
    engine.registerDiarizationManager(micSource, StreamType::Mic);
    engine.registerDiarizationManager(meetingSource, StreamType::Meeting);

    Timing merge;
    Timing refinement;
    // Falls due on every third window, so 480 times in two hours.
    double nextRefinement = 15.0;
    int window = 0;
    for (double t = kWindowStep; t <= kMeetingSeconds; t += kWindowStep, ++window) {
        for (StreamType stream : kAllStreamTypes) {
            const int first = stream == StreamType::Mic ? 0 : 2;
            const QString prefix = rawValue(stream) + u'-';
            const double from = t - kWindowStep;
            // Every tenth window the diarizer finds nobody, so its text waits and asks for an embedding.
            if (window % 10 != 3) {
                QList<TaggedSegment> turns;
                for (int k = 0; k < 2; ++k) {
                    // The order flips with each window: the microphone has speakers 0, 1 in window
                    // 0 and 1, 0 in window 1. One speaker's turns thus run on across the border,
                    // here 2.5 to 4.7 s and 5.0 to 7.2 s.
                    const int speaker = first + ((window + k) % 2);
                    const double start = from + k * 2.5;
                    turns.append(TaggedSegment { QUuid::createUuid(), stream, prefix + QString::number(speaker + 1),
                        start, start + 2.2, {}, noisy(voices[speaker], random), true, {} });
                }
                engine.addBatch(turns);
            }
            // The partial spans 4 s and both turns. The two finals after it each fit one turn: 0
            // to 1.9 s lies within 0 to 2.2 s, and 2.5 to 4.7 s matches the second exactly.
            engine.addASR(ASRSegment { stream, QStringLiteral("partial words"), from, t - 1, false, {} });
            engine.addASR(ASRSegment { stream, QStringLiteral("first words of the window"), from, from + 1.9, true,
                { WordTiming { QStringLiteral("first"), from, from + 0.4 } } });
            engine.addASR(ASRSegment { stream, QStringLiteral("second words of the window"), from + 2.5, from + 4.7,
                true, { WordTiming { QStringLiteral("second"), from + 2.5, from + 3.0 } } });
        }
        // Moves the engine's clock 5 s per window, in step with the audio, without any real
        // waiting.
        clock.advance(std::chrono::milliseconds(static_cast<int>(kWindowStep * 1000)));
        merge.measure([&] { engine.mergePass(); });
        // Kept outside measure(), so delivering the results counts towards neither pass.
        QCoreApplication::processEvents(); // extraction results come back
        if (t >= nextRefinement) {
            refinement.measure([&] { engine.refinementPass(); });
            nextRefinement += 15.0;
        }
    }
    engine.stopTimers();
    Timing flush;
    // Measured once, so longestMs is the whole duration.
    flush.measure([&] { engine.flushUnattributed(); });

    std::printf("merge engine, %.0f s meeting, %lld published rows\n", kMeetingSeconds,
        static_cast<long long>(engine.mergedSegments().size()));
    // The target is only printed; the exit code is 0 even when a pass exceeds it.
    std::printf("merge pass:      longest %.2f ms, mean %.3f ms over %d passes (target: longest under 16 ms)\n",
        merge.longestMs, merge.totalMs / merge.count, merge.count);
    std::printf("refinement pass: longest %.2f ms, mean %.3f ms over %d passes\n", refinement.longestMs,
        refinement.totalMs / refinement.count, refinement.count);
    std::printf("flush:           %.2f ms\n", flush.longestMs);
    return 0;
}

#include "PocketSphinxRecognizer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "RealtimeTranscriptionManager.h"
#include "RecordingMergeEngine.h"
#include "SpeechFixture.h"
#include "Wait.h"
#include "detail/PocketSphinxDecoder.h"

namespace
{

constexpr double kLeadSeconds = 2.0;

PocketSphinxRecognizer grammarRecognizer()
{
    PocketSphinxRecognizer::Options options;
    options.grammar = speechfixture::testGrammar();
    return PocketSphinxRecognizer(options);
}

// Two seconds of room noise, then the sentence, then (optionally) a second of room noise.
std::vector<float> recordingOf(const QString& text, bool trailingSilence, double* speechEnd)
{
    QTemporaryDir folder;
    std::vector<float> samples = speechfixture::roomNoise(kLeadSeconds);
    const std::vector<float> speech = speechfixture::speak16k(text, folder.path());
    EXPECT_FALSE(speech.empty()) << "espeak-ng produced no speech";
    samples.insert(samples.end(), speech.begin(), speech.end());
    *speechEnd = samples.size() / 16000.0;
    if (trailingSilence) {
        const auto tail = speechfixture::roomNoise(1.0);
        samples.insert(samples.end(), tail.begin(), tail.end());
    }
    return samples;
}

// Feeds samples in 20 ms buffers of the recogniser's 16-bit samples from another thread, as capture does.
void feedFromAnotherThread(
    const std::vector<float>& samples, const std::function<void(std::span<const std::int16_t>, double)>& feed)
{
    const std::vector<std::int16_t> pcm = recognizerPcm(samples);
    std::thread capture([&] {
        for (std::size_t offset = 0; offset < pcm.size(); offset += 320) {
            const std::size_t count = std::min<std::size_t>(320, pcm.size() - offset);
            feed(std::span<const std::int16_t>(pcm.data() + offset, count), offset / 16000.0);
        }
    });
    capture.join();
}

} // namespace

TEST(PocketSphinxRecognizer, LiveSessionGivesPartialsThenTheExactFinalWithTimedWords)
{
    const PocketSphinxRecognizer recognizer = grammarRecognizer();
    auto session = recognizer.prepareSession(QStringLiteral("en-US"));
    ASSERT_TRUE(session.hasValue()) << session.error().description().toStdString();

    double speechEnd = 0;
    const auto samples = recordingOf(QStringLiteral("open the red door"), true, &speechEnd);
    std::mutex mutex;
    std::condition_variable endedSignal;
    QList<SpeechResult> results;
    bool ended = false;
    std::optional<QString> failure;
    auto feed = std::make_shared<SpeechFeed>();
    ASSERT_TRUE(session.value()
                    ->start(
                        feed,
                        [&](const SpeechResult& result) {
                            std::lock_guard lock(mutex);
                            results.append(result);
                        },
                        [&](const std::optional<QString>& why) {
                            std::lock_guard lock(mutex);
                            failure = why;
                            ended = true;
                            endedSignal.notify_all();
                        })
                    .hasValue());
    feedFromAnotherThread(
        samples, [&](std::span<const std::int16_t> buffer, double start) { feed->push(buffer, start); });
    feed->close();
    std::unique_lock lock(mutex);
    ASSERT_TRUE(endedSignal.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
    EXPECT_FALSE(failure);

    QList<SpeechResult> finals;
    qsizetype firstVolatile = -1;
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (results[i].isFinal)
            finals.append(results[i]);
        else if (firstVolatile < 0)
            firstVolatile = i;
    }
    ASSERT_EQ(finals.size(), 1);
    const SpeechResult& final = finals.front();
    EXPECT_EQ(final.text, QStringLiteral("open the red door"));
    EXPECT_GE(firstVolatile, 0);
    EXPECT_TRUE(results.back().isFinal) << "the partials come before the final";

    ASSERT_EQ(final.wordTimings.size(), 4);
    QString joined;
    double previousEnd = kLeadSeconds - 0.3;
    for (const WordTiming& word : final.wordTimings) {
        joined += word.word;
        EXPECT_TRUE(word.word.startsWith(u' '));
        EXPECT_GE(word.start, previousEnd - 1e-9) << word.word.toStdString();
        EXPECT_GT(word.end, word.start);
        EXPECT_LE(word.end, speechEnd + 0.3);
        previousEnd = word.end;
    }
    EXPECT_EQ(joined.trimmed(), final.text);
    EXPECT_DOUBLE_EQ(final.start, final.wordTimings.front().start);
    EXPECT_DOUBLE_EQ(final.end, final.wordTimings.back().end);
}

TEST(PocketSphinxRecognizer, WholeFileGivesTheSameWordsFromAFileOfAnotherRate)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("close.wav")); // espeak-ng writes 22050 Hz
    ASSERT_TRUE(speechfixture::speakToFile(QStringLiteral("close the blue window"), path));
    auto results = grammarRecognizer().transcribeFile(path, QStringLiteral("en_US.UTF-8"));
    ASSERT_TRUE(results.hasValue()) << results.error().description().toStdString();
    ASSERT_EQ(results.value().size(), 1);
    EXPECT_TRUE(results.value().front().isFinal);
    EXPECT_EQ(results.value().front().text, QStringLiteral("close the blue window"));
    EXPECT_EQ(results.value().front().wordTimings.size(), 4);

    auto missing = grammarRecognizer().transcribeFile(folder.filePath(QStringLiteral("none.wav")), QStringLiteral("C"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_TRUE(missing.error().description().contains(QStringLiteral("none.wav")));
}

TEST(PocketSphinxRecognizer, LastFinalThatOnlyDeactivateFlushesStillArrives)
{
    const PocketSphinxRecognizer recognizer = grammarRecognizer();
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Mic, recognizer, merge);
    auto prepared = manager.prepare(nullptr, false, QStringLiteral("en-US"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(prepared.result().hasValue()) << prepared.result().error().description().toStdString();
    ASSERT_TRUE(manager.activate().hasValue());

    // The speech runs to the end of the input, so no silence closes the utterance before the input ends.
    double speechEnd = 0;
    const auto samples = recordingOf(QStringLiteral("turn on the kitchen light"), false, &speechEnd);
    auto handle = manager.feedHandle();
    feedFromAnotherThread(
        samples, [&](std::span<const std::int16_t> buffer, double start) { handle->yield(buffer, start); });

    QStringList finalsWhenDone;
    QFuture<void> done = manager.deactivate().then(&manager, [&] {
        for (const ASRSegment& segment : merge.asr) {
            if (segment.isFinal)
                finalsWhenDone.append(segment.text);
        }
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_EQ(finalsWhenDone, QStringList { QStringLiteral("turn on the kitchen light") });
    EXPECT_FALSE(merge.calledOffTheGuiThread);
    ASSERT_FALSE(merge.asr.isEmpty());
    EXPECT_EQ(merge.asr.back().stream, StreamType::Mic);
    EXPECT_FALSE(merge.asr.back().wordTimings.isEmpty());
}

namespace
{

struct LifecycleCase
{
    const char* name;
    const char* locale;
    bool modelFolderMissing;
    const char* expectedError; // nullptr: prepared and activated
};

class RecognizerLifecycle : public testing::TestWithParam<LifecycleCase>
{ };

} // namespace

TEST_P(RecognizerLifecycle, PreparesOrFailsWithItsText)
{
    const LifecycleCase& row = GetParam();
    QTemporaryDir empty;
    PocketSphinxRecognizer::Options options;
    if (row.modelFolderMissing)
        options.modelFolder = empty.filePath(QStringLiteral("no-model"));
    const PocketSphinxRecognizer recognizer(options);
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Meeting, recognizer, merge);
    EXPECT_EQ(manager.activate().error().description(),
        QStringLiteral("Transcription manager not prepared. Call prepare() first."));

    auto prepared = manager.prepare(nullptr, false, QString::fromUtf8(row.locale));
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }, std::chrono::seconds(30)));
    if (row.expectedError) {
        ASSERT_FALSE(prepared.result().hasValue());
        EXPECT_EQ(prepared.result().error().description(), QString::fromUtf8(row.expectedError));
        EXPECT_FALSE(manager.activate().hasValue());
        return;
    }
    ASSERT_TRUE(prepared.result().hasValue()) << prepared.result().error().description().toStdString();
    EXPECT_TRUE(manager.activate().hasValue());
    auto done = manager.deactivate();
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(merge.asr.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, RecognizerLifecycle,
    testing::Values(LifecycleCase { "English", "en_GB.UTF-8", false, nullptr },
        LifecycleCase { "CLocale", "C", false, nullptr }, LifecycleCase { "PosixLocale", "POSIX", false, nullptr },
        LifecycleCase {
            "UnsupportedLocale", "de_DE", false, "No supported locale found for on-device speech recognition." },
        LifecycleCase { "ModelFolderMissing", "en-US", true, "Speech recognition assets are not installed." }),
    [](const testing::TestParamInfo<LifecycleCase>& info) { return std::string(info.param.name); });

TEST(PocketSphinxRecognizer, MapsLocalesToTheEnglishModel)
{
    const PocketSphinxRecognizer recognizer;
    for (const char* name : { "en", "en_US", "en-AU", "C.UTF-8", "POSIX", "en_IE@euro" })
        EXPECT_EQ(recognizer.supportedLocale(QString::fromUtf8(name)), QStringLiteral("en-US")) << name;
    for (const char* name : { "fr_FR", "de", "", "eng", "ca_ES" })
        EXPECT_EQ(recognizer.supportedLocale(QString::fromUtf8(name)), std::nullopt) << name;
    EXPECT_TRUE(recognizer.assetsInstalled(QStringLiteral("en-US")));
    EXPECT_FALSE(recognizer.assetsInstalled(QStringLiteral("fr-FR")));
}

TEST(PocketSphinxDecoder, DropsFillersNoiseWordsAndVariantSuffixes)
{
    using speech::detail::spokenWord;
    for (const char* filler : { "<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]", "++BREATH++", "(NULL)", "" })
        EXPECT_EQ(spokenWord(filler), std::nullopt) << filler;
    EXPECT_EQ(spokenWord("the(2)"), QStringLiteral("the"));
    EXPECT_EQ(spokenWord("don't(3)"), QStringLiteral("don't"));
    EXPECT_EQ(spokenWord("hello"), QStringLiteral("hello"));
    EXPECT_EQ(spokenWord("a(b)"), QStringLiteral("a(b)"));
}

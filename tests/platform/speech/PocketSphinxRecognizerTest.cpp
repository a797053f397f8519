/*
 * Tests speech recognition from the word filter and the search for a quiet cutting point up to
 * whole files, live sessions and RealtimeTranscriptionManager. Most recognition tests build their
 * audio from synthesised sentences and room noise, so the expected words, and where needed their
 * times, are known from the samples put together. Live audio is pushed from a second thread in
 * short buffers, and its results come back through callbacks. Other tests drive
 * PocketSphinxDecoder directly, to share a language model between threads or to kill a process
 * while it loads.
 */
#include "PocketSphinxRecognizer.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "RecordingMergeEngine.h"
#include "Require.h"
#include "SampleRate.h"
#include "SpeechFixture.h"
#include "SpeechSynth.h"
#include "Wait.h"
#include "detail/PocketSphinxDecoder.h"
#include "speech/RealtimeTranscriptionManager.h"

using namespace std::chrono_literals;

namespace
{

// At 16 kHz this is 32000 samples, so the first word of a recording is expected at about 2.0 s.
constexpr double kLeadSeconds = 2.0;

// With a grammar set the recogniser listens for the test sentences; a default-constructed one uses
// the language model's search instead.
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
    *speechEnd = double(samples.size()) / kStreamSampleRate;
    // The end of speech is already noted at this point, so it does not include the tail. Without
    // the tail the input stops right after the last word.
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
    // Converted once before the thread starts. The spans handed out below point into this vector,
    // which stays alive because the thread is joined before the function returns.
    const std::vector<std::int16_t> pcm = recognizerPcm(samples);
    std::thread capture([&] {
        // The buffers follow each other without waiting, so the audio arrives faster than it would
        // from a microphone. The last one may be short: 1000 samples go out as 320, 320, 320 and
        // 40.
        for (std::size_t offset = 0; offset < pcm.size(); offset += 320) {
            const std::size_t count = std::min<std::size_t>(320, pcm.size() - offset);
            // The start time comes from the sample offset, not from a clock: the second buffer
            // starts at 320 / 16000 = 0.02 s.
            feed(std::span<const std::int16_t>(pcm.data() + offset, count), double(offset) / kStreamSampleRate);
        }
    });
    // After the join each buffer has been handed over, so a caller may close its feed straight
    // away.
    capture.join();
}

// Runs a live session over `samples` fed from another thread and hands back every result once it has ended.
QList<SpeechResult> liveResults(const PocketSphinxRecognizer& recognizer, const std::vector<float>& samples,
    std::chrono::seconds timeout, std::optional<QString>* failure)
{
    auto session = recognizer.prepareSession(QStringLiteral("en-US"));
    EXPECT_TRUE(session.hasValue()) << session.error().description().toStdString();
    if (!session)
        return {};
    // Guards the results, the failure text and the ended flag, which the callbacks write while
    // this thread may be waiting for them.
    std::mutex mutex;
    std::condition_variable endedSignal;
    QList<SpeechResult> results;
    bool ended = false;
    auto feed = std::make_shared<SpeechFeed>();
    const auto started = session.value()->start(
        feed,
        [&](const SpeechResult& result) {
            std::lock_guard lock(mutex);
            results.append(result);
        },
        [&](const std::optional<QString>& why) {
            std::lock_guard lock(mutex);
            *failure = why;
            ended = true;
            endedSignal.notify_all();
        });
    EXPECT_TRUE(started.hasValue());
    feedFromAnotherThread(
        samples, [&](std::span<const std::int16_t> buffer, double start) { feed->push(buffer, start); });
    // Marks the end of the input. It has to follow the last push, and the wait below relies on the
    // session then reporting its end.
    feed->close();
    std::unique_lock lock(mutex);
    // The predicate covers a session that ended before the wait began, whose notification would
    // otherwise be missed, as well as spurious wake-ups.
    EXPECT_TRUE(endedSignal.wait_for(lock, timeout, [&] { return ended; }));
    // After a timeout the partial results are withheld, so a caller does not take an unfinished
    // session for a complete one.
    return ended ? results : QList<SpeechResult> {};
}

} // namespace

TEST(PocketSphinxRecognizer, LiveSessionGivesPartialsThenTheExactFinalWithTimedWords)
{
    double speechEnd = 0;
    const auto samples = recordingOf(QStringLiteral("open the red door"), true, &speechEnd);
    std::optional<QString> failure;
    const QList<SpeechResult> results = liveResults(grammarRecognizer(), samples, std::chrono::seconds(30), &failure);
    EXPECT_FALSE(failure);

    QList<SpeechResult> finals;
    // Stays -1 when no partial arrives, which the check for at least 0 below turns into a failure.
    qsizetype firstVolatile = -1;
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (results[i].isFinal)
            finals.append(results[i]);
        else if (firstVolatile < 0)
            firstVolatile = i;
    }
    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(finals.size(), 1);
    const SpeechResult& final = finals.front();
    EXPECT_EQ(final.text, QStringLiteral("open the red door"));
    EXPECT_GE(firstVolatile, 0);
    EXPECT_TRUE(results.back().isFinal) << "the partials come before the final";

    ASSERT_EQ(final.wordTimings.size(), 4);
    QString joined;
    // Recognised word edges may lie a little off the spoken ones: the first word may start from
    // 2.0 - 0.3 = 1.7 s on, and the last may end up to 0.3 s after the speech.
    double previousEnd = kLeadSeconds - 0.3;
    for (const WordTiming& word : final.wordTimings) {
        joined += word.word;
        EXPECT_TRUE(word.word.startsWith(u' '));
        // Words may touch but not overlap; 1e-9 absorbs floating-point rounding when one starts
        // exactly where the other ends.
        EXPECT_GE(word.start, previousEnd - 1e-9) << word.word.toStdString();
        EXPECT_GT(word.end, word.start);
        EXPECT_LE(word.end, speechEnd + 0.3);
        previousEnd = word.end;
    }
    // Each word brings its own leading space, so plain joining gives " open the red door" and
    // trimming removes just the first space.
    EXPECT_EQ(joined.trimmed(), final.text);
    EXPECT_DOUBLE_EQ(final.start, final.wordTimings.front().start);
    EXPECT_DOUBLE_EQ(final.end, final.wordTimings.back().end);
}

TEST(PocketSphinxRecognizer, WholeFileGivesTheSameWordsFromAFileOfAnotherRate)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("close.wav")); // espeak-ng writes 22050 Hz
    ASSERT_TRUE(speechfixture::speakToFile(QStringLiteral("close the blue window"), path));
    // The locale is given in the form the environment uses, with a codeset, where the live test
    // passes a language tag.
    auto results = grammarRecognizer().transcribeFile(path, QStringLiteral("en_US.UTF-8"));
    ASSERT_TRUE(results.hasValue()) << results.error().description().toStdString();
    ASSERT_EQ(results.value().size(), 1);
    EXPECT_TRUE(results.value().front().isFinal);
    EXPECT_EQ(results.value().front().text, QStringLiteral("close the blue window"));
    EXPECT_EQ(results.value().front().wordTimings.size(), 4);

    // "C" is a supported locale, so the missing file is what makes this call fail, and its name
    // has to appear in the error.
    auto missing = grammarRecognizer().transcribeFile(folder.filePath(QStringLiteral("none.wav")), QStringLiteral("C"));
    ASSERT_FALSE(missing.hasValue());
    EXPECT_TRUE(missing.error().description().contains(QStringLiteral("none.wav")));
}

TEST(PocketSphinxRecognizer, ThoroughPassGivesTheSpokenWordsTimedWithinTheFile)
{
    // The three test sentences apart by a second of room noise, written at 16 kHz: the pass decodes the file once
    // as a whole, its means taken from the speech around each sentence.
    QTemporaryDir folder;
    std::vector<float> samples = speechfixture::roomNoise(kLeadSeconds);
    std::vector<std::pair<double, double>> spans; // where each sentence was spoken
    for (const QString& sentence : speechfixture::testSentences()) {
        const std::vector<float> speech = speechfixture::speak16k(sentence, folder.path());
        ASSERT_FALSE(speech.empty()) << "espeak-ng produced no speech";
        // Taken before the sentence is appended, so the span is measured from the samples
        // themselves: the first one starts at 32000 / 16000 = 2.0 s.
        const double start = double(samples.size()) / kStreamSampleRate;
        samples.insert(samples.end(), speech.begin(), speech.end());
        spans.emplace_back(start, double(samples.size()) / kStreamSampleRate);
        const auto gap = speechfixture::roomNoise(1.0);
        samples.insert(samples.end(), gap.begin(), gap.end());
    }
    const QString path = folder.filePath(QStringLiteral("three.wav"));
    ASSERT_TRUE(testspeech::writeWav(path.toStdString(), samples));

    auto results = grammarRecognizer().transcribeFileThoroughly(path, QStringLiteral("en_US.UTF-8"));
    ASSERT_TRUE(results.hasValue()) << results.error().description().toStdString();
    QStringList texts;
    for (const SpeechResult& result : results.value())
        texts.append(result.text);
    // Has to hold before the loop below, which uses the index of a result to look up the span of
    // its sentence.
    ASSERT_EQ(texts, speechfixture::testSentences());

    // Not reset between results, so the words have to stay in order across sentences as well as
    // inside them.
    double previousEnd = 0;
    for (qsizetype i = 0; i < results.value().size(); ++i) {
        const SpeechResult& result = results.value()[i];
        EXPECT_TRUE(result.isFinal);
        // A text with n spaces has n + 1 words: "open the red door" has 3 spaces and needs 4
        // timings.
        ASSERT_EQ(result.wordTimings.size(), result.text.count(u' ') + 1) << result.text.toStdString();
        QString joined;
        for (const WordTiming& word : result.wordTimings) {
            joined += word.word;
            EXPECT_TRUE(word.word.startsWith(u' ') && !word.word.startsWith(QStringLiteral("  ")))
                << word.word.toStdString();
            // Seconds from the file's start, in order, within the sentence's own stretch of the file.
            EXPECT_GE(word.start, previousEnd - 1e-9) << word.word.toStdString();
            // The same 0.3 s of tolerance as in the live test. With a whole second of noise
            // between sentences, a word timed into a neighbouring sentence still fails.
            EXPECT_GE(word.start, spans[std::size_t(i)].first - 0.3) << word.word.toStdString();
            EXPECT_GT(word.end, word.start) << word.word.toStdString();
            EXPECT_LE(word.end, spans[std::size_t(i)].second + 0.3) << word.word.toStdString();
            previousEnd = word.end;
        }
        EXPECT_EQ(joined.trimmed(), result.text);
        EXPECT_DOUBLE_EQ(result.start, result.wordTimings.front().start);
        EXPECT_DOUBLE_EQ(result.end, result.wordTimings.back().end);
    }
}

// The language model's search, as recordings use it. Its decoder gets a dictionary cut down to the words the model
// knows, or the whole dictionary when no temporary file can be written: both hear the same words.
TEST(PocketSphinxRecognizer, TheLanguageModelSearchHearsTheSameWordsWithTheWholeDictionary)
{
    QTemporaryDir folder;
    std::vector<float> samples = speechfixture::roomNoise(kLeadSeconds);
    for (const QString& sentence : speechfixture::testSentences()) {
        const std::vector<float> speech = speechfixture::speak16k(sentence, folder.path());
        ASSERT_FALSE(speech.empty()) << "espeak-ng produced no speech";
        samples.insert(samples.end(), speech.begin(), speech.end());
        const auto gap = speechfixture::roomNoise(1.0);
        samples.insert(samples.end(), gap.begin(), gap.end());
    }
    const QString path = folder.filePath(QStringLiteral("three.wav"));
    ASSERT_TRUE(testspeech::writeWav(path.toStdString(), samples));
    // Joins the results into one line, so the comparison is about the words and not about where
    // one result ends and the next begins.
    const auto texts = [](const QList<SpeechResult>& results) {
        QStringList all;
        for (const SpeechResult& result : results)
            all.append(result.text);
        return all.join(u' ');
    };

    // No grammar is set, which is what selects the language model's search.
    const PocketSphinxRecognizer recognizer;
    auto cutDown = recognizer.transcribeFile(path, QStringLiteral("en-US"));
    ASSERT_TRUE(cutDown.hasValue()) << cutDown.error().description().toStdString();

    // A temporary folder that is a file: nothing can be made in it, even by root.
    const QString notAFolder = folder.filePath(QStringLiteral("not-a-folder"));
    // Opening for writing creates the file, and the unnamed QFile closes it again at the end of
    // the statement.
    ASSERT_TRUE(QFile(notAFolder).open(QIODevice::WriteOnly));
    // A null array means the variable was not set, which differs from set but empty; the restore
    // below depends on that difference.
    const QByteArray temporary = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(notAFolder));
    auto whole = recognizer.transcribeFile(path, QStringLiteral("en-US"));
    // Restored before the next assertion, which could leave the test, so that later tests find
    // their temporary folder again.
    if (temporary.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", temporary);
    ASSERT_TRUE(whole.hasValue()) << whole.error().description().toStdString();

    // Without this, two passes that both heard nothing would count as equal.
    EXPECT_FALSE(texts(cutDown.value()).isEmpty());
    EXPECT_EQ(texts(cutDown.value()).toStdString(), texts(whole.value()).toStdString());
}

// The cut-down dictionary is read through the loading process's handle, its name already gone: a process killed
// while its decoder loads leaves nothing in the temporary folder. The child below is killed while its decoder reads
// the dictionary.
TEST(PocketSphinxRecognizer, ADecoderKilledWhileItLoadsLeavesNoDictionaryBehind)
{
    QTemporaryDir folder;
    const QDir model(PocketSphinxRecognizer::defaultModelFolder());
    const speech::detail::PocketSphinxModel files { model.filePath(QStringLiteral("en-us")),
        model.filePath(QStringLiteral("en-us.lm.bin")), model.filePath(QStringLiteral("cmudict-en-us.dict")), {} };
    ORVANE_REQUIRE(QFileInfo::exists(files.languageModel), "the English speech model (scripts/setup installs it)");
    // Worked out before the fork, because both the child and the descriptor check in the parent
    // need it.
    const QByteArray temporary = QFile::encodeName(folder.path());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Changes the child's environment alone, so the dictionary goes into the watched folder
        // while the parent keeps its own setting.
        setenv("TMPDIR", temporary.constData(), 1);
        const auto loaded = speech::detail::PocketSphinxDecoder::load(files);
        // _exit ends the child without returning into the test: no destructor removes the parent's
        // folder and no exit handler runs. An exit code of 3 appears as status 768 in the message
        // below, since the code sits in the second byte.
        _exit(loaded.hasValue() ? 0 : 3);
    }
    // The child's descriptors into the folder: the temporary file's own, and the decoder's while it reads it.
    const auto descriptorsIntoTheFolder = [&] {
        // On Linux each entry here is a link from a descriptor number to the path of the open
        // file.
        const QString fds = QStringLiteral("/proc/%1/fd/").arg(child);
        int open = 0;
        // QDir::System is needed to list links whose target no longer exists, and the dictionary's
        // name is already gone while it is open.
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t size = readlink(QFile::encodeName(fds + fd).constData(), target, sizeof target);
            // readlink adds no terminating zero, so the view takes its length from the return
            // value; -1 means the descriptor was closed after the listing. Comparing the start of
            // the path also matches a removed file, which Linux shows with " (deleted)" at the
            // end, and the slash rules out a folder whose name merely begins the same way.
            if (size > 0 && QByteArrayView(target, size).startsWith(QByteArray(temporary + '/')))
                ++open;
        }
        return open;
    };
    // Killed as the decoder reads the dictionary, or a moment after the file was made should that be missed: the
    // decoder still loads then (it keeps the file open to the end, well over that moment).
    std::optional<QDeadlineTimer> afterTheFile;
    int status = 0;
    bool ended = false;
    // Polls without sleeping, because the moment in which both descriptors are open can be short.
    // The 60 s limit keeps a child that hangs from blocking the test run.
    for (QDeadlineTimer deadline(60s); !deadline.hasExpired();) {
        const int open = descriptorsIntoTheFolder();
        if (open >= 2 || (afterTheFile && afterTheFile->hasExpired()))
            break;
        // The timer starts when the file is first seen and is not restarted by later rounds, or it
        // would never run out.
        if (open == 1 && !afterTheFile)
            afterTheFile = QDeadlineTimer(150ms);
        // WNOHANG returns at once while the child still runs. When the child has ended, this call
        // reaps it, and the flag then prevents a signal to a process id that may already belong to
        // another process.
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        kill(child, SIGKILL);
        // Waits until the child is really gone, so the folder is inspected in its final state and
        // no zombie remains.
        waitpid(child, &status, 0);
    }
    // An empty folder proves something only if the child was stopped while loading; one that
    // finished normally would have had the chance to tidy up.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the child was not killed while it loaded; it ended with status " << status;
    EXPECT_EQ(
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).join(u' ').toStdString(),
        "");
}

// Two live decoders that share one language model, decoding two streams at the same time on two threads, hear
// what each stream's decoder hears with a model of its own.
TEST(PocketSphinxRecognizer, LiveDecodersSharingTheLanguageModelHearWhatEachHearsAlone)
{
    using speech::detail::LanguageModelUse;
    using speech::detail::PocketSphinxDecoder;
    const QDir folder(PocketSphinxRecognizer::defaultModelFolder());
    const speech::detail::PocketSphinxModel model { folder.filePath(QStringLiteral("en-us")),
        folder.filePath(QStringLiteral("en-us.lm.bin")), folder.filePath(QStringLiteral("cmudict-en-us.dict")), {} };
    ORVANE_REQUIRE(QFileInfo::exists(model.languageModel), "the English speech model (scripts/setup installs it)");
    const QStringList sentences = speechfixture::testSentences();
    // The streams below use the sentences at 0, 1 and 2.
    ASSERT_GE(sentences.size(), 3);
    // recordingOf needs a place to write the end of the speech; the value is not used in this
    // test.
    double end = 0;
    // The two streams carry different words, so a decoder that picked up state from the other
    // would show it in its text.
    const std::vector<std::int16_t> streams[] = {
        recognizerPcm(recordingOf(sentences[0] + u". " + sentences[1], true, &end)),
        recognizerPcm(recordingOf(sentences[2], true, &end)),
    };
    // Every final's words, the stream decoded as the live session does: a third of a second at a time.
    const auto decode = [](PocketSphinxDecoder& decoder, const std::vector<std::int16_t>& pcm) {
        QStringList finals;
        const auto collect = [&finals](const SpeechResult& result) {
            if (result.isFinal)
                finals.append(result.text);
        };
        // 4800 samples are 0.3 s at 16 kHz, and the last piece may be shorter. Each piece is
        // passed with its start time in seconds, 0.3 for the second one.
        for (std::size_t offset = 0; offset < pcm.size(); offset += 4800) {
            const std::size_t count = std::min<std::size_t>(4800, pcm.size() - offset);
            EXPECT_TRUE(
                decoder.process({ pcm.data() + offset, count }, double(offset) / kStreamSampleRate, true, collect)
                    .hasValue());
        }
        // Speech still open when the samples run out becomes a final here, so leaving this call
        // out could lose the last words.
        EXPECT_TRUE(decoder.finish(collect).hasValue());
        return finals.join(u' ').toStdString();
    };

    std::string alone[2];
    for (int stream = 0; stream < 2; ++stream) {
        // Each baseline decoder is destroyed at the end of its round, before the shared ones are
        // loaded.
        auto own = PocketSphinxDecoder::load(model, PocketSphinxDecoder::liveArguments(), LanguageModelUse::own);
        ASSERT_TRUE(own.hasValue()) << own.error().description().toStdString();
        alone[stream] = decode(*own.value(), streams[stream]);
        EXPECT_FALSE(alone[stream].empty());
    }

    // ASSERT macros work only in functions that return void, so a failed load is recorded here and
    // reported as a null pointer, which the caller asserts on.
    const auto loadShared = [&model] {
        auto loaded = PocketSphinxDecoder::load(model, PocketSphinxDecoder::liveArguments(), LanguageModelUse::shared);
        EXPECT_TRUE(loaded.hasValue()) << loaded.error().description().toStdString();
        return loaded ? std::move(loaded.value()) : nullptr;
    };
    // Both are loaded before either starts to decode, so they hold the model at the same time.
    std::unique_ptr<PocketSphinxDecoder> shared[] = { loadShared(), loadShared() };
    ASSERT_TRUE(shared[0] && shared[1]);
    std::string together[2];
    {
        // Each thread has its own decoder, stream and result string, so the test itself needs no
        // lock; the language model is what the two decoders have in common.
        std::jthread first([&] { together[0] = decode(*shared[0], streams[0]); });
        std::jthread second([&] { together[1] = decode(*shared[1], streams[1]); });
    }
    // Both threads have been joined by now, since a jthread joins when its block ends, so the
    // strings can be read.
    EXPECT_EQ(together[0], alone[0]);
    EXPECT_EQ(together[1], alone[1]);

    // A decoder loaded while others hold the model keeps it when they go.
    std::unique_ptr<PocketSphinxDecoder> last = loadShared();
    ASSERT_TRUE(last);
    // Both earlier holders go before the last decoder is used. Its stream is the second one, so
    // the expected text is the second baseline.
    shared[0].reset();
    shared[1].reset();
    EXPECT_EQ(decode(*last, streams[1]), alone[1]);
}

TEST(PocketSphinxRecognizer, ThoroughPassFailsAsTheWholeFileCallDoes)
{
    QTemporaryDir folder;
    const QString spoken = folder.filePath(QStringLiteral("open.wav"));
    ASSERT_TRUE(speechfixture::speakToFile(QStringLiteral("open the red door"), spoken));
    PocketSphinxRecognizer::Options noModel;
    noModel.modelFolder = folder.filePath(QStringLiteral("no-model"));
    // Each row has one thing wrong and the rest valid, so the error can be traced to the file, the
    // locale or the model folder.
    const struct
    {
        const char* name;
        PocketSphinxRecognizer recognizer;
        QString path;
        const char* locale;
    } rows[] = {
        { "MissingFile", grammarRecognizer(), folder.filePath(QStringLiteral("none.wav")), "C" },
        { "UnsupportedLocale", grammarRecognizer(), spoken, "de_DE" },
        { "ModelMissing", PocketSphinxRecognizer(noModel), spoken, "en-US" },
    };
    for (const auto& row : rows) {
        auto thorough = row.recognizer.transcribeFileThoroughly(row.path, QString::fromUtf8(row.locale));
        auto plain = row.recognizer.transcribeFile(row.path, QString::fromUtf8(row.locale));
        ASSERT_FALSE(thorough.hasValue()) << row.name;
        ASSERT_FALSE(plain.hasValue()) << row.name;
        // The texts are compared with each other instead of with a fixed wording, so the test
        // holds the two calls together even if the wording changes.
        EXPECT_EQ(thorough.error().description(), plain.error().description()) << row.name;
    }
}

TEST(PocketSphinxRecognizer, LastFinalThatOnlyDeactivateFlushesStillArrives)
{
    const PocketSphinxRecognizer recognizer = grammarRecognizer();
    RecordingMergeEngine merge;
    // Declared after the recogniser and the merge engine it is given, so it is destroyed before
    // them.
    RealtimeTranscriptionManager manager(StreamType::Mic, recognizer, merge);
    auto prepared = manager.prepare(nullptr, false, QStringLiteral("en-US"));
    // Waits for the future to finish first, because result() would block this thread until then.
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(prepared.result().hasValue()) << prepared.result().error().description().toStdString();
    ASSERT_TRUE(manager.activate().hasValue());

    // The speech runs to the end of the input, so no silence closes the utterance before the input ends.
    double speechEnd = 0;
    const auto samples = recordingOf(QStringLiteral("turn on the kitchen light"), false, &speechEnd);
    auto handle = manager.feedHandle();
    feedFromAnotherThread(
        samples, [&](std::span<const std::int16_t> buffer, double start) { handle->yield(buffer, start); });

    // Filled inside the continuation, so it holds the finals that had arrived when deactivate
    // finished. A final delivered later would be in the merge engine but not in this list, and the
    // comparison below would fail.
    QStringList finalsWhenDone;
    // Passing the manager as context runs the continuation in the thread the manager belongs to.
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

// One row of the lifecycle table: a locale and a model folder setting, with the error text that
// preparing has to give for them.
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
    // The temporary folder is empty, so the path inside it names a folder that does not exist.
    // Otherwise the default model folder stays in use.
    if (row.modelFolderMissing)
        options.modelFolder = empty.filePath(QStringLiteral("no-model"));
    const PocketSphinxRecognizer recognizer(options);
    RecordingMergeEngine merge;
    RealtimeTranscriptionManager manager(StreamType::Meeting, recognizer, merge);
    // Activating before preparing has to fail with this text in each row, including those that
    // prepare successfully afterwards.
    EXPECT_EQ(manager.activate().error().description(),
        QStringLiteral("Transcription manager not prepared. Call prepare() first."));

    auto prepared = manager.prepare(nullptr, false, QString::fromUtf8(row.locale));
    ASSERT_TRUE(testsupport::waitUntil([&] { return prepared.isFinished(); }, std::chrono::seconds(30)));
    if (row.expectedError) {
        ASSERT_FALSE(prepared.result().hasValue());
        EXPECT_EQ(prepared.result().error().description(), QString::fromUtf8(row.expectedError));
        // A failed prepare leaves the manager unprepared, so activating is still refused.
        EXPECT_FALSE(manager.activate().hasValue());
        return;
    }
    ASSERT_TRUE(prepared.result().hasValue()) << prepared.result().error().description().toStdString();
    EXPECT_TRUE(manager.activate().hasValue());
    auto done = manager.deactivate();
    EXPECT_TRUE(testsupport::waitUntil([&] { return done.isFinished(); }, std::chrono::seconds(30)));
    // No audio was fed, so a full start and stop must not produce a segment, not even an empty
    // one.
    EXPECT_TRUE(merge.asr.isEmpty());
}

// The last argument turns the name of a row into the last part of the test name, so names must be
// unique and made of letters, digits or underscores.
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
    // The language alone decides: country, codeset and modifier do not matter, and "C" and "POSIX"
    // count as English.
    for (const char* name : { "en", "en_US", "en-AU", "C.UTF-8", "POSIX", "en_IE@euro" })
        EXPECT_EQ(recognizer.supportedLocale(QString::fromUtf8(name)), QStringLiteral("en-US")) << name;
    // "eng" and "ca_ES" show that matching the first letters is not enough, as they begin like
    // "en" and, apart from case, like "C".
    for (const char* name : { "fr_FR", "de", "", "eng", "ca_ES" })
        EXPECT_EQ(recognizer.supportedLocale(QString::fromUtf8(name)), std::nullopt) << name;
    EXPECT_TRUE(recognizer.assetsInstalled(QStringLiteral("en-US")));
    EXPECT_FALSE(recognizer.assetsInstalled(QStringLiteral("fr-FR")));
}

TEST(PocketSphinxRecognizer, SpeechWithoutPausesIsCutIntoShortFinalsThatKeepEveryWordOnce)
{
    ASSERT_TRUE(testspeech::espeakAvailable());
    // The test sentences in an irregular order for 130 s, apart by 0.15 s of room noise: too short a pause for
    // the recogniser to hear the end of an utterance.
    const QStringList sentences = speechfixture::testSentences();
    std::vector<std::vector<float>> spoken;
    for (const QString& sentence : sentences) {
        // The silence around each synthesised sentence is cut off, or it would add to the 0.15 s
        // of noise and give the recogniser a pause long enough to end an utterance.
        spoken.push_back(testspeech::trimSilence(
            testspeech::synthesize({ testspeech::Voice::Engine::Espeak, "en-us", 160 }, sentence.toStdString())));
        ASSERT_FALSE(spoken.back().empty()) << "espeak-ng produced no speech";
    }
    const std::vector<float> breath = speechfixture::roomNoise(0.15);
    std::vector<float> samples = speechfixture::roomNoise(1.0);
    QStringList words;
    // Runs until 130 * 16000 = 2080000 samples are reached. The fixed start value makes the order
    // irregular but the same in each run.
    for (std::uint32_t state = 7; samples.size() < 130 * kStreamSampleRate;) {
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on. From 7 the first
        // state is 1025555898, whose upper half is 15648; with three sentences 15648 % 3 = 0 picks
        // the first.
        state = state * 1664525u + 1013904223u;
        const std::size_t which = (state >> 16) % sentences.size();
        samples.insert(samples.end(), spoken[which].begin(), spoken[which].end());
        samples.insert(samples.end(), breath.begin(), breath.end());
        // Recorded in the order spoken, which makes this list the expected transcript.
        words += sentences[which].split(u' ');
    }
    const std::vector<float> tail = speechfixture::roomNoise(1.0);
    samples.insert(samples.end(), tail.begin(), tail.end());

    PocketSphinxRecognizer::Options options;
    options.grammar = speechfixture::talkGrammar();
    std::optional<QString> failure;
    const QList<SpeechResult> results
        = liveResults(PocketSphinxRecognizer(options), samples, std::chrono::seconds(300), &failure);
    EXPECT_FALSE(failure);

    QStringList recognised;
    QStringList finals;
    // Runs on across the finals, so a word heard again after a cut with an earlier time fails the
    // order check.
    double previousEnd = 0;
    for (const SpeechResult& result : results) {
        if (!result.isFinal)
            continue;
        finals.append(result.text);
        // A final may exceed the decoder's limit by up to a second before it counts as not cut.
        EXPECT_LE(result.end - result.start, speech::detail::PocketSphinxDecoder::kMaxUtteranceSeconds + 1.0)
            << result.text.toStdString();
        for (const WordTiming& word : result.wordTimings) {
            EXPECT_GE(word.start, previousEnd - 1e-9) << word.word.toStdString() << " at " << word.start;
            EXPECT_GT(word.end, word.start);
            previousEnd = word.end;
            recognised.append(word.word.trimmed());
        }
    }
    // Every cut leaves the words on both sides once, so together the finals are the words spoken.
    EXPECT_GE(finals.size(), 9);
    EXPECT_EQ(recognised.join(u' ').toStdString(), words.join(u' ').toStdString());
    EXPECT_LE(previousEnd, double(samples.size()) / kStreamSampleRate);

    // The whole-file call cuts the same utterances.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("talk.wav"));
    ASSERT_TRUE(testspeech::writeWav(path.toStdString(), samples));
    auto fromFile = PocketSphinxRecognizer(options).transcribeFile(path, QStringLiteral("en-US"));
    ASSERT_TRUE(fromFile.hasValue()) << fromFile.error().description().toStdString();
    QStringList fileFinals;
    for (const SpeechResult& result : fromFile.value())
        fileFinals.append(result.text);
    // Comparing the lists, not the joined words, also requires the cuts to fall between the same
    // words.
    EXPECT_EQ(fileFinals, finals);
}

TEST(PocketSphinxDecoder, DropsFillersNoiseWordsAndVariantSuffixes)
{
    using speech::detail::spokenWord;
    // Markers in angle brackets, square brackets, plus signs or parentheses are not spoken words,
    // and neither is an empty entry; each gives no value at all, not an empty string.
    for (const char* filler : { "<s>", "</s>", "<sil>", "[NOISE]", "[SPEECH]", "++BREATH++", "(NULL)", "" })
        EXPECT_EQ(spokenWord(filler), std::nullopt) << filler;
    // The dictionary numbers alternative pronunciations of a word in parentheses, and that number
    // must not reach the transcript.
    EXPECT_EQ(spokenWord("the(2)"), QStringLiteral("the"));
    EXPECT_EQ(spokenWord("don't(3)"), QStringLiteral("don't"));
    EXPECT_EQ(spokenWord("hello"), QStringLiteral("hello"));
    // A letter in the parentheses is not a pronunciation number, so the word stays whole.
    EXPECT_EQ(spokenWord("a(b)"), QStringLiteral("a(b)"));
}

namespace
{

// One row of the table for quietestPoint: where the silence lies in a buffer and which sample
// index has to come back.
struct QuietCase
{
    const char* name;
    std::size_t length;
    std::size_t quietFrom; // samples [quietFrom, quietTo) are silent, the others loud
    std::size_t quietTo;
    std::size_t expected;
};

class QuietestPoint : public testing::TestWithParam<QuietCase>
{ };

} // namespace

TEST_P(QuietestPoint, IsTheMiddleOfTheQuietest100Ms)
{
    const QuietCase& row = GetParam();
    std::vector<std::int16_t> samples(row.length);
    std::uint32_t state = 99;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Wraps at 32 bits like the generator above, so the noise is the same in each run.
        state = state * 1664525u + 1013904223u;
        // The upper 16 bits give 0 to 65535, and subtracting 32768 moves that to -32768 to 32767,
        // the full range of a 16-bit sample.
        const auto loud = static_cast<std::int16_t>(static_cast<std::int32_t>(state >> 16) - 32768);
        samples[i] = i >= row.quietFrom && i < row.quietTo ? 0 : loud;
    }
    EXPECT_EQ(speech::detail::quietestPoint(samples), row.expected);
}

// A window of 100 ms is 1600 samples at 16 kHz, so its middle lies 800 after its start. In the
// first row the silence starts at 19200 and the earliest fully silent window gives 19200 + 800 =
// 20000; in the long gap 8000 + 800 = 8800 wins over equally silent later windows. The last row
// has 1000 loud samples, too few for a window, and still has to return a point inside the buffer,
// 480.
INSTANTIATE_TEST_SUITE_P(Table, QuietestPoint,
    testing::Values(QuietCase { "GapBetweenWords", 48000, 19200, 21600, 20000 },
        QuietCase { "GapAtTheStart", 48000, 0, 1600, 800 }, QuietCase { "GapAtTheEnd", 48000, 46400, 48000, 47200 },
        QuietCase { "LongGapItsEarliestWindow", 48000, 8000, 16000, 8800 },
        QuietCase { "ShorterThanAWindow", 1000, 0, 0, 480 }),
    [](const testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

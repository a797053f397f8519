/*
 * Runs the refiner on scripted recognition and diarization, so the outcome depends on the answers
 * stored per file path and not on any audio. The fixture creates empty files, builds a refiner
 * around a fake recognizer, a diarizer factory and a locale getter, and passes it the live
 * segments. Answers, locale and failures have to be set before refining, because the callbacks
 * read them during the run. Progress states are collected from a signal and compared with the
 * expected sequence. A scenario table mixes missing, failed and wordless streams; separate tests
 * cover ordering, the asynchronous call and errors.
 */
#include "refinement/PostRecordingRefiner.h"

#include <map>

#include <gtest/gtest.h>

#include <QFile>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include "FakeSpeechRecognizer.h"
#include "ScriptedDiarizer.h"
#include "Wait.h"
#include "refinement/RefinementProgress.h"

namespace
{

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

using Kind = RefinementProgress::State::Kind;
using State = RefinementProgress::State;

// One file's offline answers: its speaker turns (or a failure) and its recognised results (or a failure).
struct FileAnswers
{
    std::optional<std::vector<diarizer::SpeakerSegment>> turns; // none: diarization fails
    std::optional<QList<SpeechResult>> results; // none: transcription fails
};

// The list must not be empty and must be in time order, since the result's span comes from its
// first and last word: words at 0.1-0.5 and 0.6-1.2 give 0.1-1.2.
SpeechResult result(std::initializer_list<WordTiming> words)
{
    SpeechResult out;
    out.isFinal = true;
    out.wordTimings = words;
    out.start = words.begin()->start;
    out.end = std::prev(words.end())->end;
    return out;
}

// Each call makes a fresh identity, which lets a test tell a live segment that was kept from a
// refined one with the same text.
TaggedSegment live(StreamType stream, const char* speaker, double start, double end, const char* text)
{
    return { QUuid::createUuid(), stream, s(speaker), start, end, s(text), {}, true, {} };
}

// A segment as a table shows it.
struct Shown
{
    QString speaker;
    QString text;
    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this overload through the namespace of Shown, so the two must stay together;
// without it a failed comparison would not show the texts readably.
void PrintTo(const Shown& shown, std::ostream* out)
{
    *out << shown.speaker.toStdString() << " '" << shown.text.toStdString() << "'";
}

// Times, streams and identities are dropped, so a comparison through this checks speaker, text and
// order only.
std::vector<Shown> shown(const QList<TaggedSegment>& segments)
{
    std::vector<Shown> out;
    for (const TaggedSegment& segment : segments)
        out.push_back({ segment.speaker, segment.text });
    return out;
}

class PostRecordingRefinerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // No live speech here: each whole file is recognised by its scripted answers in the post-recording
        // pass only.
        m_recognizer.language = s("en");
        m_recognizer.prepareFailure = TranscriptionError::recognizer(s("no live sessions here"));
        // A refiner that took the live path would get one of these errors instead of words, and
        // the tests that expect refined segments would fail.
        m_recognizer.fileFailure = TranscriptionError::recognizer(s("the live pass is not for refinement"));
        m_recognizer.thoroughResults
            = [this](const QString& path) -> Expected<QList<SpeechResult>, TranscriptionError> {
            // The lookup happens when the recognizer is called, so tests may fill m_answers after
            // SetUp. An unknown path and an entry without results both fail, while an empty list
            // is a success that holds no words.
            const auto found = m_answers.find(path);
            if (found == m_answers.end() || !found->second.results)
                return makeUnexpected(TranscriptionError::recognizer(s("The recording cannot be decoded.")));
            return *found->second.results;
        };
        ASSERT_TRUE(m_folder.isValid());
        m_local = m_folder.filePath(s("local.wav"));
        m_remote = m_folder.filePath(s("remote.wav"));
        // No context object is given, so the lambda runs directly in the emitting thread and
        // m_states keeps the order of the signals.
        QObject::connect(
            &m_progress, &RefinementProgress::stateChanged, [this] { m_states.push_back(m_progress.state()); });
    }

    // The files exist (their content is the scripted answers').
    void makeFiles(bool local, bool remote)
    {
        // Opening for writing is enough to create an empty file. A path that is not wanted stays
        // without a file, and the scenarios still pass it to the refiner, which has to treat that
        // stream as absent.
        for (const auto& [wanted, path] : { std::pair { local, m_local }, std::pair { remote, m_remote } }) {
            if (!wanted)
                continue;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    PostRecordingRefiner::RefineResult refine(std::optional<QString> local, std::optional<QString> remote)
    {
        // The factory and the locale getter read the fixture when called, so m_prepareFails and
        // m_locale take effect if set before refine().
        PostRecordingRefiner refiner({ m_recognizer, [this] { return diarizer(); }, [this] { return m_locale; } });
        return refiner.refineNow(local, remote, m_live);
    }

    // Diarizes each file by its scripted answers.
    std::unique_ptr<OfflineSpeakerDiarizer> diarizer()
    {
        DiarizerScript script;
        // This failure concerns the models and ends the whole refinement with an error. Missing
        // turns in m_answers fail just one file, and the run goes on.
        if (m_prepareFails)
            script.prepareFailure = s("The diarization models are missing.");
        script.turnsOf = [this](const QString& path) -> Expected<DiarizerScript::Turns, QString> {
            const auto found = m_answers.find(path);
            if (found == m_answers.end() || !found->second.turns)
                return makeUnexpected(s("The recording cannot be diarized."));
            return *found->second.turns;
        };
        return std::make_unique<ScriptedDiarizer>(std::move(script));
    }

    QTemporaryDir m_folder;
    QString m_local;
    QString m_remote;
    std::map<QString, FileAnswers> m_answers;
    bool m_prepareFails = false;
    QString m_locale = s("en_GB");
    FakeRecognizer m_recognizer;
    QList<TaggedSegment> m_live { live(StreamType::Mic, "Local-Speaker1", 0.0, 2.0, "good morning"),
        live(StreamType::Meeting, "Ann", 3.0, 5.0, "hello there") };
    RefinementProgress m_progress;
    // Declared after m_progress, which it refers to, so that it is destroyed first.
    RefinementProgress::Installer m_installed { m_progress };
    std::vector<State> m_states;
};

// The offline turn 0.0-2.5 overlaps the live "Local-Speaker1" segment at 0.0-2.0, and the remote
// turn 2.8-6.0 covers Ann's at 3.0-5.0. Both files call their speaker "1", so names have to be
// matched per stream. The words carry leading spaces: " good" and " morning" must come out as
// "good morning".
const FileAnswers kLocalAnswers { std::vector<diarizer::SpeakerSegment> { { "1", 0.0f, 2.5f, {} } },
    QList<SpeechResult> { result({ { s(" good"), 0.1, 0.5 }, { s(" morning"), 0.6, 1.2 } }) } };
const FileAnswers kRemoteAnswers { std::vector<diarizer::SpeakerSegment> { { "1", 2.8f, 6.0f, {} } },
    QList<SpeechResult> { result({ { s(" hello"), 3.1, 3.5 }, { s(" there"), 3.6, 4.4 } }) } };

TEST_F(PostRecordingRefinerTest, BothStreamsAreRefinedWithTheFullProgressSequence)
{
    makeFiles(true, true);
    m_answers = { { m_local, kLocalAnswers }, { m_remote, kRemoteAnswers } };

    auto refined = refine(m_local, m_remote);

    ASSERT_TRUE(refined);
    EXPECT_TRUE(refined.value().refined);
    // Offline speakers take the live names they overlap.
    EXPECT_EQ(shown(refined.value().segments),
        (std::vector<Shown> { { s("Local-Speaker1"), s("good morning") }, { s("Ann"), s("hello there") } }));
    // Both files are diarized before either is transcribed, and each step carries its stream, its
    // position and the number of files.
    EXPECT_EQ(m_states,
        (std::vector<State> { State::preparingModels(), State::diarizing(s("Local"), 1, 2),
            State::diarizing(s("Remote"), 2, 2), State::transcribing(s("Local"), 1, 2),
            State::transcribing(s("Remote"), 2, 2), State::buildingTranscript() }));
    for (const TaggedSegment& segment : refined.value().segments) {
        EXPECT_TRUE(segment.isFinal);
        EXPECT_TRUE(segment.embedding.isEmpty());
        // The live segments have no word timings, so these can only come from the offline words.
        EXPECT_FALSE(segment.wordTimings.isEmpty());
    }
}

struct Scenario
{
    const char* name;
    bool localFile;
    bool remoteFile;
    std::optional<FileAnswers> local; // none: the test's standard answers
    std::optional<FileAnswers> remote;
    const char* locale;
    bool refined;
    std::vector<Shown> expected; // when refined
    std::vector<Kind> progress;
};

void PrintTo(const Scenario& scenario, std::ostream* out)
{
    *out << scenario.name;
}

class RefinerScenarios : public PostRecordingRefinerTest, public testing::WithParamInterface<Scenario>
{ };

TEST_P(RefinerScenarios, GiveTheExpectedTranscriptAndProgress)
{
    const Scenario& c = GetParam();
    makeFiles(c.localFile, c.remoteFile);
    // Both paths get answers even when a file is not created, so a stream is left out because its
    // file is missing, not because its script is.
    m_answers = { { m_local, c.local.value_or(kLocalAnswers) }, { m_remote, c.remote.value_or(kRemoteAnswers) } };
    m_locale = s(c.locale);

    auto refined = refine(m_local, m_remote);

    // The call succeeds in every scenario; the inner flag tells whether a new transcript was built
    // or the live list came back.
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined.value().refined, c.refined);
    if (c.refined) {
        EXPECT_EQ(shown(refined.value().segments), c.expected);
    } else {
        // The live list itself, identities included.
        ASSERT_EQ(refined.value().segments.size(), m_live.size());
        // The standard answers produce the same speakers and texts as the live list, so only the
        // identities show which of them was returned.
        for (qsizetype i = 0; i < m_live.size(); ++i)
            EXPECT_EQ(refined.value().segments.at(i).id, m_live.at(i).id);
    }
    std::vector<Kind> kinds;
    for (const State& state : m_states)
        kinds.push_back(state.kind());
    EXPECT_EQ(kinds, c.progress);
}

// These copy parts of kLocalAnswers and kRemoteAnswers during static initialisation, so they must
// stay below them in the file. An absent member means that the step failed; an empty list means
// that it succeeded and found nothing.
const FileAnswers kFailsBoth { std::nullopt, std::nullopt };
const FileAnswers kNoTurns { std::nullopt, kLocalAnswers.results };
const FileAnswers kRemoteNoTurns { std::nullopt, kRemoteAnswers.results };
const FileAnswers kNoWordsLocal { kLocalAnswers.turns, QList<SpeechResult> {} };
const FileAnswers kNoWordsRemote { kRemoteAnswers.turns, QList<SpeechResult> {} };
const FileAnswers kRemoteUntranscribed { kRemoteAnswers.turns, std::nullopt };
const FileAnswers kBlankWords { kLocalAnswers.turns,
    QList<SpeechResult> { result({ { s(" "), 0.1, 0.2 }, { s("\t"), 0.3, 0.4 } }) } };

// If one stream's diarization fails, its words are still used, under "Local-Unknown"; if both
// fail, the live list is returned although words were recognised. A stream without a file, or
// without usable words, keeps its live segments as long as the other one is refined. Runs that
// fall back end in Idle instead of BuildingTranscript, after reporting the steps they tried, and
// with no files at all nothing is reported.
const Scenario kScenarios[] = {
    { "OnlyRemote", false, true, {}, {}, "en_US", true,
        { { s("Local-Speaker1"), s("good morning") }, { s("Ann"), s("hello there") } },
        { Kind::PreparingModels, Kind::Diarizing, Kind::Transcribing, Kind::BuildingTranscript } },
    { "NoFiles", false, false, {}, {}, "en_US", false, {}, {} },
    { "FailedLocalDiarization", true, true, kNoTurns, {}, "en_US", true,
        { { s("Local-Unknown"), s("good morning") }, { s("Ann"), s("hello there") } },
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::BuildingTranscript } },
    { "BothDiarizationsFail", true, true, kNoTurns, kRemoteNoTurns, "en_US", false, {},
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::Idle } },
    { "UnsupportedLocale", true, true, {}, {}, "de_DE", false, {},
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::Idle } },
    { "NoWordsAnywhere", true, true, kNoWordsLocal, kNoWordsRemote, "en_US", false, {},
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::Idle } },
    { "OnlyBlankWords", true, false, kBlankWords, {}, "en_US", false, {},
        { Kind::PreparingModels, Kind::Diarizing, Kind::Transcribing, Kind::Idle } },
    { "FailedRemoteTranscriptionKeepsItsLiveSegments", true, true, {}, kRemoteUntranscribed, "en_US", true,
        { { s("Local-Speaker1"), s("good morning") }, { s("Ann"), s("hello there") } },
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::BuildingTranscript } },
    { "RemoteWithoutWordsKeepsItsLiveSegments", true, true, {}, kNoWordsRemote, "en_US", true,
        { { s("Local-Speaker1"), s("good morning") }, { s("Ann"), s("hello there") } },
        { Kind::PreparingModels, Kind::Diarizing, Kind::Diarizing, Kind::Transcribing, Kind::Transcribing,
            Kind::BuildingTranscript } },
    { "RemoteFailsEntirelyWithoutALocalFile", false, true, {}, kFailsBoth, "en_US", false, {},
        { Kind::PreparingModels, Kind::Diarizing, Kind::Transcribing, Kind::Idle } },
};

// GoogleTest builds the test names from these, so scenario names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Refiner, RefinerScenarios, testing::ValuesIn(kScenarios),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

TEST_F(PostRecordingRefinerTest, KeptLiveSegmentsAreTheLiveOnesAmongTheRefinedByStart)
{
    makeFiles(true, true);
    m_answers = { { m_local, kLocalAnswers }, { m_remote, kRemoteUntranscribed } };
    // Prepending shifts the standard segments: "good morning" is now at index 1, to be replaced by
    // its refined version, and "hello there" at index 2, to be kept because the remote
    // transcription fails.
    m_live.prepend(live(StreamType::Meeting, "Ann", 0.0, 0.05, "hi"));

    auto refined = refine(m_local, m_remote);

    ASSERT_TRUE(refined);
    const QList<TaggedSegment>& segments = refined.value().segments;
    ASSERT_EQ(segments.size(), 3);
    EXPECT_EQ(segments.at(0).id, m_live.at(0).id); // "hi" at 0.0 comes before the refined "good morning" at 0.1
    EXPECT_EQ(segments.at(1).stream, StreamType::Mic);
    EXPECT_EQ(segments.at(2).id, m_live.at(2).id);
}

TEST_F(PostRecordingRefinerTest, OffTheGuiThreadEveryProgressWriteArrivesBeforeTheResult)
{
    makeFiles(true, true);
    m_answers = { { m_local, kLocalAnswers }, { m_remote, kRemoteAnswers } };
    PostRecordingRefiner refiner({ m_recognizer, [this] { return diarizer(); }, [] { return s("en_US"); } });
    QFutureWatcher<PostRecordingRefiner::RefineResult> watcher;
    std::optional<std::size_t> statesWhenDone;
    // Connected before setFuture() so that the end of a quick run is not missed. The states are
    // counted inside the handler, because a count taken after the wait could include progress that
    // arrived later than the result.
    QObject::connect(&watcher, &QFutureWatcherBase::finished, [&] {
        EXPECT_TRUE(watcher.result() && watcher.result().value().refined);
        statesWhenDone = m_states.size();
    });

    watcher.setFuture(refiner.refine(m_local, m_remote, m_live));

    ASSERT_TRUE(testsupport::waitUntil([&] { return statesWhenDone.has_value(); }));
    // One preparing, two diarizing, two transcribing and one building state make six.
    EXPECT_EQ(*statesWhenDone, 6u);
    EXPECT_EQ(m_states.back(), State::buildingTranscript());
}

TEST_F(PostRecordingRefinerTest, ModelsThatCannotBePreparedFailTheRefinementAtPreparing)
{
    makeFiles(true, false);
    m_prepareFails = true;

    auto refined = refine(m_local, std::nullopt);

    ASSERT_FALSE(refined);
    EXPECT_EQ(refined.error().description(), s("The diarization models are missing."));
    // Nothing follows the preparing state, not even the Idle that ends a run falling back to the
    // live list.
    EXPECT_EQ(m_states, (std::vector<State> { State::preparingModels() }));
}

TEST_F(PostRecordingRefinerTest, AnUnsupportedLocaleReadsAsTheUserText)
{
    makeFiles(true, false);
    m_locale = s("fr_FR");
    // Only transcribe() is called here, which must manage without a diarizer, so the factory may
    // return null. Within a full refinement an unsupported locale leads back to the live list;
    // called directly, it comes out as an error.
    PostRecordingRefiner refiner({ m_recognizer, [] { return nullptr; }, [this] { return m_locale; } });

    auto words = refiner.transcribe(m_local);

    ASSERT_FALSE(words);
    EXPECT_EQ(words.error().description(), s("No supported locale for offline speech transcription."));
}

} // namespace

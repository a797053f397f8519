/*
 * Runs the push-to-talk manager through whole presses, from key-down over the choice of mode to
 * what the completion does with the words, against a scripted recogniser and microphone. Tests set
 * the fixture's fields, call activate() and deactivate() as the key would, and push results in by
 * hand. Text streamed during a press lands in one list and what follows the key-up in another, so
 * the two routes can be told apart. Much of the work arrives through the event loop: tests wait
 * for a state before the next step, and drain events before they claim that nothing happened.
 */
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "VoiceCommandScripted.h"
#include "Wait.h"
#include "audio/AudioBufferStream.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandTranscriber.h"

namespace
{

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Holds one manager with its transcriber and completion, and the state that stands for the program
// around them. The callbacks read the fields when they are called, so a test can change a field
// between presses and the manager, built long before, sees it.
class VoiceCommandManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The manager starts loading the recogniser when it is built; waiting here lets the tests
        // begin with a set-up that is ready.
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isPrepared(); }));
    }

    VoiceCommandManager::Services services()
    {
        return VoiceCommandManager::Services {
            .microphoneGranted = [this] { return microphone; },
            .refreshMicrophone = [this]() -> QFuture<bool> {
                if (!probing)
                    return QtFuture::makeReadyFuture(microphone); // the probe finds what the last one found
                // The promise stays unanswered until answerProbe(), which lets a test look at the
                // press while the probe is still running.
                probe = std::make_shared<QPromise<bool>>();
                probe->start();
                return probe->future();
            },
            .isApplicationActive = [this] { return active; },
            .askEditorSelection =
                [this](QObject* context, std::function<void(const QString&)> answer) {
                    if (!editorFocused)
                        return false;
                    // A known answer comes through the event loop, not from inside this call;
                    // otherwise the callback is kept, for a test to call late or not at all.
                    if (pageAnswer)
                        QMetaObject::invokeMethod(
                            context, [answer, text = *pageAnswer] { answer(text); }, Qt::QueuedConnection);
                    else
                        lateAnswer = answer;
                    return true;
                },
            .otherSelection = [this] { return QtFuture::makeReadyFuture(primary); },
            .insertText =
                [this](const QString& text) {
                    inserted << text;
                    return editorThere;
                },
        };
    }

    // Plays the recogniser: a final result adds to the settled text, a provisional one shows in
    // the transcript but is not streamed to the editor.
    void result(const QString& text, bool isFinal)
    {
        SpeechResult r;
        r.text = text;
        r.isFinal = isFinal;
        (*m_speech.results)(r);
    }

    /// Answers the microphone probe that the last key-down started.
    void answerProbe(bool granted)
    {
        ASSERT_TRUE(probe);
        probe->addResult(granted);
        probe->finish();
    }
    // Returns the raw JSON of the notes in file-name order, so a test can look for spoken words
    // with a plain substring filter.
    QStringList noteTexts() const
    {
        QStringList texts;
        const QDir folder(m_folder.path());
        for (const QString& name : folder.entryList({ u"*.blocknote"_s }, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            texts << QString::fromUtf8(file.readAll());
        }
        return texts;
    }

    bool microphone = true; // the status as last probed
    bool probing = false; // whether a key-down probes the microphone again
    std::shared_ptr<QPromise<bool>> probe;
    bool active = true;
    bool editorFocused = false;
    std::optional<QString> pageAnswer;
    std::function<void(const QString&)> lateAnswer; // when the page has not answered (yet)
    std::optional<QString> primary;
    bool editorThere = true;
    bool failCapture = false;
    // Streamed by the manager while the key is held.
    QStringList inserted;
    // Done by the completion after the key-up, marked rest:, note or ai:.
    QStringList finished;

    // From here the order of the members matters: later ones are built on earlier ones, and
    // destruction runs backwards, so the manager goes before the transcriber and completion it was
    // given, and the folder goes after them.
    QTemporaryDir m_folder;
    ScriptedSpeech m_speech;
    VoiceCommandTranscriber m_transcriber { m_speech.recognizer,
        [this] { return std::make_unique<ScriptedStreamer>(&failCapture); }, u"en-US"_s };
    VoiceCommandCompletion m_completion { VoiceCommandCompletion::Services {
        .insertText =
            [this](const QString& text) {
                finished << u"rest:"_s + text;
                return true;
            },
        .notesFolder = [this] { return m_folder.path(); },
        .refreshDocuments = [] {},
        .openDocument = [this](const QString&) { finished << u"note"_s; },
        .raiseWindow = [] {},
        .showChatPanel = [] {},
        .sendMessage = [this](const QString& message) { finished << u"ai:"_s + message.section(u'\n', 3, 3); },
        .now = [] { return QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)); },
        .newUuid = [] { return u"0A1B2C3D-4E5F-4061-8263-646566676869"_s; },
    } };
    VoiceCommandManager m_manager { m_transcriber, m_completion, services() };
};

TEST_F(VoiceCommandManagerTest, TheModeFollowsActivityFocusAndSelection)
{
    struct Case
    {
        const char* name;
        bool active;
        bool focused;
        std::optional<QString> page;
        std::optional<QString> primary;
        VoiceCommandMode expected;
    };
    // With the application active the editor is asked, and without focus there the result is a
    // voice note even if PRIMARY holds "other". When it is inactive, PRIMARY decides and the
    // page's "word" is ignored. An empty selection counts as none, a single blank as a selection.
    const std::vector<Case> cases = {
        { "page answers nothing selected", true, true, u""_s, std::nullopt, VoiceCommandMode::dictation() },
        { "blank selection counts", true, true, u" "_s, std::nullopt, VoiceCommandMode::aiContext(u" "_s) },
        { "a word", true, true, u"word"_s, std::nullopt, VoiceCommandMode::aiContext(u"word"_s) },
        { "page never answers", true, true, std::nullopt, std::nullopt, VoiceCommandMode::dictation() },
        { "another screen", true, false, u"word"_s, u"other"_s, VoiceCommandMode::voiceNote() },
        { "inactive, PRIMARY set", false, true, u"word"_s, u"picked"_s, VoiceCommandMode::aiContext(u"picked"_s) },
        { "inactive, PRIMARY empty", false, false, std::nullopt, u""_s, VoiceCommandMode::voiceNote() },
        { "inactive, no PRIMARY", false, false, std::nullopt, std::nullopt, VoiceCommandMode::voiceNote() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        active = c.active;
        editorFocused = c.focused;
        pageAnswer = c.page;
        primary = c.primary;
        m_manager.activate();
        // In the case where the page stays silent, the manager has to give up waiting by itself
        // within these 5 s and settle on dictation.
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_manager.mode().has_value(); }, 5s));
        EXPECT_EQ(*m_manager.mode(), c.expected);
        // The mode can be known before the recogniser runs; the key-up waits for both, and the
        // next case for a recogniser that is ready again.
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
        m_manager.deactivate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isPrepared(); }, 5s));
    }
}

TEST_F(VoiceCommandManagerTest, DictationStreamsFinalTextAndTypesTheRestAtKeyUp)
{
    editorFocused = true;
    pageAnswer = u""_s;
    editorThere = false; // no editor takes it: the count still advances
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    result(u"hello"_s, false);
    result(u"hello"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inserted.size() == 1; }, 5s));
    result(u"wörld 😀"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inserted.size() == 2; }, 5s));
    EXPECT_EQ(inserted, (QStringList { u"hello"_s, u" wörld 😀"_s }));
    // 5 for "hello" and 8 for the added space, five letters, a space and the emoji, which counts
    // as one character although it takes two UTF-16 units. The key-up skips this many characters
    // of the transcript, so a wrong count would repeat or lose text.
    EXPECT_EQ(m_manager.lastInsertedLength(), 13);
    result(u"again"_s, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_manager.transcript().endsWith(u"again"_s); }, 5s));
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !finished.isEmpty(); }, 10s));
    // The provisional tail was never streamed: it is typed only now, after what was.
    EXPECT_EQ(finished, QStringList { u"rest: again"_s });
}

// The capture runs from the key-down, before the mode is known: a key-up before the page answers ends the press at
// once, and the late answer publishes no mode but says what becomes of that press's words.
TEST_F(VoiceCommandManagerTest, AKeyUpBeforeTheModeIsKnownKeepsThePressTextUntilTheModeDecidesIt)
{
    editorFocused = true; // the page answers only after the key is up
    QSignalSpy hides(&m_manager, &VoiceCommandManager::overlayHideRequested);
    m_manager.activate();
    EXPECT_TRUE(m_transcriber.isCapturing()) << "recording from the key-down";
    // Both are needed: the page has been asked, so there is an answer to hold back, and the
    // recogniser runs, so it can take words.
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(lateAnswer) && m_transcriber.isListening(); }, 5s));
    EXPECT_FALSE(m_manager.mode().has_value());
    result(u"buy milk"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.finalizedText() == u"buy milk"_s; }, 5s));
    m_manager.deactivate();
    EXPECT_FALSE(m_manager.isActive());
    // Gives queued work its chance to run, so the checks after it would catch a press that
    // finished too early.
    testsupport::drainEvents();
    EXPECT_TRUE(finished.isEmpty()) << "waits for the mode";
    EXPECT_EQ(hides.count(), 0);

    QSignalSpy changes(&m_manager, &VoiceCommandManager::changed);
    // An empty selection in the focused editor means dictation. Nothing was streamed while the
    // mode was unknown, so the whole text is still to be typed.
    lateAnswer(u""_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return hides.count() == 1; }, 5s));
    EXPECT_EQ(finished, QStringList { u"rest:buy milk"_s }) << "dictated at the key-up, as the mode says";
    EXPECT_FALSE(m_manager.mode().has_value());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(VoiceCommandManagerTest, ARefusedMicrophoneAndAFailedStartShowTheirReason)
{
    QSignalSpy failures(&m_manager, &VoiceCommandManager::failed);
    QSignalSpy shows(&m_manager, &VoiceCommandManager::overlayShowRequested);
    microphone = false;
    m_manager.activate();
    // A refusal is reported from within activate(), so the count is checked without waiting; the
    // failed capture further down reports through the event loop and needs wait().
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).toString(), u"Microphone access is not allowed."_s);
    EXPECT_EQ(shows.count(), 0);
    EXPECT_FALSE(m_manager.isActive());

    microphone = true;
    failCapture = true;
    m_manager.activate();
    ASSERT_TRUE(failures.wait(5000));
    EXPECT_FALSE(failures.at(1).at(0).toString().isEmpty());
    EXPECT_FALSE(m_manager.isActive());
    EXPECT_FALSE(m_transcriber.isListening());
    m_manager.deactivate(); // the key-up of the failed press does nothing

    // The next press works.
    failCapture = false;
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isPrepared(); }, 5s));
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    result(u"note this"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.finalizedText() == u"note this"_s; }, 5s));
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == QStringList { u"note"_s }; }, 10s));
}

TEST_F(VoiceCommandManagerTest, AKeyUpBeforeTheModeIsKnownWritesNoCopyOfTheLastPressText)
{
    // A voice note first: the transcriber keeps its text after the press.
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    result(u"buy milk tomorrow"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.finalizedText() == u"buy milk tomorrow"_s; }, 5s));
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == QStringList { u"note"_s }; }, 10s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isPrepared(); }, 5s));

    // Then a press in the editor, released while the page is still working out its selection: it decodes only
    // its own (silent) capture.
    LogCapture log({ u"orvane.VoiceCommand"_s });
    QSignalSpy hides(&m_manager, &VoiceCommandManager::overlayHideRequested);
    editorFocused = true;
    m_manager.activate();
    // The first press did not ask the page, as the editor had no focus, so a stored callback can
    // come from this press alone.
    ASSERT_TRUE(testsupport::waitUntil([&] { return bool(lateAnswer); }, 5s));
    m_manager.deactivate();
    lateAnswer(u""_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return hides.count() == 1; }, 5s));
    testsupport::drainEvents();
    EXPECT_EQ(finished, QStringList { u"note"_s });
    EXPECT_EQ(QDir(m_folder.path()).entryList({ u"*.blocknote"_s }, QDir::Files).size(), 1);
    // Shows that the second press did reach its end as a dictation, with its own empty text
    // instead of the 17 characters kept from the first.
    EXPECT_EQ(log.matching(u"dictation complete (0 chars"_s).size(), 1);
}

// A key-down 0.15 s after the last key-up, while that press still decodes: the new press records at once, the
// earlier one's text still becomes its note when its decoding ends, and that does not hide the new press's overlay.
// The new press's recogniser is set up only once the earlier press has finished: a set-up holds the shared model,
// and the press the user waits for goes first.
TEST_F(VoiceCommandManagerTest, AKeyDownWhileThePreviousPressFinishesStartsAtOnceAndBothPressesAreHandled)
{
    QSignalSpy failures(&m_manager, &VoiceCommandManager::failed);
    QSignalSpy hides(&m_manager, &VoiceCommandManager::overlayHideRequested);
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    result(u"buy milk"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.finalizedText() == u"buy milk"_s; }, 5s));
    // The list grows by one counter with a recogniser set-up, so its length tells whether another
    // set-up has begun.
    const std::size_t setUps = m_speech.decoded->size();
    m_speech.endGate->close(); // the first press's decoding does not end yet
    m_manager.deactivate();

    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_manager.isActive() && m_transcriber.isCapturing(); }, 5s));
    EXPECT_EQ(m_transcriber.finishingCount(), 1) << "the first press is still finishing";
    testsupport::drainEvents();
    EXPECT_EQ(m_speech.decoded->size(), setUps) << "no set-up while the first press finishes";
    EXPECT_FALSE(m_transcriber.isListening());
    EXPECT_EQ(failures.count(), 0);

    m_speech.endGate->release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == QStringList { u"note"_s }; }, 10s));
    EXPECT_EQ(hides.count(), 0) << "the running press keeps its overlay";
    EXPECT_TRUE(m_manager.isActive());
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    result(u"call mom"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.finalizedText() == u"call mom"_s; }, 5s));
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished.size() == 2; }, 10s));
    // One hide for two presses: it belongs to the one that ended with no other key-down after it.
    EXPECT_EQ(hides.count(), 1);
    // Both notes carry the same fixed second, so two files also show that the second did not
    // overwrite the first.
    const QStringList notes = noteTexts();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(notes.filter(u"buy milk"_s).size(), 1);
    EXPECT_EQ(notes.filter(u"call mom"_s).size(), 1);
    EXPECT_EQ(failures.count(), 0);
}

struct MicrophoneCase
{
    const char* name;
    bool lastProbed; // the status read at key-down
    bool captureFails;
    bool probeFinds; // the key-down's new probe
    const char* told; // the failure shown, "" for none
    bool listens;
};

class VoiceCommandManagerMicrophone : public VoiceCommandManagerTest, public testing::WithParamInterface<MicrophoneCase>
{ };

// The status read at key-down may be stale either way; the probe each key-down starts decides what the user is told.
TEST_P(VoiceCommandManagerMicrophone, TheKeyDownsProbeDecides)
{
    const MicrophoneCase& c = GetParam();
    QSignalSpy failures(&m_manager, &VoiceCommandManager::failed);
    LogCapture log({ u"orvane.VoiceCommand"_s });
    // Keeps the key-down's probe open until the test answers it.
    probing = true;
    microphone = c.lastProbed;
    failCapture = c.captureFails;
    m_manager.activate();
    if (c.lastProbed) {
        // The press begins without waiting for the probe.
        EXPECT_TRUE(m_manager.isActive());
        // The failed capture ends the press, but its reason waits: the probe decides between a
        // refused microphone and a missing device.
        if (c.captureFails) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return !m_manager.isActive(); }, 5s));
        }
        testsupport::drainEvents();
        EXPECT_EQ(failures.count(), 0) << "told only once the probe answers";
    } else {
        EXPECT_FALSE(m_manager.isActive());
    }
    answerProbe(c.probeFinds);
    testsupport::drainEvents();
    // Reads the first character: for "" it is the terminating zero, so no failure is expected.
    if (*c.told) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return failures.count() == 1; }, 5s));
        EXPECT_EQ(failures.at(0).at(0).toString(), QString::fromUtf8(c.told));
    }
    if (c.listens) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening(); }, 5s));
    }
    // A second failure or a late change of state would show now, after the waits above have
    // already been met.
    testsupport::drainEvents();
    EXPECT_EQ(failures.count(), *c.told ? 1 : 0);
    EXPECT_EQ(m_manager.isActive(), c.listens);
    EXPECT_EQ(m_transcriber.isCapturing(), c.listens);
    EXPECT_EQ(log.matching(u"microphone not authorized"_s).size(),
        QString::fromUtf8(c.told) == u"Microphone access is not allowed."_s ? 1 : 0);
    m_manager.deactivate();
}

// The first two cases differ just in what the probe finds: the same failed capture is told as a
// refusal when it finds no microphone, and as a missing input device when it does.
// PluggedInSinceTheLastProbe begins with a refused status, so the press does not begin until the
// probe reports true; then it starts without a second key-down.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceCommandManagerMicrophone,
    testing::Values(
        MicrophoneCase { "GoneSinceTheLastProbe", true, true, false, "Microphone access is not allowed.", false },
        MicrophoneCase { "ThereButTheCaptureFails", true, true, true,
            "No input device available. Check that the sound server is running and has an input device.", false },
        MicrophoneCase { "PluggedInSinceTheLastProbe", false, false, true, "", true },
        MicrophoneCase { "StillAbsent", false, false, false, "Microphone access is not allowed.", false },
        MicrophoneCase { "There", true, false, true, "", true }),
    [](const testing::TestParamInfo<MicrophoneCase>& info) { return std::string(info.param.name); });

} // namespace

// Without loading ahead, nothing is loaded until the first press. That press captures while its recogniser loads:
// the samples it captured meanwhile are all decoded once it is there, and its words make the voice note.
TEST_F(VoiceCommandManagerTest, WithoutLoadingAheadTheFirstPressLoadsTheRecogniserAndLosesNothingMeanwhile)
{
    const std::size_t loadedBefore = m_speech.decoded->size(); // the fixture's own manager loads ahead
    // Not owned: the transcriber is handed the streamer, and the test borrows it to push samples
    // in.
    ScriptedStreamer* streamer = nullptr;
    VoiceCommandTranscriber transcriber { m_speech.recognizer,
        [&] {
            auto made = std::make_unique<ScriptedStreamer>(&failCapture);
            streamer = made.get();
            return made;
        },
        u"en-US"_s };
    VoiceCommandManager::Services lazy = services();
    lazy.prepareAhead = false;
    VoiceCommandManager manager { transcriber, m_completion, lazy };
    testsupport::drainEvents();
    EXPECT_FALSE(transcriber.isPrepared());
    EXPECT_EQ(m_speech.decoded->size(), loadedBefore);

    m_speech.loadGate->close(); // the model takes its time
    manager.activate();
    // The stream exists while the gate still holds the model back, so capture does not wait for
    // the recogniser.
    ASSERT_TRUE(testsupport::waitUntil([&] { return streamer && streamer->stream; }, 5s));
    EXPECT_FALSE(transcriber.isListening());
    const QList<float> samples(1600, 0.01f);
    for (int i = 0; i < 5; ++i)
        streamer->stream->yield(AudioBuffer(AudioFormat {}, samples));
    m_speech.loadGate->release();
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcriber.isListening(); }, 5s));
    ASSERT_EQ(m_speech.decoded->size(), loadedBefore + 1);
    const std::shared_ptr<std::atomic<int>> decoded = m_speech.decoded->back();
    // 5 buffers of 1600 samples make 8000; a smaller number would mean that audio from before the
    // load was lost.
    EXPECT_TRUE(testsupport::waitUntil([&] { return decoded->load() == 5 * 1600; }, 5s)) << decoded->load();
    result(u"water the plants"_s, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcriber.finalizedText() == u"water the plants"_s; }, 5s));
    manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == QStringList { u"note"_s }; }, 10s));
    EXPECT_EQ(noteTexts().filter(u"water the plants"_s).size(), 1);
}

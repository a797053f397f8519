/*
 * Follows voice enrolment and enhancement through their chain of asynchronous steps: cut a clip,
 * prepare the voice models, call the voice store, and for an enrolment relabel the speaker. A fake
 * stands in for these services, writes down each call and can fail or pause at a chosen step. With
 * that the tests check the order of calls and progress messages, that a failure leaves the
 * transcript alone, and that a model destroyed halfway does no further work. A paused step must be
 * released before the fake goes away, which the fixture's TearDown sees to for clips.
 */
#include "meeting/MeetingTranscriptModel.h"

#include <future>
#include <mutex>

#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "MeetingTranscriptModelFixture.h"
#include "Wait.h"
#include "base/BackgroundPool.h"

namespace
{

using Voice = Expected<VoiceEmbedding, VoiceIDError>;
using Prepared = Expected<void, VoiceIDError>;

// The enrolled-voice store and the clip cutter, answering as each test sets them: at once, with a failure, or
// only when the test lets them (a held clip waits on `clipGate`; a held store call waits on its promise).
class FakeVoiceStore
{
public:
    // The functions capture the fake itself and read its fields when they are called. A test can
    // therefore set errors, gates or voices after the model has been made, but the fake must
    // outlive the calls.
    MeetingTranscriptModel::Services services()
    {
        MeetingTranscriptModel::Services s;
        s.loadSegmentClip = [this](const QString& folder, const TranscriptEntry& entry) {
            {
                // The lock covers only the note of the call and is released before the wait below.
                // Otherwise recorded() would block the test's thread for as long as a clip is
                // held.
                std::lock_guard lock(m_mutex);
                calls.append(u"clip "_s + QDir(folder).dirName() + u' ' + entry.speaker);
            }
            // The call is already recorded at this point, so a test can wait for it and know that
            // the cutter has been entered. A promise gives out its future once, so one gate holds
            // one clip.
            if (clipGate)
                clipGate->get_future().wait();
            return clip;
        };
        // Notes each row as speaker@start-end, in the order received, which lets a test see
        // exactly which rows an enrolment was built from.
        s.loadJoinedClip = [this](const QString& folder, const QList<TranscriptEntry>& entries) {
            QStringList pieces;
            for (const TranscriptEntry& e : entries)
                pieces.append(u"%1@%2-%3"_s.arg(e.speaker).arg(e.start).arg(e.end));
            {
                std::lock_guard lock(m_mutex);
                calls.append(u"joined "_s + QDir(folder).dirName() + u' ' + pieces.join(u','));
            }
            if (clipGate)
                clipGate->get_future().wait();
            return clip;
        };
        s.prepareVoices = [this] {
            record(u"prepare"_s);
            return answer<Prepared>(prepareError, Prepared(), heldPrepare, holdPrepare);
        };
        s.enrollVoice = [this](const QString& userID, const QList<QList<float>>& clips, std::optional<qint64> color) {
            // Records the size of the first clip only; value(0) gives an empty clip, and so
            // samples=0, if the list is empty.
            record(u"enroll %1 clips=%2 samples=%3 color=%4"_s.arg(userID)
                       .arg(clips.size())
                       .arg(clips.value(0).size())
                       .arg(color ? QString::number(*color) : u"none"_s));
            return answer<Voice>(enrollError, Voice(VoiceEmbedding { QUuid::createUuid(), userID, {}, {}, 1, color }),
                heldVoice, holdStoreCall);
        };
        s.enhanceVoice = [this](const QString& userID, const QList<float>& clip) {
            record(u"enhance %1 samples=%2"_s.arg(userID).arg(clip.size()));
            return answer<Voice>(enhanceError, Voice(VoiceEmbedding { QUuid::createUuid(), userID, {}, {}, 2, {} }),
                heldVoice, holdStoreCall);
        };
        s.enrolledVoices = [this] { return voices; };
        return s;
    }

    QStringList recorded() const
    {
        std::lock_guard lock(m_mutex);
        return calls;
    }

    // 16000 * 10 gives 160000 samples, the count that the recorded enroll and enhance calls must
    // show if the clip arrives whole.
    Expected<std::vector<float>, QString> clip = std::vector<float>(16000 * 10, 0.25f);
    // Empty means that clips return at once. A test sets it before starting an operation and
    // fulfils the promise to let the clip go.
    std::shared_ptr<std::promise<void>> clipGate;
    // An error set here makes that step answer with a failure; left empty, the step succeeds.
    std::optional<VoiceIDError> prepareError, enrollError, enhanceError;
    bool holdPrepare = false;
    // Holds enrolment and enhancement alike, since both answer through `heldVoice`.
    bool holdStoreCall = false;
    QPromise<Prepared> heldPrepare;
    QPromise<Voice> heldVoice;
    QList<VoiceEmbedding> voices;

private:
    void record(const QString& call)
    {
        std::lock_guard lock(m_mutex);
        calls.append(call);
    }

    // Holding takes precedence over a failure: the caller gets a started but unfinished future,
    // and the test decides later what it yields. Otherwise the future is ready on return, with
    // either the error or the success value.
    template <typename T>
    static QFuture<T> answer(const std::optional<VoiceIDError>& failure, T success, QPromise<T>& held, bool hold)
    {
        if (hold) {
            held.start();
            return held.future();
        }
        return QtFuture::makeReadyFuture<T>(failure ? T(makeUnexpected(*failure)) : std::move(success));
    }

    // Guards `calls`, which the clip functions append to while the test's thread may be reading
    // it. Mutable so that the const recorded() can lock it.
    mutable std::mutex m_mutex;
    QStringList calls;
};

class MeetingTranscriptModelVoiceTest : public MeetingTranscriptModelTest
{
protected:
    // The services have to be in place before load(), because that is where the model is made from
    // them. The message spy is connected after loading, so it sees only the operation under test.
    void SetUp() override
    {
        MeetingTranscriptModelTest::SetUp();
        services = fake.services();
        // Speaker-1 speaks in two rows on different streams, which shows that relabelling goes by
        // the speaker's name and reaches both.
        rows = { entry(u"Speaker-1"_s, 0, 12, u"Let us start"_s), entry(u"Speaker-2"_s, 13, 14, u"Sure"_s),
            entry(u"Speaker-1"_s, 30, 41, u"Next item"_s, u"Remote"_s) };
        load(rows);
        before = transcriptBytes();
        messages = std::make_unique<QSignalSpy>(model.get(), &MeetingTranscriptModel::processingMessageChanged);
        // Reads the message each time it changes, since the signal count alone would not tell
        // which texts were shown. The model is the context object, so the connection ends with it.
        QObject::connect(model.get(), &MeetingTranscriptModel::processingMessageChanged, model.get(),
            [this] { shownMessages.append(model->processingMessage()); });
    }

    void TearDown() override
    {
        // A held clip must end before the fake does.
        if (fake.clipGate)
            fake.clipGate->set_value();
        // Lets clip work still in the pool finish while the fake and the model both exist; the
        // base class then deletes the model.
        backgroundPool().waitForDone();
        MeetingTranscriptModelTest::TearDown();
    }

    /// Runs the event loop until the overlay is gone and an alert or a toast came.
    bool finished()
    {
        // Both parts are needed: not processing is also true before an operation starts, and the
        // toast or alert shows that it reached its end.
        return testsupport::waitUntil([&] { return !model->isProcessing() && (toasts->size() + errors->size()) > 0; });
    }

    // The byte comparison catches a rewrite with different content, and the empty undo stack shows
    // that no step was left behind.
    void expectTranscriptUnchanged()
    {
        EXPECT_EQ(model->entries(), rows);
        EXPECT_EQ(transcriptBytes(), before);
        EXPECT_EQ(model->undoStack()->count(), 0);
    }

    // A member of the derived class, so it is destroyed before the base's model would be. That is
    // harmless only because TearDown has already reset the model.
    FakeVoiceStore fake;
    QList<TranscriptEntry> rows;
    QByteArray before;
    std::unique_ptr<QSignalSpy> messages;
    QStringList shownMessages;
};

// Starts with blanks around the name and expects the trimmed name in the enrolment, the toast and
// the labels.
TEST_F(MeetingTranscriptModelVoiceTest, EnrolmentNamesTheVoiceAndRelabelsItsSpeakerInOneUndoStep)
{
    model->enrollSpeaker(rows[0], u" Team Lead "_s, 3);
    // Already set when the call returns, before the event loop has run.
    EXPECT_TRUE(model->isProcessing());
    ASSERT_TRUE(finished());

    EXPECT_EQ(
        shownMessages, (QStringList { u"Converting audio..."_s, u"Loading models..."_s, u"Enrolling voice..."_s }));
    // The chosen row lasts 12 seconds and is enough by itself, so the speaker's other row is not
    // in the clip although it is relabelled too.
    EXPECT_EQ(fake.recorded(),
        (QStringList {
            u"joined Standup Speaker-1@0-12"_s, u"prepare"_s, u"enroll Team Lead clips=1 samples=160000 color=3"_s }));
    EXPECT_TRUE(errors->isEmpty());
    EXPECT_EQ(texts(*toasts), QStringList { u"Enrolled Team Lead"_s });
    EXPECT_EQ(speakers(), (QStringList { u"Team Lead"_s, u"Speaker-2"_s, u"Team Lead"_s }));
    EXPECT_EQ(stored(), model->entries());
    ASSERT_EQ(model->undoStack()->count(), 1);
    EXPECT_EQ(model->undoStack()->undoText(), u"Enroll & Reassign"_s);

    // Undo takes back the relabelling, not the enrolment.
    model->undoStack()->undo();
    EXPECT_EQ(stored(), rows);
    // Still the three calls from the enrolment: undo asks nothing of the voice services.
    EXPECT_EQ(fake.recorded().size(), 3);
}

// A speaker heard only in short rows is enrolled from them together: the chosen row, then the longest others until
// they reach the clip's length; every row of the speaker is relabelled.
TEST_F(MeetingTranscriptModelVoiceTest, EnrolmentJoinsTheSpeakersShortRows)
{
    // The speakers alternate, so no two neighbours could join and all seven rows stay as given.
    const QList<TranscriptEntry> meeting = { entry(u"Remote-1"_s, 0, 2, u"a"_s, u"Remote"_s),
        entry(u"Local-1"_s, 2, 9, u"b"_s), entry(u"Remote-1"_s, 9, 13.5, u"c"_s, u"Remote"_s),
        entry(u"Local-1"_s, 13.5, 20, u"d"_s), entry(u"Remote-1"_s, 20, 24.5, u"e"_s, u"Remote"_s),
        entry(u"Local-1"_s, 24.5, 30, u"f"_s), entry(u"Remote-1"_s, 30, 33, u"g"_s, u"Remote"_s) };
    model->applyDocumentEdit(meeting);
    ASSERT_EQ(model->entries().size(), 7);
    // 2 + 4.5 + 4.5 + 3 = 14.
    EXPECT_DOUBLE_EQ(MeetingTranscriptModel::speakerSeconds(model->entries(), u"Remote-1"_s), 14.0);

    model->enrollSpeaker(model->entries()[0], u"Ann"_s, std::nullopt);
    ASSERT_TRUE(finished());
    // The chosen row gives 2 seconds, the first long one brings it to 6.5 and the second to 11.
    // That is enough, so the 3-second row is left out.
    EXPECT_EQ(fake.recorded().constFirst(), u"joined Standup Remote-1@0-2,Remote-1@9-13.5,Remote-1@20-24.5"_s);
    EXPECT_EQ(
        speakers(), (QStringList { u"Ann"_s, u"Local-1"_s, u"Ann"_s, u"Local-1"_s, u"Ann"_s, u"Local-1"_s, u"Ann"_s }));
}

// Both functions are static and work on a plain list, so no meeting, store or fake is needed.
TEST(MeetingTranscriptModelEnrollment, RowsAndSpeakerSeconds)
{
    const auto row = [](const QString& speaker, double start, double end) {
        return TranscriptEntry { QUuid::createUuid(), speaker, start, end, u"x"_s, u"Remote"_s, true };
    };
    // A: 6 + 5 + 1 + 4 + 5 = 21 s; B: 3 s; rows without a usable time count nothing.
    const QList<TranscriptEntry> all { row(u"A"_s, 0, 6), row(u"B"_s, 6, 9), row(u"A"_s, 9, 14), row(u"A"_s, 14, 15),
        row(u"A"_s, 15, 19), row(u"A"_s, 19, 24), row(u"A"_s, std::nan(""), 30), row(u"B"_s, 40, 38) };
    EXPECT_DOUBLE_EQ(MeetingTranscriptModel::speakerSeconds(all, u"A"_s), 21.0);
    // The row from 40 to 38 counts as nothing; taken as -2 it would bring the sum down to 1.
    EXPECT_DOUBLE_EQ(MeetingTranscriptModel::speakerSeconds(all, u"B"_s), 3.0);
    EXPECT_DOUBLE_EQ(MeetingTranscriptModel::speakerSeconds(all, u"C"_s), 0.0);

    struct Case
    {
        const char* name;
        qsizetype chosen;
        // The length to reach. Rows are added until their sum is at least this much.
        double seconds;
        QList<qsizetype> expected; // indices into `all`
    };
    // With row 3 chosen and 10 wanted, 1 + 6 + 5 = 12 stops the search, and of the two 5-second
    // rows the earlier one wins. With row 4 chosen, 4 + 6 = 10 meets the length exactly and ends
    // it. With 60 wanted, Speaker A's usable rows come longest first after the chosen one, and the
    // row without a valid start is never taken.
    const std::vector<Case> cases {
        { "a long row alone is enough", 0, 6, { 0 } },
        { "longest others next, equal ones in order", 3, 10, { 3, 0, 2 } },
        { "stops once the length is reached", 4, 10, { 4, 0 } },
        { "all of them when they fall short", 1, 10, { 1 } },
        { "all of a speaker's usable rows at most", 0, 60, { 0, 2, 5, 4, 3 } },
    };
    for (const Case& c : cases) {
        QList<QUuid> ids;
        // The rows share the same text, so the ids are what tells them apart and shows their
        // order.
        for (const TranscriptEntry& e : MeetingTranscriptModel::enrollmentRows(all, all[c.chosen], c.seconds))
            ids.append(e.id);
        QList<QUuid> expected;
        for (qsizetype i : c.expected)
            expected.append(all[i].id);
        EXPECT_EQ(ids, expected) << c.name;
    }
}

TEST_F(MeetingTranscriptModelVoiceTest, EnrolmentWithoutAColourAndABlankName)
{
    // A name that is blank after trimming ends the call before the first step: no progress message
    // and no service call.
    model->enrollSpeaker(rows[1], u"  \t "_s, 1);
    EXPECT_FALSE(model->isProcessing());
    EXPECT_TRUE(fake.recorded().isEmpty());
    EXPECT_TRUE(messages->isEmpty());

    model->enrollSpeaker(rows[1], u"Sam"_s, std::nullopt);
    ASSERT_TRUE(finished());
    EXPECT_EQ(fake.recorded().last(), u"enroll Sam clips=1 samples=160000 color=none"_s);
    EXPECT_EQ(speakers(), (QStringList { u"Speaker-1"_s, u"Sam"_s, u"Speaker-1"_s }));
}

// One row for each step that can fail, for both operations. The table is built before the fixture
// exists, so `arrange` receives the fake when the test runs.
struct FailureCase
{
    const char* name;
    bool enhance;
    std::function<void(FakeVoiceStore&)> arrange;
    const char* message;
    qsizetype calls; // how many of clip, prepare, enroll/enhance were made
};

class VoiceFailureTest : public MeetingTranscriptModelVoiceTest, public testing::WithParamInterface<FailureCase>
{ };

TEST_P(VoiceFailureTest, AFailureAtAnyStepChangesNothing)
{
    const FailureCase& c = GetParam();
    c.arrange(fake);
    if (c.enhance)
        model->enhanceVoice(rows[0], u"team_lead"_s);
    else
        model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt);
    ASSERT_TRUE(finished());

    EXPECT_EQ(texts(*errors), QStringList { QString::fromUtf8(c.message) });
    EXPECT_TRUE(toasts->isEmpty());
    EXPECT_FALSE(model->isProcessing());
    EXPECT_EQ(fake.recorded().size(), c.calls);
    // Each step shows one message before its call, so the number of messages equals the number of
    // calls made up to the failure.
    EXPECT_EQ(shownMessages.size(), c.calls);
    expectTranscriptUnchanged();
}

const VoiceIDError kNotLoaded { VoiceIDError::Kind::ModelsNotLoaded, {} };
const VoiceIDError kNoEmbedding { VoiceIDError::Kind::EmbeddingFailed, {} };
const VoiceIDError kNotEnrolled { VoiceIDError::Kind::NoAudioClips, {} };

// The last number is the step that fails: a failed clip stops after 1 call, failed preparation
// after 2, and a failed store call after 3. Enrolment and enhancement differ only in the prefix of
// the alert.
INSTANTIATE_TEST_SUITE_P(MeetingTranscriptModel, VoiceFailureTest,
    testing::Values(
        FailureCase { "EnrolClip", false,
            [](FakeVoiceStore& f) { f.clip = makeUnexpected(u"No recording file found for this meeting"_s); },
            "Enrollment failed: No recording file found for this meeting", 1 },
        FailureCase { "EnrolPrepare", false, [](FakeVoiceStore& f) { f.prepareError = kNotLoaded; },
            "Enrollment failed: Diarizer models not loaded \u2014 call prepare() first", 2 },
        FailureCase { "Enrol", false, [](FakeVoiceStore& f) { f.enrollError = kNoEmbedding; },
            "Enrollment failed: Embedding extraction failed", 3 },
        FailureCase { "EnhanceClip", true,
            [](FakeVoiceStore& f) { f.clip = makeUnexpected(u"Segment time range is outside the recording"_s); },
            "Enhancement failed: Segment time range is outside the recording", 1 },
        FailureCase { "EnhancePrepare", true, [](FakeVoiceStore& f) { f.prepareError = kNotLoaded; },
            "Enhancement failed: Diarizer models not loaded \u2014 call prepare() first", 2 },
        FailureCase { "Enhance", true, [](FakeVoiceStore& f) { f.enhanceError = kNotEnrolled; },
            "Enhancement failed: No audio clips for enrollment", 3 }),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Enhancement takes its clip from the given row alone, which is why "clip" and not "joined" is
// recorded. It touches neither the labels nor the undo stack.
TEST_F(MeetingTranscriptModelVoiceTest, EnhancementLeavesTheTranscriptAlone)
{
    model->enhanceVoice(rows[2], u"team_lead"_s);
    ASSERT_TRUE(finished());
    EXPECT_EQ(
        shownMessages, (QStringList { u"Converting audio..."_s, u"Loading models..."_s, u"Enhancing voice..."_s }));
    EXPECT_EQ(fake.recorded(),
        (QStringList { u"clip Standup Speaker-1"_s, u"prepare"_s, u"enhance team_lead samples=160000"_s }));
    EXPECT_EQ(texts(*toasts), QStringList { u"Enhanced team_lead"_s });
    EXPECT_TRUE(errors->isEmpty());
    expectTranscriptUnchanged();
    EXPECT_EQ(model->processingMessage(), u"Enhancing voice..."_s); // kept until the next operation
}

TEST_F(MeetingTranscriptModelVoiceTest, TheEventLoopRunsWhileTheClipIsCut)
{
    // Set before the call because the cutter looks for the gate as soon as it runs.
    fake.clipGate = std::make_shared<std::promise<void>>();
    model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt);
    // The GUI thread is free: a timer fires while the clip is still being cut.
    bool ticked = false;
    QTimer::singleShot(0, model.get(), [&] { ticked = true; });
    // If the clip were cut on this thread, the call above would still be waiting for the gate and
    // the timer could not fire.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticked; }));
    EXPECT_TRUE(model->isProcessing());
    EXPECT_EQ(model->processingMessage(), u"Converting audio..."_s);

    fake.clipGate->set_value();
    // Dropped once fulfilled, because TearDown fulfils a gate that is still set and a promise
    // accepts only one value.
    fake.clipGate.reset();
    ASSERT_TRUE(finished());
    EXPECT_EQ(texts(*toasts), QStringList { u"Enrolled Team Lead"_s });
}

TEST_F(MeetingTranscriptModelVoiceTest, AModelDestroyedWhileTheClipIsCutIsNotTouched)
{
    fake.clipGate = std::make_shared<std::promise<void>>();
    model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt);
    // Waits until the cutter has noted its call, so that the model is destroyed with the clip
    // under way and not before it started.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !fake.recorded().isEmpty(); }));
    model.reset();

    fake.clipGate->set_value();
    fake.clipGate.reset();
    backgroundPool().waitForDone();
    // Delivers whatever the finished clip queued for this thread; only after that does the missing
    // "prepare" call prove that the chain stopped.
    testsupport::drainEvents();
    EXPECT_EQ(fake.recorded(), QStringList { u"joined Standup Speaker-1@0-12"_s });
    EXPECT_EQ(transcriptBytes(), before);
}

TEST_F(MeetingTranscriptModelVoiceTest, AModelDestroyedDuringEnrolmentSkipsTheRelabellingAndSaysSo)
{
    LogCapture log({ u"orvane.Meeting"_s });
    fake.holdStoreCall = true;
    model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt);
    // Three calls mean clip, prepare and enroll, so the store is now working on the voice and its
    // result is still open.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake.recorded().size() == 3; }));
    model.reset();
    // The log line is there as soon as the model is gone, before the store has answered.
    EXPECT_EQ(log.matching(u"not relabelled"_s).size(), 1);

    // The late answer arrives with no model left to act on it, and the transcript on disk must
    // stay as it was.
    fake.heldVoice.addResult(Voice(VoiceEmbedding { QUuid::createUuid(), u"team_lead"_s, {}, {}, 1, {} }));
    fake.heldVoice.finish();
    testsupport::drainEvents();
    EXPECT_EQ(transcriptBytes(), before);
}

TEST_F(MeetingTranscriptModelVoiceTest, AModelDestroyedWhileModelsLoadIsNotTouched)
{
    fake.holdPrepare = true;
    model->enhanceVoice(rows[0], u"team_lead"_s);
    // Clip and prepare have been called; the chain is waiting for the models to load.
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake.recorded().size() == 2; }));
    model.reset();
    fake.heldPrepare.addResult(Prepared());
    fake.heldPrepare.finish();
    testsupport::drainEvents();
    // The count stays at 2, so the enhancement was not started after the model had gone.
    EXPECT_EQ(fake.recorded().size(), 2);
}

TEST_F(MeetingTranscriptModelVoiceTest, RefinementStartingDuringEnrolmentKeepsTheLabels)
{
    fake.holdStoreCall = true;
    model->enrollSpeaker(rows[0], u"Team Lead"_s, std::nullopt);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fake.recorded().size() == 3; }));
    // The meeting was free when the enrolment began and becomes busy while the store works, so the
    // check at the start cannot catch it. It has to be made again before relabelling.
    store->markBusy(meeting.folderURL);
    fake.heldVoice.addResult(Voice(VoiceEmbedding { QUuid::createUuid(), u"team_lead"_s, {}, {}, 1, {} }));
    fake.heldVoice.finish();
    ASSERT_TRUE(finished());

    // The store's answer was a success, yet the user sees the busy alert and no toast, because the
    // labels could not be changed.
    EXPECT_EQ(texts(*errors), QStringList { MeetingTranscriptModel::busyMessage() });
    EXPECT_TRUE(toasts->isEmpty());
    expectTranscriptUnchanged();
    store->clearBusy(meeting.folderURL);
}

TEST_F(MeetingTranscriptModelVoiceTest, CallSpeakersLeavesOutEnrolledVoices)
{
    // Set after the model was made; this works because the service reads the field at the time of
    // the call.
    fake.voices = { VoiceEmbedding { QUuid::createUuid(), u"team_lead"_s, {}, {}, 1, {} } };
    const QList<TranscriptEntry> mixed = { entry(u"b"_s, 0, 1, u"x"_s), entry(u"team_lead"_s, 5, 6, u"y"_s),
        entry(u"a"_s, 10, 11, u"z"_s), entry(u"b"_s, 20, 21, u"w"_s), entry(u"B"_s, 30, 31, u"v"_s) };
    model->applyDocumentEdit(mixed);
    // "b" speaks twice but is listed once, and the order is case-sensitive, so "B" comes before
    // "a" and counts as a speaker separate from "b".
    EXPECT_EQ(model->callSpeakers(), (QStringList { u"B"_s, u"a"_s, u"b"_s }));
}

} // namespace

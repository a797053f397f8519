/*
 * Drives a meeting player against a fake backend and checks three things: the calls the backend
 * receives, the state the player shows, and the values it picks up by polling. The fake and the
 * fixture share one state object, through which a test sets the position, length or refusal and
 * reads back the recorded calls. State changes reach the player in two ways, from its own methods
 * and from the handler it registers with the backend. Tests usually empty the call list after
 * their setup, so that the next comparison covers one action.
 */
#include "meetingaudio/MeetingPlayer.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include "LogCapture.h"
#include "ManualClock.h"
#include "Wait.h"

using namespace Qt::StringLiterals;

namespace
{

using State = AudioFilePlayer::PlaybackState;

// Records every call; plays what it is told to accept and reports what the test sets as its position.
class FakeFilePlayer final : public AudioFilePlayer
{
public:
    // Held by both the fake and the fixture, so a test can still read the calls after the player
    // and its backend are destroyed.
    struct Shared
    {
        QStringList calls;
        QString refusal; // non-empty: play() refuses with it
        std::optional<double> position;
        std::optional<double> total;
        StateHandler handler;
        int polls = 0; // totalTime() calls: one per poll
    };
    explicit FakeFilePlayer(std::shared_ptr<Shared> shared)
        : m(std::move(shared))
    { }
    void setStateHandler(StateHandler handler) override { m->handler = std::move(handler); }
    Expected<void, QString> play(const QString& path) override
    {
        // The call is recorded before the refusal is checked, so refused attempts show up in the
        // list too.
        m->calls.append(QStringLiteral("play ") + path);
        if (!m->refusal.isEmpty())
            return makeUnexpected(m->refusal);
        return {};
    }
    void resume() override { m->calls.append(QStringLiteral("resume")); }
    void pause() override { m->calls.append(QStringLiteral("pause")); }
    void stop() override { m->calls.append(QStringLiteral("stop")); }
    bool seek(double seconds) override
    {
        m->calls.append(QStringLiteral("seek %1").arg(seconds));
        return true;
    }
    std::optional<double> currentTime() const override { return m->position; }
    std::optional<double> totalTime() const override
    {
        ++m->polls;
        return m->total;
    }

private:
    std::shared_ptr<Shared> m;
};

const QString kFile = QStringLiteral("/meetings/a/recording.opus");
const QString kOther = QStringLiteral("/meetings/b/recording.opus");

class MeetingPlayerTest : public testing::Test
{
protected:
    MeetingPlayerTest()
    {
        // The 0.1 s poll runs every millisecond.
        m_clock.setTimerSpeedUp(100);
        m_player = std::make_unique<MeetingPlayer>(std::make_unique<FakeFilePlayer>(m_fake), m_clock);
    }
    // Returns the calls so far and leaves the list empty, so each check sees just what came after
    // the previous one.
    QStringList takeCalls() { return std::exchange(m_fake->calls, {}); }
    void expectState(bool playing, bool paused, bool polling)
    {
        EXPECT_EQ(m_player->isPlaying(), playing);
        EXPECT_EQ(m_player->isPaused(), paused);
        EXPECT_EQ(m_player->isPolling(), polling);
    }
    // Waits for a poll to have taken the fake's position.
    bool pollSees(double seconds)
    {
        m_fake->position = seconds;
        // The exact comparison of doubles works because the value is passed through without
        // arithmetic.
        return testsupport::waitUntil([&] { return m_player->currentTime() == seconds; });
    }
    void report(State state)
    {
        // From another thread, as the real player's reports come.
        std::thread([this, state] { m_fake->handler(state); }).join();
        testsupport::drainEvents();
    }

    // Members are destroyed in reverse order, so the player goes before the clock it was given.
    ManualClock m_clock;
    std::shared_ptr<FakeFilePlayer::Shared> m_fake = std::make_shared<FakeFilePlayer::Shared>();
    std::unique_ptr<MeetingPlayer> m_player;
};

TEST_F(MeetingPlayerTest, PlayOpensTheFileAndPollsItsPositionAndLength)
{
    m_fake->total = 600;
    m_player->play(kFile);
    EXPECT_EQ(takeCalls(), QStringList { u"play "_s + kFile });
    expectState(true, false, true);
    EXPECT_EQ(m_player->loadedFile(), kFile);
    ASSERT_TRUE(pollSees(3.5));
    EXPECT_EQ(m_player->totalTime(), 600);
}

TEST_F(MeetingPlayerTest, APollWithoutValuesLeavesThemAsTheyWere)
{
    m_fake->total = 600;
    m_player->play(kFile);
    ASSERT_TRUE(pollSees(3.5));
    m_fake->position.reset();
    // A negative length counts as no value, just like the empty position above.
    m_fake->total = -1;
    const int before = m_fake->polls;
    // Waiting for two more polls makes sure the changed values were read and handled before the
    // old ones are checked.
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_fake->polls >= before + 2; }));
    EXPECT_EQ(m_player->currentTime(), 3.5);
    EXPECT_EQ(m_player->totalTime(), 600);
}

TEST_F(MeetingPlayerTest, TogglingThePausedFileResumesItAndClearsTheSegmentEnd)
{
    m_player->playSegment(kFile, 10, 20);
    m_player->pause();
    expectState(false, true, false);
    takeCalls();
    m_player->togglePlayPause(kFile);
    EXPECT_EQ(takeCalls(), QStringList { u"resume"_s });
    expectState(true, false, true);
    // The old end was 20; had it survived the resume, the poll at 25 below would stop playback.
    EXPECT_EQ(m_player->segmentEndTime(), std::nullopt);
    // Past the old segment end, playback goes on.
    ASSERT_TRUE(pollSees(25));
    EXPECT_TRUE(m_player->isPlaying());
}

TEST_F(MeetingPlayerTest, ASegmentOnTheLoadedFileSeeksWithoutReopening)
{
    m_player->play(kFile);
    takeCalls();
    m_player->playSegment(kFile, 30, 34);
    // The file is already playing, so a seek is enough and no resume is sent; the paused case
    // below needs both, with the seek first.
    EXPECT_EQ(takeCalls(), QStringList { u"seek 30"_s });
    // The fake reports no position here, so the 30 comes from the seek itself and not from a poll.
    EXPECT_EQ(m_player->currentTime(), 30);
    m_player->pause();
    takeCalls();
    m_player->playFrom(kFile, 50);
    EXPECT_EQ(takeCalls(), (QStringList { u"seek 50"_s, u"resume"_s }));
    expectState(true, false, true);
    EXPECT_EQ(m_player->segmentEndTime(), std::nullopt);
}

// Unlike playFrom() and playSegment(), play() does not reuse the open file: it opens it again
// instead of seeking.
TEST_F(MeetingPlayerTest, PlayOnThePlayingFileReopensItFromTheStart)
{
    m_player->play(kFile);
    takeCalls();
    m_player->play(kFile);
    EXPECT_EQ(takeCalls(), QStringList { u"play "_s + kFile });
}

// stop() keeps the loaded file's name, so a matching name alone must not lead to a bare seek: the
// backend has to open the file again first.
TEST_F(MeetingPlayerTest, AfterStopASegmentReopensTheFileThenSeeks)
{
    m_player->play(kFile);
    m_player->stop();
    takeCalls();
    m_player->playSegment(kFile, 12, 16);
    EXPECT_EQ(takeCalls(), (QStringList { u"play "_s + kFile, u"seek 12"_s }));
    expectState(true, false, true);
}

TEST_F(MeetingPlayerTest, ASegmentStopsWhenThePollReachesItsEnd)
{
    m_fake->total = 600;
    m_player->playSegment(kFile, 12, 16);
    ASSERT_TRUE(pollSees(15.9));
    EXPECT_TRUE(m_player->isPlaying());
    // pollSees(16) would not work here: reaching the end stops the player and sets its position
    // back to 0, so the test waits for the stop instead.
    m_fake->position = 16;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_player->isPlaying(); }));
    expectState(false, false, false);
    EXPECT_EQ(m_player->currentTime(), 0);
    EXPECT_EQ(m_player->segmentEndTime(), std::nullopt);
    EXPECT_TRUE(takeCalls().contains(u"stop"_s));
}

TEST_F(MeetingPlayerTest, StopKeepsTheLengthAndTheLoadedFile)
{
    m_fake->total = 600;
    m_player->playFrom(kFile, 100);
    ASSERT_TRUE(pollSees(101));
    m_player->stop();
    expectState(false, false, false);
    EXPECT_EQ(m_player->currentTime(), 0);
    EXPECT_EQ(m_player->totalTime(), 600);
    EXPECT_EQ(m_player->loadedFile(), kFile);
}

// A stop reported by the backend keeps the position, whereas stop() sets it to 0. The segment end
// of 700 lies beyond the polled 599.9, so it is the report that ends playback here.
TEST_F(MeetingPlayerTest, TheEndOfTheFileKeepsTheLastPolledPosition)
{
    m_player->playSegment(kFile, 590, 700);
    ASSERT_TRUE(pollSees(599.9));
    report(State::Stopped);
    expectState(false, false, false);
    EXPECT_EQ(m_player->currentTime(), 599.9);
    EXPECT_EQ(m_player->segmentEndTime(), std::nullopt);
}

TEST_F(MeetingPlayerTest, APausedReportPausesAndAPlayingReportStartsNoPoll)
{
    m_player->play(kFile);
    report(State::Paused);
    expectState(false, true, false);
    // A playing report sets the flags but leaves polling off; polling starts with the player's own
    // play and resume calls.
    report(State::Playing);
    expectState(true, false, false);
}

TEST_F(MeetingPlayerTest, SeekWhilePausedMovesThePositionAtOnce)
{
    m_player->play(kFile);
    m_player->pause();
    takeCalls();
    m_player->seek(42);
    EXPECT_EQ(takeCalls(), QStringList { u"seek 42"_s });
    // Polling is off while paused, so the new position must be set by seek() itself.
    EXPECT_EQ(m_player->currentTime(), 42);
    expectState(false, true, false);
}

TEST_F(MeetingPlayerTest, ARefusedFileOnlyLogsAndKeepsTheEarlierState)
{
    LogCapture log({ QStringLiteral("orvane.MeetingPlayer") });
    m_player->playSegment(kFile, 5, 9);
    // Set after the first segment has started, so that one succeeds and the three starts below are
    // refused.
    m_fake->refusal = QStringLiteral("Cannot open recording.opus: No such file or directory");

    m_player->play(kOther);
    m_player->playSegment(kOther, 1, 2);
    m_player->playFrom(kOther, 3);
    EXPECT_EQ(log.matching(u"failed"_s),
        (QStringList { u"Playback failed: Cannot open recording.opus: No such file or directory"_s,
            u"Segment playback failed: Cannot open recording.opus: No such file or directory"_s,
            u"Play-from failed: Cannot open recording.opus: No such file or directory"_s }));
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines().front().type, QtCriticalMsg);
    expectState(true, false, true);
    EXPECT_EQ(m_player->loadedFile(), kFile);
    // Still the start of the first segment: a refused start neither seeks nor moves the position.
    EXPECT_EQ(m_player->currentTime(), 5);
    EXPECT_EQ(m_player->segmentEndTime(), std::nullopt); // as step 1 of the last start set it
}

// With nothing loaded, the toggle takes the same path as play(), as the logged prefix shows.
TEST_F(MeetingPlayerTest, ToggleWithoutARecordingLeavesBothFlagsFalse)
{
    LogCapture log({ QStringLiteral("orvane.MeetingPlayer") });
    m_fake->refusal = QStringLiteral("Cannot open recording.opus: No such file or directory");
    m_player->togglePlayPause(kFile);
    expectState(false, false, false);
    EXPECT_EQ(log.matching(u"Playback failed: "_s).size(), 1);
    EXPECT_EQ(m_player->loadedFile(), std::nullopt);
}

TEST_F(MeetingPlayerTest, AnotherFileIsOpenedAndFollowed)
{
    m_player->play(kFile);
    m_player->pause();
    takeCalls();
    // A different file must be opened even though the player is paused; opening starts playback,
    // so no resume follows the seek.
    m_player->playFrom(kOther, 7);
    EXPECT_EQ(takeCalls(), (QStringList { u"play "_s + kOther, u"seek 7"_s }));
    EXPECT_EQ(m_player->loadedFile(), kOther);
    expectState(true, false, true);
}

TEST_F(MeetingPlayerTest, DestroyingThePlayerStopsItsBackend)
{
    m_player->play(kFile);
    takeCalls();
    m_player.reset();
    EXPECT_EQ(m_fake->calls, QStringList { u"stop"_s });
}

} // namespace

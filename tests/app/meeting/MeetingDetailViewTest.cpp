/*
 * Exercises the meeting detail screen from the outside: each test prepares the meeting folder or
 * the fixture's shared objects, calls open() to build the view, then reads its widgets and models
 * back. Order matters, because files written before open() are what the screen finds at the start,
 * while later writes and state changes test how it reacts while open. Resetting view destroys the
 * screen, which lets a test open the same meeting again or check what closing leaves behind.
 */
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "common/MeetingDetailFixture.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/TranscriptListModel.h"
#include "meetingaudio/MeetingPlayer.h"
#include "voiceid/SpeakerColorPalette.h"
#include "voiceid/VoiceID.h"

using State = MeetingDetailView::ContentState;

// Opens one meeting three times, with no transcript, a broken one and a good one. Passing no
// entries leaves the folder's transcript as it is, which is how the malformed JSON reaches the
// loader.
TEST_F(MeetingDetailTest, ContentShowsTheEmptyStateErrorOrList)
{
    open({});
    EXPECT_EQ(view->contentState(), State::empty);
    EXPECT_FALSE(view->findRow()->isVisible());
    view.reset();

    write(u"transcript.json"_s, "{ not json");
    open({});
    EXPECT_EQ(view->contentState(), State::error);
    EXPECT_EQ(view->model().loadError(), u"Could not read transcript.json"_s);
    EXPECT_TRUE(view->model().entries().isEmpty());
    view.reset();

    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s), entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    EXPECT_EQ(view->contentState(), State::list);
    EXPECT_EQ(view->listModel()->rowCount(), 2);
    EXPECT_EQ(view->titleLabel()->text(), u"Standup"_s);
    // Plain text keeps a title that contains markup characters from being rendered as rich text.
    EXPECT_EQ(view->titleLabel()->textFormat(), Qt::PlainText);
}

// Each speaker keeps its label colour for the meeting: a rename leaves the others theirs and the renamed speaker
// its own, no two speakers share one, and the meeting opens again in the same colours.
TEST_F(MeetingDetailTest, SpeakerColoursStayThroughARenameAndAReopen)
{
    QTemporaryDir voiceFolder;
    VoiceID voices(clock, nullptr, voiceFolder.path());
    const SpeakerColorPalette palette(voices);
    speakerColors = &palette;
    const QStringList labels { u"Remote-Speaker1"_s, u"Remote-Speaker2"_s, u"Local-Speaker1"_s, u"Local-Speaker4"_s,
        u"Remote-Speaker7"_s };
    QList<TranscriptEntry> rows;
    for (qsizetype i = 0; i < labels.size(); ++i)
        rows.append(entry(labels[i], double(i), double(i + 1), u"Hello"_s));
    open(rows);
    ASSERT_EQ(view->contentState(), State::list);
    const auto colours = [&](const QStringList& speakers) {
        QStringList out;
        for (const QString& speaker : speakers)
            out.append(view->speakerColor(speaker).name());
        return out;
    };
    const QStringList first = colours(labels);
    // The set drops repeated colour names, so five labels must give five names; one shared colour
    // would leave four.
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), labels.size()) << first.join(u' ').toStdString();

    QStringList renamed = labels;
    renamed[0] = u"R&D"_s;
    view->model().renameAllSpeakers(labels[0], renamed[0]);
    ASSERT_EQ(speakers(), renamed);
    EXPECT_EQ(colours(renamed), first);

    view.reset();
    // No entries are passed, so the renamed labels can only come from what the rename saved in the
    // meeting folder.
    open({});
    ASSERT_EQ(speakers(), renamed);
    EXPECT_EQ(colours(renamed), first);
    // The view belongs to the fixture and would outlive this body, while the palette and voice
    // store it was opened with are locals, so it has to go first.
    view.reset();
}

// A WAV alone does not bring up the bar; the Opus file does. It arrives while the screen is open,
// so the test polls until the view has noticed it.
TEST_F(MeetingDetailTest, PlayerBarAppearsOnceTheRecordingIsWritten)
{
    write(u"recording.wav"_s, "RIFF");
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    EXPECT_FALSE(view->playerBar()->isVisibleTo(view.get()));
    write(u"recording.opus"_s, "OggS");
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->playerBar()->isVisibleTo(view.get()); }));
}

TEST_F(MeetingDetailTest, FindRowFollowsTheSearchOnTheTranscriptTabAndTypingMatches)
{
    const TranscriptEntry hello = entry(u"Alice"_s, 0, 4, u"Hello there"_s);
    open({ hello, entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    search.setActive(true);
    EXPECT_TRUE(view->findRow()->isVisible());
    QTest::keyClicks(view->findField(), u"hello"_s);
    EXPECT_EQ(search.query(), u"hello"_s);
    // The lower-case query finds "Hello there", so matching ignores case, and Bob's row stays out.
    EXPECT_EQ(search.matchingEntryIDs(), QList<QUuid> { hello.id });

    // Changing tabs only hides the row: the search stays active and its text is still there on
    // return.
    view->setActiveTab(MeetingDetailView::Tab::summary);
    EXPECT_FALSE(view->findRow()->isVisible());
    EXPECT_TRUE(view->summaryLayer()->isVisible());
    view->setActiveTab(MeetingDetailView::Tab::transcript);
    EXPECT_TRUE(view->findRow()->isVisible());
    EXPECT_EQ(view->findField()->text(), u"hello"_s);

    // Leaving the screen ends the search and clears its query.
    view.reset();
    EXPECT_FALSE(search.isActive());
    EXPECT_TRUE(search.query().isEmpty());
}

TEST_F(MeetingDetailTest, FinishedRefinementReloadsTheRewrittenTranscript)
{
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    const QList<TranscriptEntry> refined { entry(u"Remote-Speaker1"_s, 0, 4, u"Hello all"_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    refinement.setState(RefinementProgress::State::compressingAudio());
    // An intermediate refinement state must not reload, so the old speaker still shows although
    // the new transcript is already on disk.
    EXPECT_EQ(speakers(), QStringList { u"Alice"_s });
    refinement.setState(RefinementProgress::State::complete(1, 3));
    EXPECT_EQ(view->model().entries(), refined);
}

TEST_F(MeetingDetailTest, SpaceInTheFindFieldTypesASpace)
{
    write(u"recording.opus"_s, "OggS");
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    search.setActive(true);
    // Keyboard focus and shortcuts depend on the window being active, so activation is awaited
    // before the field takes focus.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->findField()->setFocus();
    QTest::keyClicks(view->findField(), u"a b"_s);
    // If Space were taken as the play key here, the field would read "ab" and the player would be
    // running.
    EXPECT_EQ(view->findField()->text(), u"a b"_s);
    EXPECT_FALSE(view->player()->isPlaying());

    // Elsewhere Space plays.
    view->list()->setFocus();
    QTest::keyClick(view->list(), Qt::Key_Space);
    EXPECT_TRUE(view->player()->isPlaying());
}

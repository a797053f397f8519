#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

#include "common/MeetingDetailFixture.h"
#include "common/Screenshot.h"
#include "meeting/MeetingPlayerBar.h"
#include "meetingaudio/MeetingPlayer.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RecordingCompressor.h"

TEST_F(MeetingDetailTest, PlayerBarClampsAndOnlyUserMovesSeek)
{
    write(u"recording.opus"_s, "OggS");
    audio->total = 100;
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    MeetingPlayerBar* bar = view->playerBar();
    ASSERT_TRUE(bar->isVisibleTo(view.get()));
    EXPECT_FALSE(bar->stopButton()->isEnabled());
    EXPECT_EQ(bar->slider()->maximum(), MeetingPlayerBar::kSliderScale); // nothing loaded: [0, 1] s
    EXPECT_EQ(bar->totalLabel()->text(), u"0:00"_s);

    bar->playPauseButton()->click();
    EXPECT_TRUE(view->player()->isPlaying());
    EXPECT_TRUE(bar->stopButton()->isEnabled());
    // Clears what starting playback logged, so a seek found below can only come from the position
    // update.
    audio->calls.clear();
    audio->position = 42;
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->currentLabel()->text() == u"0:42"_s; }));
    // The slider counts kSliderScale steps a second, so 42 seconds is 42 times that.
    EXPECT_EQ(bar->slider()->value(), 42 * MeetingPlayerBar::kSliderScale);
    EXPECT_FALSE(audio->calls.join(u' ').contains(u"seek"_s));

    bar->slider()->setValue(50 * MeetingPlayerBar::kSliderScale);
    EXPECT_TRUE(audio->calls.contains(u"seek 50"_s));

    // Both jumps are ten seconds, held within the recording: 4 - 10 stops at 0, and 95 + 10 stops
    // at the length of 100.
    EXPECT_EQ(MeetingPlayerBar::backTarget(4), 0);
    EXPECT_EQ(MeetingPlayerBar::backTarget(14), 4);
    EXPECT_EQ(MeetingPlayerBar::forwardTarget(95, 100), 100);
    EXPECT_EQ(MeetingPlayerBar::forwardTarget(30, 100), 40);
}

// Before the first play the player knows no length: the bar shows the recording's own, read from the Opus file.
TEST_F(MeetingDetailTest, PlayerBarShowsTheRecordingsLengthBeforeItPlays)
{
    const QDir folder(meeting.folderPath());
    {
        auto writer = WAVFileWriter::create(folder.filePath(u"recording.wav"_s));
        ASSERT_TRUE(writer.hasValue());
        // At 16000 samples a second this is 75 seconds of silence, shown below as 1:15.
        ASSERT_TRUE(writer.value().append(std::vector<float>(16000 * 75, 0.0F)).hasValue());
        // The writer is closed before compression so that the compressor reads a finished WAV
        // file.
        writer.value().close();
    }
    ASSERT_TRUE(
        RecordingCompressor::compressFile(folder.filePath(u"recording.wav"_s), folder.filePath(u"recording.opus"_s)));
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    MeetingPlayerBar* bar = view->playerBar();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->totalLabel()->text() == u"1:15"_s; }))
        << qPrintable(bar->totalLabel()->text());
    EXPECT_EQ(bar->slider()->maximum(), 75 * MeetingPlayerBar::kSliderScale);
    EXPECT_FALSE(view->player()->isPlaying());
    testsupport::keepScreenshot(*view, u"player-total.png"_s);
}

/*
 * Runs the enrolment sheet against a scripted recorder, so each state can be set directly without
 * audio or waiting for a real clip. A test pushes a state and a clip count into the recorder, the
 * sheet redraws, and the test reads its widgets; in the other direction, clicks and keys reach the
 * recorder, which writes each call into a shared log. Many tests compare the whole log, so they
 * clear it after the setup steps to leave only the calls under test. Saving takes two steps: the
 * button starts it, and the test later supplies the answer.
 */
#include "voice/VoiceEnrollmentSheet.h"

#include <optional>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"
#include "common/VoiceEnrollmentSheetScriptedRecorder.h"
#include "voice/EnrollmentLevelMeter.h"
#include "voice/SpeakerColorGrid.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

using State = EnrollmentRecorder::State;
using Panel = VoiceEnrollmentSheet::Panel;

// Gives each test a fresh sheet that is already on screen, so the log starts with the prepare call
// that the first showing causes.
class VoiceEnrollmentSheetTest : public testing::Test
{
protected:
    void SetUp() override { makeSheet(); }
    // Members are destroyed in reverse order, which would take the log and counters before the
    // sheet. Closing down the sheet here first matters because its destruction can still write
    // cleanup to the log.
    void TearDown() override { sheet.reset(); }

    void makeSheet()
    {
        // The sheet owns the recorder; the fixture keeps only a plain pointer to steer it. That
        // pointer dangles once the sheet is destroyed, until another call to this method replaces
        // it.
        sheet = std::make_unique<VoiceEnrollmentSheet>(
            [this] {
                auto made = std::make_unique<ScriptedRecorder>(log);
                recorder = made.get();
                return made;
            },
            [this] { ++completions; }, nullptr, [this] { ++soundSettingsOpened; });
        sheet->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }

    // Folds text and enabled state into one string per button, so one list comparison checks which
    // buttons exist, their order and whether they can be pressed.
    QStringList stateButtonTexts() const
    {
        QStringList texts;
        for (QPushButton* button : sheet->stateButtons())
            texts << button->text() + (button->isEnabled() ? u""_s : u" (disabled)"_s);
        return texts;
    }

    // Each round states how many clips are already kept, 0, 1 and then 2, and stops at 4.0
    // seconds, past the 3 seconds below which Stop is disabled and a click would do nothing. The
    // third stop makes the set complete, so Save can be used afterwards if a name is entered.
    void recordThreeClips()
    {
        for (int i = 0; i < 3; ++i) {
            recorder->set(State::recording(4.0), i);
            sheet->stopButton()->click();
        }
    }

    std::unique_ptr<VoiceEnrollmentSheet> sheet;
    QStringList log; // outlives the recorders
    ScriptedRecorder* recorder = nullptr;
    int completions = 0;
    int soundSettingsOpened = 0;
};

// One row of the table: the name typed, the recorder's state and kept clips, and what the sheet
// must then show. Button texts carry the suffix that stateButtonTexts adds for disabled ones.
struct PanelCase
{
    const char* name;
    State state;
    int clips;
    QString speaker;
    Panel panel;
    QStringList buttons;
    bool save;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
// raw bytes.
void PrintTo(const PanelCase& c, std::ostream* out)
{
    *out << c.name;
}

class VoiceEnrollmentSheetPanels : public VoiceEnrollmentSheetTest, public testing::WithParamInterface<PanelCase>
{ };

TEST_P(VoiceEnrollmentSheetPanels, ShowTheStatesPanelAndButtons)
{
    const PanelCase& c = GetParam();
    // The name goes in before the state, so the panel under test is drawn with the name already
    // known.
    sheet->nameField()->setText(c.speaker);
    recorder->set(c.state, c.clips);
    EXPECT_EQ(sheet->panel(), c.panel);
    EXPECT_EQ(stateButtonTexts(), c.buttons);
    EXPECT_EQ(sheet->saveButton()->isVisible(), c.save);
    EXPECT_TRUE(sheet->cancelButton()->isVisible() && sheet->cancelButton()->isEnabled());
    // The sections above the state area stay usable in every state.
    EXPECT_TRUE(sheet->nameField()->isEnabled() && sheet->deviceMenu()->isEnabled() && sheet->colorGrid()->isEnabled());
}

// The rows sit on the edges of the rules. Stop is disabled at 2.9 seconds and enabled at 3.0; a
// ready recorder shows the ready panel below three clips and the finished panel at three. Save
// depends on three clips and a name that is more than white space, not on the state, so it also
// shows while processing, when done and after an error.
INSTANTIATE_TEST_SUITE_P(Table, VoiceEnrollmentSheetPanels,
    testing::Values(PanelCase { "Idle", State::idle(), 0, u"Ann"_s, Panel::preparing, {}, false },
        PanelCase { "Ready", State::ready(), 1, u"Ann"_s, Panel::ready, { u"Start Recording"_s }, false },
        PanelCase {
            "ReadyWithoutName", State::ready(), 0, u" \n"_s, Panel::ready, { u"Start Recording (disabled)"_s }, false },
        PanelCase { "AllRecorded", State::ready(), 3, u"Ann"_s, Panel::allRecorded, {}, true },
        PanelCase { "AllRecordedWithoutName", State::ready(), 3, u"\t"_s, Panel::allRecorded, {}, false },
        PanelCase { "RecordingEarly", State::recording(2.9), 0, u"Ann"_s, Panel::recording,
            { u"Stop Recording (disabled)"_s }, false },
        PanelCase { "RecordingLongEnough", State::recording(3.0), 2, u"Ann"_s, Panel::recording,
            { u"Stop Recording"_s }, false },
        PanelCase { "Silence", State::silenceDetected(), 1, u"Ann"_s, Panel::silence,
            { u"Open Sound Settings"_s, u"Try Again"_s }, false },
        PanelCase { "Processing", State::processing(), 3, u"Ann"_s, Panel::processing, {}, true },
        PanelCase { "Done", State::done(u"Ann"_s), 3, u"Ann"_s, Panel::done, {}, true },
        PanelCase { "Error", State::error(u"No device"_s), 1, u"Ann"_s, Panel::error, { u"Try Again"_s }, false },
        PanelCase {
            "ErrorAfterThreeClips", State::error(u"Failed"_s), 3, u"Ann"_s, Panel::error, { u"Try Again"_s }, true }),
    [](const testing::TestParamInfo<PanelCase>& info) { return info.param.name; });

// Placed low on its screen, a sheet that grows for a taller panel moves up: Cancel and Save stay on the screen.
TEST_F(VoiceEnrollmentSheetTest, AGrowingSheetStaysOnItsScreen)
{
    const QRect available = sheet->screen()->availableGeometry();
    // The bottom of a QRect is its last row, hence the 1: with rows 0 to 999 and a frame 400 high,
    // the sheet moves to 600 and ends exactly on row 999. Any growth would then run off the screen
    // unless the sheet moves.
    sheet->move(available.left(), available.bottom() + 1 - sheet->frameGeometry().height());
    const int before = sheet->height();
    recorder->set(State::silenceDetected(), 1);
    // Without real growth the checks below would pass without proving anything, so the test stops
    // here.
    ASSERT_GT(sheet->height(), before);
    const QRect frame = sheet->frameGeometry();
    EXPECT_GE(frame.top(), available.top());
    // A frame taller than the screen cannot keep both edges inside, so the bottom is checked only
    // when it fits.
    if (frame.height() <= available.height())
        EXPECT_LE(frame.bottom(), available.bottom());
    const QPushButton* cancel = sheet->cancelButton();
    EXPECT_TRUE(available.contains(QRect(cancel->mapToGlobal(QPoint(0, 0)), cancel->size())));
}

TEST_F(VoiceEnrollmentSheetTest, PreparesWhenFirstShownOnly)
{
    EXPECT_EQ(log, QStringList { u"prepare"_s });
    // A second showing must not prepare again, since the recorder is already set up and may hold
    // clips.
    sheet->hide();
    sheet->show();
    EXPECT_EQ(log, QStringList { u"prepare"_s });
    EXPECT_EQ(sheet->panel(), Panel::ready);
}

struct HintCase
{
    double elapsed;
    QString time;
    QString hint;
    bool stop;
};

TEST_F(VoiceEnrollmentSheetTest, RecordingPanelCountsDownThenPraises)
{
    // Numbers are cut, not rounded. At 0.5 seconds 2.5 remain and the hint says 2; at 2.9 it says
    // 0 while Stop is still disabled. Likewise 9.99 reads 9.9 s, so the clock never shows 10.0
    // beside the hint for the range before it.
    const HintCase cases[] = {
        { 0.0, u"0.0 s"_s, u"Keep speaking... (3s more needed)"_s, false },
        { 0.5, u"0.5 s"_s, u"Keep speaking... (2s more needed)"_s, false },
        { 2.9, u"2.9 s"_s, u"Keep speaking... (0s more needed)"_s, false },
        { 3.0, u"3.0 s"_s, u"Good! A bit more for best accuracy..."_s, true },
        { 3.96, u"3.9 s"_s, u"Good! A bit more for best accuracy..."_s, true },
        { 9.99, u"9.9 s"_s, u"Good! A bit more for best accuracy..."_s, true },
        { 10.0, u"10.0 s"_s, u"Excellent! You can stop now."_s, true },
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.elapsed);
        recorder->set(State::recording(c.elapsed), 0);
        EXPECT_EQ(sheet->timeLabel()->text(), c.time);
        EXPECT_EQ(sheet->hintLabel()->text(), c.hint);
        EXPECT_EQ(sheet->stopButton()->isEnabled(), c.stop);
        EXPECT_FALSE(sheet->silenceStrip()->isVisible());
    }
}

TEST_F(VoiceEnrollmentSheetTest, TheSilenceWarningOverridesTheHints)
{
    // One time from each hint range, below 3 seconds, from 3 to 10 and beyond, so the warning is
    // shown to win over all three texts.
    for (const double elapsed : { 0.5, 4.0, 12.0 }) {
        recorder->set(State::recording(elapsed), 0);
        recorder->setSilence(true);
        EXPECT_EQ(sheet->hintLabel()->text(), u"Stopping automatically if silence continues..."_s);
        EXPECT_TRUE(sheet->silenceStrip()->isVisible());
        recorder->setSilence(false);
        EXPECT_FALSE(sheet->silenceStrip()->isVisible());
    }
}

TEST_F(VoiceEnrollmentSheetTest, TheMeterTurnsRedAboveFourFifths)
{
    EnrollmentLevelMeter* meter = sheet->levelMeter();
    // The limit itself is still green: 0.8 stays below the change and 0.81 is past it.
    const struct
    {
        float level;
        QRgb colour;
    } cases[] = { { 0.8f, EnrollmentLevelMeter::kGreen }, { 0.81f, EnrollmentLevelMeter::kRed } };
    for (const auto& c : cases) {
        recorder->setLevel(c.level);
        EXPECT_EQ(meter->barColor().rgb(), c.colour) << c.level;
        // The target width follows the level at once, while the shown width moves towards it in an
        // animation; this is why the zero level below is waited for.
        EXPECT_DOUBLE_EQ(meter->targetBarWidth(), meter->width() * double(c.level));
    }
    recorder->setLevel(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !meter->isAnimating(); }));
    EXPECT_EQ(meter->shownBarWidth(), 0.0);
    // Nothing but the track: every pixel is the same.
    const QImage image = meter->grab().toImage();
    // The bar would cover the left end first, so a leftover would make the pixel near the left
    // edge differ from the one in the middle of the same row.
    EXPECT_EQ(image.pixel(2, 3), image.pixel(image.width() / 2, 3));
}

TEST_F(VoiceEnrollmentSheetTest, ABlankNameDisablesStartAndHidesSave)
{
    for (const QString& blank : { u""_s, u"  \n\t"_s }) {
        sheet->nameField()->setText(blank);
        recorder->set(State::ready(), 0);
        EXPECT_FALSE(sheet->startButton()->isEnabled());
        EXPECT_TRUE(sheet->nameHint()->isVisible());
        recorder->set(State::ready(), 3);
        EXPECT_FALSE(sheet->saveButton()->isVisible());
    }
    // No state is pushed after this edit, so Save can appear only because the sheet redraws on a
    // name change; the recorder is still ready with three clips.
    sheet->nameField()->setText(u" A"_s);
    EXPECT_TRUE(sheet->saveButton()->isVisible());
    recorder->set(State::ready(), 0);
    EXPECT_TRUE(sheet->startButton()->isEnabled());
    EXPECT_FALSE(sheet->nameHint()->isVisible());
    EXPECT_EQ(sheet->nameField()->text(), u" A"_s) << "the name is never trimmed by the sheet";
}

TEST_F(VoiceEnrollmentSheetTest, ReturnSavesOnlyWhileSaveIsShown)
{
    sheet->nameField()->setText(u"Ann"_s);
    sheet->startButton()->setFocus();
    // Start has the focus and a name is present, so the key would begin a recording if Return
    // pressed the focused button.
    QTest::keyClick(sheet->startButton(), Qt::Key_Return);
    EXPECT_EQ(log, QStringList { u"prepare"_s }) << "Return on a focused Start does nothing";
    EXPECT_TRUE(sheet->isVisible());

    recordThreeClips();
    log.clear();
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // The log line holds the name and the colour index, here 0 because no colour was chosen.
    EXPECT_EQ(log, QStringList { u"save Ann 0"_s });
}

TEST_F(VoiceEnrollmentSheetTest, EscapeCancelsAndCleansUpOnce)
{
    recorder->set(State::recording(1.0), 0);
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    // The running clip is cancelled before the recorder is cleaned up, and each happens once.
    EXPECT_EQ(log, (QStringList { u"prepare"_s, u"cancel"_s, u"cleanup"_s }));
    sheet.reset();
}

TEST_F(VoiceEnrollmentSheetTest, AClosedOrDestroyedSheetCleansUpOnce)
{
    sheet->close();
    EXPECT_EQ(log.count(u"cleanup"_s), 1);
    sheet.reset();

    makeSheet();
    log.clear();
    // This sheet was never closed, so its destructor alone has to do the cleanup.
    sheet.reset();
    EXPECT_EQ(log, QStringList { u"cleanup"_s }) << "destroyed without closing";
}

TEST_F(VoiceEnrollmentSheetTest, ASuccessfulSaveCompletesOnceThenCloses)
{
    sheet->nameField()->setText(u" Ann "_s);
    sheet->colorGrid()->setFocus();
    QTest::mouseClick(sheet->colorGrid(), Qt::LeftButton, {}, sheet->colorGrid()->cellRect(9).center());
    recordThreeClips();
    sheet->saveButton()->click();
    // The double spaces are the log's separators next to the name's own spaces, which shows that
    // the name reaches the recorder untrimmed; 9 is the cell clicked above.
    EXPECT_TRUE(log.contains(u"save  Ann  9"_s)) << log.join(u", "_s).toStdString();
    EXPECT_EQ(sheet->panel(), Panel::processing);
    recorder->finishSave(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return completions == 1; }));
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_EQ(log.count(u"cleanup"_s), 1);
    // Lets events still queued run, so that a repeated completion would be counted.
    testsupport::drainEvents();
    EXPECT_EQ(completions, 1);
}

TEST_F(VoiceEnrollmentSheetTest, ALateSaveAnswerAfterClosingIsDropped)
{
    sheet->nameField()->setText(u"Ann"_s);
    recordThreeClips();
    sheet->saveButton()->click();
    // Closing comes between the save request and its answer. The answer must then neither report a
    // completion nor turn the rejected result into an accepted one.
    sheet->reject();
    recorder->finishSave(true);
    testsupport::drainEvents();
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_EQ(sheet->panel(), Panel::processing) << "nothing is redrawn after closing";
}

TEST_F(VoiceEnrollmentSheetTest, AFailedSaveShowsTheErrorWithSaveAndTryAgainStartsOver)
{
    sheet->nameField()->setText(u"Ann"_s);
    recordThreeClips();
    sheet->saveButton()->click();
    recorder->finishSave(false);
    testsupport::drainEvents();
    EXPECT_EQ(sheet->panel(), Panel::error);
    EXPECT_EQ(sheet->errorLabel()->text(), u"Enrollment failed"_s);
    // The three clips survive a failed save, so Save stays on offer; only Try Again throws them
    // away and returns to clip 1.
    EXPECT_TRUE(sheet->saveButton()->isVisible());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(sheet->clipLabel()->text(), u"Clip 3 of 3"_s);

    log.clear();
    sheet->errorTryAgainButton()->click();
    EXPECT_EQ(log, QStringList { u"prepare"_s });
    EXPECT_EQ(sheet->clipLabel()->text(), u"Clip 1 of 3"_s);
    for (QLabel* dot : sheet->progressDots())
        EXPECT_FALSE(dot->property("filled").toBool());
    EXPECT_FALSE(sheet->saveButton()->isVisible());
    EXPECT_EQ(sheet->passageLabel()->text(), VoiceEnrollmentSheet::readingPassages().at(0));
}

TEST_F(VoiceEnrollmentSheetTest, TryAgainAfterAnErrorPreparesOnlyWhileItLasts)
{
    recorder->set(State::error(u"No device"_s), 0);
    QPushButton* tryAgain = sheet->errorTryAgainButton();
    recorder->set(State::ready(), 0); // the state moved on before the click arrived
    log.clear();
    // Calling click on a hidden button still triggers it while it is enabled, so hiding the error
    // panel alone would not stop a second prepare.
    tryAgain->click();
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(VoiceEnrollmentSheetTest, EachClipReadsItsOwnPassage)
{
    sheet->nameField()->setText(u"Ann"_s);
    const QStringList& passages = VoiceEnrollmentSheet::readingPassages();
    ASSERT_EQ(passages.size(), 3);
    // Runs to 3 inclusive to cover the finished set: the label goes 1, 2, 3 and then stays at 3,
    // while the filled dots go 0, 1, 2, 3. The passage is checked only below 3, as there is no
    // fourth.
    for (int clips = 0; clips <= 3; ++clips) {
        SCOPED_TRACE(clips);
        recorder->set(State::ready(), clips);
        EXPECT_EQ(sheet->clipLabel()->text(), u"Clip %1 of 3"_s.arg(std::min(clips + 1, 3)));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(sheet->progressDots()[i]->property("filled").toBool(), i < clips);
        if (clips < 3) {
            EXPECT_EQ(sheet->passageLabel()->text(), passages[clips]);
            recorder->set(State::recording(1), clips);
            EXPECT_EQ(sheet->passageLabel()->text(), passages[clips]);
        }
    }
    // Keeps the passages within a few characters of each other, so the clips ask for about the
    // same amount of speech; a reworded passage has to stay in this range.
    for (const QString& passage : passages) {
        EXPECT_GE(passage.size(), 167) << passage.toStdString();
        EXPECT_LE(passage.size(), 171) << passage.toStdString();
    }
}

TEST_F(VoiceEnrollmentSheetTest, SilenceOffersTheSoundSettingsAndTheSameClipAgain)
{
    sheet->nameField()->setText(u"Ann"_s);
    recorder->set(State::silenceDetected(), 1);
    log.clear();
    sheet->soundSettingsButton()->click();
    EXPECT_EQ(soundSettingsOpened, 1);
    sheet->silenceTryAgainButton()->click();
    // Try Again after silence records at once, without the prepare call that follows an error, and
    // keeps the one clip already made, so the second passage stays up.
    EXPECT_EQ(log, QStringList { u"start"_s });
    EXPECT_EQ(sheet->passageLabel()->text(), VoiceEnrollmentSheet::readingPassages().at(1));
}

TEST_F(VoiceEnrollmentSheetTest, TheDeviceMenuListsTheDevicesByIdWithNoDefaultEntry)
{
    const QList<AudioDevice> devices { { 7, u"Headset"_s, u"headset"_s, 1 }, { 9, u"Built-in"_s, u"builtin"_s, 2 } };
    recorder->setDevices(devices, std::nullopt);
    QComboBox* menu = sheet->deviceMenu();
    ASSERT_EQ(menu->count(), 2);
    EXPECT_EQ(menu->itemText(0), u"Headset"_s);
    EXPECT_EQ(menu->itemData(1).value<quint32>(), 9u);
    // With no device selected the menu shows no choice at all instead of pretending the first one
    // is in use.
    EXPECT_EQ(menu->currentIndex(), -1);
    recorder->setDevices(devices, 9);
    EXPECT_EQ(menu->currentIndex(), 1);

    log.clear();
    // Setting the index from code does not emit this signal, so the test emits it to stand for a
    // user's choice.
    emit menu->activated(0);
    EXPECT_EQ(log, QStringList { u"select 7"_s });
    EXPECT_EQ(menu->currentIndex(), 0);

    // The headset left between drawing and choosing: nothing happens.
    const QSignalBlocker quiet(recorder);
    recorder->setDevices({ devices[1] }, 9);
    log.clear();
    emit menu->activated(0);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(VoiceEnrollmentSheetTest, TheColourGridRingsTheChoiceAndNamesEachColour)
{
    SpeakerColorGrid* grid = sheet->colorGrid();
    EXPECT_EQ(grid->selectedIndex(), 0);
    EXPECT_EQ(SpeakerColorGrid::toolTip(0), u"Mauve"_s);
    for (int i = 0; i < SpeakerColorPalette::kColorCount; ++i)
        EXPECT_EQ(SpeakerColorGrid::toolTip(i), SpeakerColorPalette::speakerColorNames().at(i));
    // Seven cells of 24 with six gaps of 6 make 204 across, and two rows with one gap make 54
    // down; index 13 is thus the last of 14 cells.
    EXPECT_EQ(grid->sizeHint(), QSize(7 * 24 + 6 * 6, 2 * 24 + 6));
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(13).center());
    EXPECT_EQ(grid->selectedIndex(), 13);
    // A second click on the chosen cell keeps it chosen; the grid does not toggle.
    QTest::mouseClick(grid, Qt::LeftButton, {}, grid->cellRect(13).center());
    EXPECT_EQ(grid->selectedIndex(), 13);

    // The ring: the circle's edge of the chosen cell is the text colour, its centre the palette colour.
    const QImage image = grid->grab().toImage();
    const QRect cell = grid->cellRect(13);
    const SpeakerColor colour = SpeakerColorPalette::speakerColorPalette().at(13);
    EXPECT_EQ(image.pixelColor(cell.center()).rgb(), QColor(colour.red, colour.green, colour.blue).rgb());
    EXPECT_EQ(
        image.pixelColor(cell.left() + 1, cell.center().y()).rgb(), grid->palette().color(QPalette::WindowText).rgb());
}

TEST_F(VoiceEnrollmentSheetTest, IsFixedAt480PxWide)
{
    EXPECT_EQ(sheet->width(), VoiceEnrollmentSheet::kWidth);
    // The recording panel has other contents than the ready one, and the width must not follow
    // them.
    recorder->set(State::recording(1), 0);
    EXPECT_EQ(sheet->width(), VoiceEnrollmentSheet::kWidth);
}

} // namespace

/*
 * Checks how the Voice page shows and stores its settings and how its rows follow the enrolled
 * voices. Settings, voices, devices and the embedding version are put in place first, because
 * makeTab() writes the voice file, opens the store and builds the page in one go. The tests then
 * work the page's controls and compare labels, settings and store contents. A further makeTab()
 * destroys the earlier page and builds a new one from what is stored, so references to the old
 * page end there.
 */
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gmock/gmock.h>

#include "SettingsVoiceTabFixture.h"
#include "Wait.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"
#include "common/Screenshot.h"
#include "settings/SettingsForm.h"
#include "settings/SpeakerProfileRow.h"
#include "voiceid/SpeakerColorPalette.h"

namespace
{

QColor paletteColor(qint64 index)
{
    const SpeakerColor& color = SpeakerColorPalette::entry(index);
    return { color.red, color.green, color.blue };
}

// Gives the texts of the ticked colours in menu order; an empty list means that no colour is
// ticked.
QStringList checkedItems(const SpeakerProfileRow& row)
{
    QStringList checked;
    for (QAction* item : row.colorMenu()->actions()) {
        if (item->isChecked())
            checked << item->text();
    }
    return checked;
}

} // namespace

TEST_F(SettingsVoiceTabTest, EmptySettingsShowTheDefaultsAndWriteNothing)
{
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    EXPECT_TRUE(tab.modeButton(DiarizationMode::Windowed)->isChecked());
    EXPECT_EQ(tab.modeButton(DiarizationMode::Windowed)->text(), u"Higher accuracy, 6+ speakers"_s);
    EXPECT_EQ(tab.modeButton(DiarizationMode::Streaming)->text(), u"Fast, max 4 speakers"_s);
    EXPECT_EQ(tab.similarityValue()->text(), u"0.90"_s);
    EXPECT_EQ(tab.embeddingValue()->text(), u"0.40"_s);
    EXPECT_EQ(tab.devicePicker()->currentText(), u"System Default"_s);
    EXPECT_TRUE(tab.emptyVoices()->isVisibleTo(&tab));
    // Showing defaults must not store them: a single key written while the page is built or shown
    // would fail here.
    EXPECT_EQ(QSettings().allKeys(), QStringList());
}

TEST_F(SettingsVoiceTabTest, StoredThresholdsShowAsTheyAreAndOnlyZeroFallsBack)
{
    QSettings().setValue(SettingsKeys::kVoiceSimilarityThreshold.name(), 0.3);
    // A stored 0.0 counts as not set: the page shows the default 0.40, while the zero itself stays
    // in the settings.
    QSettings().setValue(SettingsKeys::kEmbeddingMatchThreshold.name(), 0.0);
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    EXPECT_EQ(tab.similarityValue()->text(), u"0.30"_s);
    EXPECT_EQ(tab.embeddingValue()->text(), u"0.40"_s);
    EXPECT_EQ(QSettings().value(SettingsKeys::kVoiceSimilarityThreshold.name()).toDouble(), 0.3);
    EXPECT_EQ(QSettings().value(SettingsKeys::kEmbeddingMatchThreshold.name()).toDouble(), 0.0);

    // The same rule for the other threshold, read by a new page: 0.3 was shown as stored, 0.0
    // gives the default 0.90.
    QSettings().setValue(SettingsKeys::kVoiceSimilarityThreshold.name(), 0.0);
    EXPECT_EQ(makeTab().similarityValue()->text(), u"0.90"_s);
}

TEST_F(SettingsVoiceTabTest, ArrowKeysFromTheDefaultLeaveExactlyTheStep)
{
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    // Five steps of 0.01 lead from 0.90 to 0.95. The stored number is compared exactly, so a value
    // that gathered rounding errors by repeated addition would fail.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(tab.similaritySlider(), Qt::Key_Right);
    EXPECT_EQ(QSettings().value(SettingsKeys::kVoiceSimilarityThreshold.name()).toDouble(), 0.95);
    EXPECT_EQ(tab.similarityValue()->text(), u"0.95"_s);
    EXPECT_EQ(makeTab().similarityValue()->text(), u"0.95"_s);
}

TEST_F(SettingsVoiceTabTest, TheOtherEngineCallsThePreloaderOnceAndTheSameNever)
{
    VoiceSettingsTab& tab = makeTab();
    tab.modeButton(DiarizationMode::Streaming)->click();
    EXPECT_EQ(QSettings().value(SettingsKeys::kDiarizationMode.name()).toString(), u"sortformer"_s);
    EXPECT_EQ(modeChanges, 1);
    // Clicking the engine that is already chosen must not report a change, so the count stays at
    // 1.
    tab.modeButton(DiarizationMode::Streaming)->click();
    EXPECT_EQ(modeChanges, 1);
    tab.modeButton(DiarizationMode::Windowed)->click();
    EXPECT_EQ(QSettings().value(SettingsKeys::kDiarizationMode.name()).toString(), u"pyannoteStreaming"_s);
    EXPECT_EQ(modeChanges, 2);
}

TEST_F(SettingsVoiceTabTest, AnUnknownStoredEngineShowsTheDefaultAndStaysStored)
{
    // Differs from the stored name of the streaming engine, "sortformer", only in its capital
    // letter: names are matched by case, and an unknown one is left as it is.
    QSettings().setValue(SettingsKeys::kDiarizationMode.name(), u"Sortformer"_s);
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    EXPECT_TRUE(tab.modeButton(DiarizationMode::Windowed)->isChecked());
    EXPECT_EQ(QSettings().value(SettingsKeys::kDiarizationMode.name()).toString(), u"Sortformer"_s);
}

TEST_F(SettingsVoiceTabTest, DownloadingModelsShowsWhileThePreloaderIsNotReady)
{
    VoiceSettingsTab& tab = makeTab();
    tab.setModelsReady(false);
    // isVisibleTo() tells whether the row would show if the page did, so the page itself need not
    // be shown.
    EXPECT_TRUE(tab.downloadingRow()->isVisibleTo(&tab));
    tab.setModelsReady(true);
    EXPECT_FALSE(tab.downloadingRow()->isVisibleTo(&tab));
}

TEST_F(SettingsVoiceTabTest, ColourIndicesShowTheirPaletteEntryAndMarkOnlyAnEqualItem)
{
    // The differing ages fix the order of the rows, which the checks below address by position.
    addVoice(u"Sixteen"_s, 1, 16, 1);
    addVoice(u"Negative"_s, 1, -1, 2);
    addVoice(u"Unset"_s, 1, std::nullopt, 3);
    addVoice(u"Two"_s, 1, 2, 4);
    VoiceSettingsTab& tab = makeTab();
    ASSERT_EQ(tab.rows().size(), 4);
    // Newest enrolment first.
    EXPECT_EQ(tab.rows()[0]->userID(), u"Sixteen"_s);
    // Indices wrap around the 14 palette entries: 16 becomes 16 - 14 = 2.
    EXPECT_EQ(tab.rows()[0]->dotColor(), paletteColor(2));
    EXPECT_EQ(SpeakerColorPalette::speakerColorNames()[2], u"Teal"_s);
    // The menu compares the stored index, not the wrapped one: 16 is drawn as Teal, yet the Teal
    // item, which stands for 2, is not ticked.
    EXPECT_EQ(checkedItems(*tab.rows()[0]), QStringList());
    // A negative index wraps from the end, so -1 gives 13, the last entry; the plain C++ remainder
    // would have stayed at -1.
    EXPECT_EQ(tab.rows()[1]->dotColor(), paletteColor(13));
    EXPECT_EQ(SpeakerColorPalette::speakerColorNames()[13], u"Red"_s);
    EXPECT_EQ(tab.rows()[2]->dotColor(), SpeakerProfileRow::kUnsetGray);
    EXPECT_EQ(checkedItems(*tab.rows()[2]), QStringList());
    EXPECT_EQ(checkedItems(*tab.rows()[3]), QStringList { u"Teal"_s });
    EXPECT_EQ(tab.rows()[3]->colorMenu()->actions().size(), 14);

    // Choosing a colour stores it and rebuilds the rows.
    tab.rows()[2]->colorMenu()->actions()[5]->trigger();
    // A menu item's position is the index it stores, and the store lists its voices in the same
    // order as the rows.
    EXPECT_EQ(voices->allEnrolledVoices()[2].colorIndex, std::optional<qint64>(5));
    ASSERT_EQ(tab.rows().size(), 4);
    EXPECT_EQ(tab.rows()[2]->dotColor(), paletteColor(5));
    EXPECT_EQ(checkedItems(*tab.rows()[2]), QStringList { u"Yellow"_s });
}

TEST_F(SettingsVoiceTabTest, TheEnrolmentLineCountsClipsAndKeepsItselfCurrent)
{
    addVoice(u"One"_s, 1, 0, 3);
    addVoice(u"None"_s, 0, 0, 4);
    addVoice(u"Three"_s, 3, 0, 5);
    clock.setTimerSpeedUp(600);
    VoiceSettingsTab& tab = makeTab();
    ASSERT_EQ(tab.rows().size(), 3);
    EXPECT_EQ(tab.rows()[0]->detailLabel()->text(), u"Enrolled 3 minutes ago (1 clip)"_s);
    EXPECT_EQ(tab.rows()[1]->detailLabel()->text(), u"Enrolled 4 minutes ago (0 clips)"_s);
    EXPECT_EQ(tab.rows()[2]->detailLabel()->text(), u"Enrolled 5 minutes ago (3 clips)"_s);

    // The voice is now 123 minutes old, which reads as 2 hours because only the largest unit is
    // kept. Nothing here asks for a reload, so the page has to renew the label by itself.
    clock.advance(std::chrono::hours(2));
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return tab.rows()[0]->detailLabel()->text() == u"Enrolled 2 hours ago (1 clip)"_s; }));
}

TEST_F(SettingsVoiceTabTest, ElapsedTimeReadsInUnits)
{
    const QDateTime start = clock.now();
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addSecs(1)), u"1 second"_s);
    // An enrolment that lies in the future, as after the clock was set back, reads as zero and not
    // as a negative time.
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addSecs(-5)), u"0 seconds"_s);
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addSecs(60)), u"1 minute"_s);
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addDays(3)), u"3 days"_s);
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addDays(14)), u"2 weeks"_s);
    // Only whole units count: 400 days are one year of 365 days, and the other 35 are dropped.
    EXPECT_EQ(SpeakerProfileRow::elapsedText(start, start.addDays(400)), u"1 year"_s);
}

TEST_F(SettingsVoiceTabTest, DeletingTheOnlyVoiceShowsNoProfilesWithoutAQuestion)
{
    addVoice(u"Ada"_s, 2, 1);
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    ASSERT_EQ(tab.rows().size(), 1);
    EXPECT_FALSE(tab.emptyVoices()->isVisibleTo(&tab));
    tab.rows()[0]->deleteButton()->click();
    // Checked as soon as the click returns, so the removal has to happen within it; a dialog
    // waiting for an answer would hold the test up.
    EXPECT_TRUE(tab.rows().isEmpty());
    EXPECT_TRUE(voices->allEnrolledVoices().isEmpty());
    EXPECT_TRUE(tab.emptyVoices()->isVisibleTo(&tab));
}

// A voice of another embedding is listed with what to do about it beside its name, readable, and can be recoloured
// and deleted; a current one has no notice.
TEST_F(SettingsVoiceTabTest, AVoiceOfAnotherEmbeddingAsksForANewEnrolment)
{
    // The store runs version 2, set before makeTab() because the store receives it when opened.
    // The voices cover the three cases: 2 is current and has no notice, 1 is below and reads
    // "Older", 3 is above and reads "Other".
    embeddingVersion = 2;
    addVoice(u"Dana Scully"_s, 3, 4, 2, 2);
    addVoice(u"ann_lee"_s, 3, 1, 5); // written by an older Orvane: version 1
    addVoice(u"Zed"_s, 1, std::nullopt, 9, 3); // from a newer one
    VoiceSettingsTab& tab = makeTab();
    tab.show();
    ASSERT_EQ(tab.rows().size(), 3);
    EXPECT_EQ(tab.rows()[0]->userID(), u"Dana Scully"_s);
    EXPECT_EQ(tab.rows()[0]->nameLabel()->text(), u"Dana Scully"_s);
    EXPECT_EQ(tab.rows()[0]->noticeLabel(), nullptr);
    ASSERT_NE(tab.rows()[1]->noticeLabel(), nullptr);
    EXPECT_EQ(tab.rows()[1]->noticeLabel()->text(), u"Older voice model: enroll again to be recognised"_s);
    EXPECT_EQ(tab.rows()[1]->noticeLabel()->textFormat(), Qt::PlainText);
    testsupport::drainEvents(); // rows added to a shown page show from the event loop
    EXPECT_TRUE(tab.rows()[1]->noticeLabel()->isVisibleTo(&tab));
    EXPECT_EQ(tab.rows()[1]->detailLabel()->text(), u"Enrolled 5 minutes ago (3 clips)"_s);
    ASSERT_NE(tab.rows()[2]->noticeLabel(), nullptr);
    EXPECT_EQ(tab.rows()[2]->noticeLabel()->text(), u"Other voice model: enroll again to be recognised"_s);
    // Read on the page's background at 4.5:1 or more.
    const auto rgb = [](const QColor& c) {
        return SpeakerColor { quint8(c.red()), quint8(c.green()), quint8(c.blue()) };
    };
    // Row 0 is left out because its notice label is null.
    for (const int row : { 1, 2 }) {
        EXPECT_GE(SpeakerColorPalette::contrastRatio(
                      rgb(tab.rows()[row]->noticeLabel()->palette().color(QPalette::WindowText)),
                      rgb(tab.palette().color(QPalette::Window))),
            4.5);
    }
    tab.resize(600, 400);
    testsupport::keepScreenshot(tab, u"voice-stale-notice.png"_s);

    tab.rows()[1]->colorMenu()->actions()[6]->trigger();
    ASSERT_EQ(tab.rows().size(), 3);
    EXPECT_EQ(tab.rows()[1]->dotColor(), paletteColor(6));
    // A new colour does not make the voice current: its embedding is still the old one, so the
    // notice has to stay.
    ASSERT_NE(tab.rows()[1]->noticeLabel(), nullptr);
    tab.rows()[1]->deleteButton()->click();
    ASSERT_EQ(tab.rows().size(), 2);
    // With the middle row gone, the voice from row 2 moves up to row 1.
    EXPECT_EQ(tab.rows()[1]->userID(), u"Zed"_s);
    // This count includes voices of other embedding versions: the current one and the one of
    // version 3 remain.
    EXPECT_EQ(voices->allStoredVoices().size(), 2);
}

// The notice's orange keeps 4.5:1 on light and dark window colours, and stays an orange.
TEST(SettingsFormNotice, TheOrangeReadsOnEveryWindowColour)
{
    const auto rgb = [](const QColor& c) {
        return SpeakerColor { quint8(c.red()), quint8(c.green()), quint8(c.blue()) };
    };
    for (const QColor window : { QColor(0xefefef), QColor(Qt::white), QColor(0x2b2b2b), QColor(Qt::black) }) {
        SCOPED_TRACE(window.name().toStdString());
        QWidget widget;
        QPalette palette = widget.palette();
        palette.setColor(QPalette::Window, window);
        widget.setPalette(palette);
        // The colour is worked out from the widget's own palette, so each window colour is set on
        // a fresh widget first.
        const QColor notice = SettingsForm::noticeColor(&widget);
        EXPECT_GE(SpeakerColorPalette::contrastRatio(rgb(notice), rgb(window)), SettingsForm::kNoticeContrast);
        // Contrast alone would also accept black on white; red above green above blue is what
        // keeps the colour an orange, and black fails it because its channels are equal.
        EXPECT_GT(notice.red(), notice.green());
        EXPECT_GT(notice.green(), notice.blue());
    }
}

TEST_F(SettingsVoiceTabTest, EnrolVoiceOpensTheSheetAndItsCompletionReloads)
{
    addVoice(u"Ada"_s, 2, 1);
    VoiceSettingsTab& tab = makeTab();
    ASSERT_EQ(tab.rows().size(), 1);
    qobject_cast<QAbstractButton*>(tab.enrollButton())->click();
    // The fixture's openEnrollment callback keeps the completion here, so a filled onEnrolled
    // shows that the click asked for the sheet.
    ASSERT_TRUE(onEnrolled);
    // A change the store does not signal shows only once the completion reloads.
    ASSERT_TRUE(voices->remove(u"Ada"_s).hasValue());
    // The row outlives its voice in the store, which proves that the reload after onEnrolled() is
    // what removes it.
    EXPECT_EQ(tab.rows().size(), 1);
    onEnrolled();
    EXPECT_TRUE(tab.rows().isEmpty());
}

TEST_F(SettingsVoiceTabTest, AnAbsentStoredDeviceShowsSystemDefaultAndStaysStored)
{
    QSettings().setValue(SettingsKeys::kSelectedInputDevice.name(), u"gone"_s);
    devices = [] { return QList<AudioDevice> { AudioDevice { 7, u"Desk Mic"_s, u"desk"_s } }; };
    VoiceSettingsTab& tab = makeTab();
    QSignalSpy loaded(&tab, &VoiceSettingsTab::inputDevicesLoaded);
    tab.show();
    ASSERT_TRUE(loaded.wait());
    // System Default and the one present device: the missing one gets no entry of its own.
    EXPECT_EQ(tab.devicePicker()->count(), 2);
    EXPECT_EQ(tab.devicePicker()->currentText(), u"System Default"_s);
    // The fallback is for display only. Storing it would lose the user's choice whenever the
    // device is unplugged while the page is open.
    EXPECT_EQ(QSettings().value(SettingsKeys::kSelectedInputDevice.name()).toString(), u"gone"_s);
}

/*
 * Covers the live transcript from its model, through the painting and sizing of a row, to the
 * banner that shows the list and folds into a bar. The banner takes its data from a Source of
 * functions, so its tests change the fixture's members and call refresh(), or publish() for a new
 * list, to have them read. Folding runs on timers and transitions: a state such as isExpanded()
 * changes at once, while visibility and heights follow, which is why many checks wait. Pointer and
 * wheel events are sent straight to the widgets and need no real cursor.
 */
#include <utility>

#include <QAbstractButton>
#include <QEnterEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "Wait.h"
#include "common/AppTestSupport.h"
#include "common/Screenshot.h"
#include "recording/LiveTranscriptBanner.h"
#include "recording/LiveTranscriptDelegate.h"
#include "recording/LiveTranscriptModel.h"
#include "voice/WaveformBarView.h"

namespace
{

using testsupport::waitUntil;
using Banner = LiveTranscriptBanner;

// The number fixes identity and time: segment(3) has an id ending in 3, runs from 6 to 8 seconds
// and reads "words 3". Two calls with the same number yield the same id, which lets a test hand
// the model a rewritten version of a known row.
TaggedSegment segment(int n, QString text = {}, bool isFinal = true)
{
    TaggedSegment s;
    // The padding fills the twelve digits of the last group. A shorter one would not parse, and
    // the segments would all share the null id.
    s.id = QUuid::fromString(QString::asprintf("{00000000-0000-0000-0000-%012d}", n));
    s.speaker = u"Speaker 1"_s;
    s.start = n * 2.0;
    s.end = s.start + 2;
    s.text = text.isEmpty() ? u"words %1"_s.arg(n) : text;
    s.isFinal = isFinal;
    return s;
}

// Numbers run from 0, so a longer list begins with the same ids as a shorter one: segments(4) is
// segments(3) and one new row.
QList<TaggedSegment> segments(int count)
{
    QList<TaggedSegment> list;
    for (int n = 0; n < count; ++n)
        list << segment(n);
    return list;
}

TEST(LiveTranscriptModel, StartTimesAreWholeMinutesAndSeconds)
{
    // Fractions are cut, not rounded: 65.9 gives 1:05 and not 1:06. Minutes do not turn into
    // hours: 3725 is 62 * 60 + 5, hence 62:05.
    const std::pair<double, const char*> cases[] = { { 0.9, "0:00" }, { 65.9, "1:05" }, { 3725, "62:05" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(LiveTranscriptModel::formatStart(seconds), QString::fromLatin1(text)) << seconds;
}

TEST(LiveTranscriptModel, AppliesEachListByIdWithoutAReset)
{
    LiveTranscriptModel model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.setSegments(segments(3));
    // Three rows arrive with a single signal, so neighbouring new rows are inserted as one block.
    EXPECT_EQ(inserted.size(), 1);

    // The last rewritten, one more: one change, one insert.
    QList<TaggedSegment> next = segments(4);
    // Index 2 is the last row of the first list. Its id stays the same, so the model must report a
    // change and not a removal and an insert.
    next[2].text = u"rewritten"_s;
    model.setSegments(next);
    EXPECT_EQ(inserted.size(), 2);
    ASSERT_EQ(changed.size(), 1);
    // The first argument of dataChanged is the top left index, whose row tells which segment was
    // repainted.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);

    // The same list again: nothing.
    model.setSegments(next);
    EXPECT_EQ(changed.size(), 1);

    // One in the middle goes, the order of the rest changes.
    QList<TaggedSegment> last { next[3], next[0], next[2] };
    model.setSegments(last);
    // Id 1 is gone and id 3 now stands first. One removal in total means that the reordering was
    // not done by taking rows out and putting them back.
    EXPECT_EQ(removed.size(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model.data(model.index(row), LiveTranscriptModel::SegmentIDRole).toUuid(), last[row].id);
    // A reset would make an attached view drop its selection and current row with each update, so
    // none may occur in any of the steps above.
    EXPECT_EQ(resets.size(), 0);
}

TEST(LiveTranscriptDelegate, PaintsASpeakerLabelAsPlainTextOnItsColour)
{
    const QColor speakerColour(0, 122, 255);
    LiveTranscriptDelegate delegate([&](const QString&, const QColor&) { return speakerColour; });
    // Paints one row with the given speaker on a white image, so that the results differ by the
    // label alone.
    auto paint = [&](const QString& speaker) {
        LiveTranscriptModel model;
        TaggedSegment s = segment(1, u"x"_s);
        s.speaker = speaker;
        model.setSegments({ s });
        QImage image(400, 24, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        // The row covers the whole image, so a pixel away from the text shows the row's
        // background.
        option.rect = image.rect();
        option.palette = QPalette(Qt::black, Qt::white);
        delegate.paint(&painter, option, model.index(0));
        return image;
    };
    // The background is the speaker's colour at 0.12 over white.
    const QImage plain = paint(u"x"_s);
    // Ten pixels from the right edge, far from the one-letter label and text.
    const QColor background = plain.pixelColor(plain.width() - 10, 10);
    // Worked out for (0, 122, 255) at 0.12 over white: red 224.4, green 14.64 + 224.4 = 239.04,
    // blue 255. The margin of 2 allows for rounding in the blend.
    EXPECT_NEAR(background.red(), 255 * 0.88, 2);
    EXPECT_NEAR(background.green(), 122 * 0.12 + 255 * 0.88, 2);
    EXPECT_NEAR(background.blue(), 255, 2);
    // Markup is drawn as its characters: far more ink in the speaker's colour than one letter.
    auto speakerInk = [&](const QImage& image) {
        // Counts the pixels of the label. The limits leave out the rest: the background has red
        // near 224, well above 120, and black text has blue near 0, well below 200.
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y).blue() > 200 && image.pixelColor(x, y).red() < 120;
        return count;
    };
    // Drawn as characters the label has eight glyphs against one; read as markup it would be a
    // single bold x, far short of four times the ink.
    EXPECT_GT(speakerInk(paint(u"<b>x</b>"_s)), 4 * speakerInk(plain));
}

// A long text wraps to the row's width, so that all of it shows: the narrower the row, the taller it is.
TEST(LiveTranscriptDelegate, ALongTextWrapsToTheWidth)
{
    // No colour function is given, as measuring a row must work without one.
    LiveTranscriptDelegate delegate({});
    LiveTranscriptModel model;
    QString words;
    for (int n = 0; n < 60; ++n)
        words += u"word%1 "_s.arg(n);
    model.setSegments({ segment(1, u"short"_s), segment(2, words) });
    QStyleOptionViewItem option;
    auto height = [&](int row, int width) {
        // The height is the same in each call, so results that differ come from the width or the
        // text.
        option.rect = QRect(0, 0, width, 20);
        return delegate.sizeHint(option, model.index(row)).height();
    };
    const int line = height(0, 600);
    // The short text fits on one line at either width, which makes its height a fair unit for the
    // comparisons below.
    EXPECT_EQ(height(0, 300), line);
    // The sixty words come to 410 characters, too many for two lines at this width.
    EXPECT_GE(height(1, 600), 3 * line);
    EXPECT_GT(height(1, 300), height(1, 600) + line);
}

// A banner on a source the test sets, with timers sped up 1000 times (15 s take 15 ms).
class LiveTranscriptBannerTest : public testing::Test
{
protected:
    // Made while recording, its fold may run out during the first event drain on a loaded machine; armed
    // after it (a recording that starts once the banner shows), the test's first checks come before any timer.
    enum class Arm { AtConstruction, AfterShow };
    void make(Arm arm = Arm::AfterShow)
    {
        // Set before the banner exists, so that a fold armed in its constructor already runs at
        // the faster rate.
        m_clock.setTimerSpeedUp(1000);
        // For AfterShow this sets m_recording to false and keeps the old value aside, so the
        // banner is built idle. For AtConstruction it leaves the value as it was. A test that sets
        // m_recording to false beforehand stays idle either way.
        const bool recording = std::exchange(m_recording, m_recording && arm == Arm::AtConstruction);
        // The functions read the fixture's members at the time of the call, so a test can change
        // one afterwards and needs only refresh() to have it noticed.
        m_banner = std::make_unique<Banner>(
            Banner::Source {
                .isRecording = [this] { return m_recording; },
                .segments = [this] { return m_segments; },
                .formattedDuration = [] { return u"01:05"_s; },
                .speakerColor =
                    [this](const QString& speaker, const QStringList& shown, const QColor& backdrop) {
                        // Keeps the arguments of each call, so that a test can check what the
                        // banner asked and not only the colour it drew.
                        m_colourAsks.append({ speaker, shown, backdrop });
                        return QColor(0, 122, 255);
                    },
                .level = [] { return 0.5f; },
                .errorMessage = [this] { return m_error; },
                .meetingAudioWarning = [this] { return m_warning; },
            },
            m_clock);
        m_banner->resize(500, 160);
        m_banner->show();
        // The offscreen platform may report its pointer inside the new window: the tests place it themselves.
        testsupport::drainEvents();
        pointer(false);
        // The value kept aside comes back after the drain. With AfterShow, the refresh below sees
        // a recording begin, and that opens the banner and arms the fold.
        m_recording = recording;
        m_banner->refresh();
    }
    // The list goes in first, because the banner fetches it from the source during refresh().
    void publish(QList<TaggedSegment> list)
    {
        m_segments = std::move(list);
        m_banner->refresh();
    }
    void pointer(bool inside)
    {
        if (inside) {
            // The three points are the position in the widget, in the window and on the screen.
            // sendEvent() delivers at once, so the effect can be checked on the next line.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(m_banner.get(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(m_banner.get(), &leave);
        }
    }
    QScrollBar* scrollBar() const { return m_banner->listView()->verticalScrollBar(); }

    ManualClock m_clock;
    bool m_recording = true;
    QList<TaggedSegment> m_segments;
    QString m_error;
    QString m_warning;
    struct ColourAsk
    {
        QString speaker;
        QStringList shown;
        QColor backdrop;
    };
    QList<ColourAsk> m_colourAsks;
    // Declared last and so destroyed first: its source functions refer to the members above, which
    // must outlive it.
    std::unique_ptr<Banner> m_banner;
};

// Each label's colour is asked among all the speakers shown, in the order they first spoke, on the list's base.
TEST_F(LiveTranscriptBannerTest, AsksLabelColoursAmongTheSpeakersShown)
{
    make();
    QList<TaggedSegment> list = segments(4);
    // One speaker comes twice and the names are not in alphabetical order, so the expected list
    // shows both that duplicates are dropped and that the first appearance decides the place.
    const QStringList speakers { u"Remote-Speaker2"_s, u"Local-Speaker1"_s, u"Remote-Speaker2"_s, u"Ann"_s };
    for (qsizetype i = 0; i < list.size(); ++i)
        list[i].speaker = speakers[i];
    publish(list);
    // Forgets earlier calls, so that the checks below see just those made by the grab.
    m_colourAsks.clear();
    // Grabbing renders the viewport right away, which makes the delegate ask for its colours
    // without waiting for a paint event.
    m_banner->listView()->viewport()->grab();
    ASSERT_FALSE(m_colourAsks.isEmpty());
    QSet<QString> asked;
    for (const ColourAsk& ask : std::as_const(m_colourAsks)) {
        asked.insert(ask.speaker);
        EXPECT_EQ(ask.shown, (QStringList { u"Remote-Speaker2"_s, u"Local-Speaker1"_s, u"Ann"_s }));
        EXPECT_EQ(ask.backdrop, m_banner->listView()->palette().color(QPalette::Base));
    }
    // Four rows but three names: each speaker was asked for, and none was left out of the
    // painting.
    EXPECT_EQ(asked.size(), 3);
    testsupport::keepScreenshot(*m_banner, u"banner-expanded.png"_s);
}

TEST_F(LiveTranscriptBannerTest, WaitsForAudioAt120Px)
{
    make();
    EXPECT_TRUE(m_banner->waitingRow()->isVisible());
    // The waiting row takes the height of the expanded list, so the first segment can replace it
    // without a jump in size.
    EXPECT_EQ(m_banner->waitingRow()->height(), Banner::kExpandedHeight);
    publish(segments(1));
    EXPECT_FALSE(m_banner->waitingRow()->isVisible());
    EXPECT_TRUE(m_banner->listView()->isVisible());
}

TEST_F(LiveTranscriptBannerTest, ABannerMadeMidRecordingFoldsToo)
{
    // The recording already runs when the banner is built, so there is no later start to arm the
    // fold. The test does not check for the expanded state first, since the fold may have run out
    // by then.
    make(Arm::AtConstruction);
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isExpanded(); }));
}

TEST_F(LiveTranscriptBannerTest, FoldsAfter15s)
{
    make();
    EXPECT_TRUE(m_banner->isExpanded());
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isExpanded(); }));
    EXPECT_TRUE(m_banner->collapsedBar()->isVisible());
    EXPECT_TRUE(m_banner->durationLabel()->isVisible());
    EXPECT_EQ(m_banner->durationLabel()->text(), u"01:05"_s);
    // The waveform fills the bar and moves only while the bar shows.
    EXPECT_TRUE(m_banner->waveform()->isAnimating());
    // Compared with the bar's rect(), which starts at 0,0, because the waveform's geometry is
    // given in the bar's own coordinates.
    EXPECT_EQ(m_banner->waveform()->geometry(), m_banner->collapsedBar()->rect());
    m_banner->collapsedBar()->click();
    // The bar stays visible while it gives way to the list, so the animation stops some time after
    // the click and has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return !m_banner->waveform()->isAnimating(); }));
}

TEST_F(LiveTranscriptBannerTest, FoldingHandsOverFromOneFormToTheOther)
{
    make();
    // The container both forms share; its height is what the transition changes.
    const QWidget* stage = m_banner->collapsedBar()->parentWidget();
    // The strip with the handle lies outside the list's height, so the two are added.
    const int expandedHeight = Banner::kExpandedHeight + Banner::kHandleHeight;
    EXPECT_EQ(stage->height(), expandedHeight);
    EXPECT_FALSE(m_banner->collapsedBar()->isVisible());

    // Both forms show while one gives way, and the fold ends on the bar alone.
    m_banner->collapseHandle()->click();
    // The state flips with the click, before the widgets have moved; the next two checks see both
    // forms in place.
    EXPECT_FALSE(m_banner->isExpanded());
    EXPECT_TRUE(m_banner->collapsedBar()->isVisible());
    EXPECT_TRUE(m_banner->collapseHandle()->isVisible());
    // The handle belongs to the expanded form, so its disappearance marks the end of the
    // transition.
    ASSERT_TRUE(waitUntil([&] { return !m_banner->collapseHandle()->isVisible(); }));
    EXPECT_TRUE(m_banner->collapsedBar()->isVisible());
    EXPECT_EQ(stage->height(), Banner::kCollapsedBarHeight);

    // Opened again halfway through a fold, it ends expanded.
    m_banner->collapsedBar()->click();
    // No events run between these clicks, so each one interrupts the transition started by the one
    // before. The last click has to decide the outcome.
    m_banner->collapseHandle()->click();
    m_banner->collapsedBar()->click();
    ASSERT_TRUE(waitUntil([&] { return !m_banner->collapsedBar()->isVisible(); }));
    EXPECT_TRUE(m_banner->collapseHandle()->isVisible());
    EXPECT_EQ(stage->height(), expandedHeight);
    // Back at the top of the stage: the interrupted folds must not leave an offset behind.
    EXPECT_EQ(m_banner->collapseHandle()->parentWidget()->y(), 0);
}

TEST_F(LiveTranscriptBannerTest, APointerInsideHoldsTheFoldUntilItLeaves)
{
    make();
    pointer(true);
    // The timer has run out by this point and the pointer alone keeps the banner open, so the
    // expanded state below is not just an early look.
    ASSERT_TRUE(waitUntil([&] { return m_banner->isWaitingForPointer(); }));
    EXPECT_TRUE(m_banner->isExpanded());
    pointer(false);
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isExpanded(); }));
}

TEST_F(LiveTranscriptBannerTest, FoldingAndReopeningByHandKeepsItOpen)
{
    make();
    // Brings the banner to the point where a fold is due and held, which is the case that
    // reopening by hand must override.
    pointer(true);
    ASSERT_TRUE(waitUntil([&] { return m_banner->isWaitingForPointer(); }));
    m_banner->collapseHandle()->click();
    EXPECT_FALSE(m_banner->isExpanded());
    m_banner->collapsedBar()->click();
    EXPECT_TRUE(m_banner->userDidManuallyExpand());
    // Without the reopening, this would carry out the held fold, as in the test above.
    pointer(false);
    // Once no fold is pending, nothing is left that could close the banner, so the expanded state
    // is final and not a matter of timing.
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isFoldPending(); }));
    EXPECT_TRUE(m_banner->isExpanded());
}

TEST_F(LiveTranscriptBannerTest, AHandleFoldAloneStaysFolded)
{
    make();
    m_banner->collapseHandle()->click();
    EXPECT_FALSE(m_banner->isExpanded());
    // Only opening by hand sets the flag; folding with the handle must not count as a wish to keep
    // the banner open.
    EXPECT_FALSE(m_banner->userDidManuallyExpand());
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isFoldPending(); }));
    EXPECT_FALSE(m_banner->isExpanded());
}

TEST_F(LiveTranscriptBannerTest, ANewRecordingOpensAndRearmsTheFold)
{
    make();
    m_banner->collapseHandle()->click();
    m_banner->collapsedBar()->click();
    // The end of a recording becomes known through refresh(), which must also drop the fold still
    // pending.
    m_recording = false;
    m_banner->refresh();
    EXPECT_FALSE(m_banner->isFoldPending());
    m_banner->collapseHandle()->click();
    // The bar shows without a recording, but there is no duration to report then.
    EXPECT_FALSE(m_banner->durationLabel()->isVisibleTo(m_banner.get()));
    m_recording = true;
    m_banner->refresh();
    // The start of a recording opens the banner again and clears the choice made by hand during
    // the previous one. Were it kept, the wait below would never see the fold.
    EXPECT_TRUE(m_banner->isExpanded());
    EXPECT_FALSE(m_banner->userDidManuallyExpand());
    ASSERT_TRUE(waitUntil([&] { return !m_banner->isExpanded(); }));
}

TEST_F(LiveTranscriptBannerTest, FollowsNewSegmentsUntilAHandScroll)
{
    make();
    pointer(true); // holds the fold while the scrolls run
    publish(segments(30));
    // The list must overflow. With a maximum of 0 the checks for being at the end would hold
    // without any scrolling.
    ASSERT_GT(scrollBar()->maximum(), 0);
    ASSERT_TRUE(waitUntil([&] { return scrollBar()->value() == scrollBar()->maximum(); }));

    // A rewrite of the last segment leaves the list where it is, following or not.
    scrollBar()->setValue(0);
    // The same thirty ids with one new text, so the model changes a row and inserts none.
    QList<TaggedSegment> rewritten = segments(30);
    rewritten.last().text = u"rewritten"_s;
    publish(rewritten);
    testsupport::drainEvents();
    EXPECT_EQ(scrollBar()->value(), 0);
    publish(segments(31));
    // setValue() did not count as a scroll by hand, so following was still on and the 31st row
    // takes the list from the top to its end.
    ASSERT_TRUE(waitUntil([&] { return scrollBar()->value() == scrollBar()->maximum(); }));

    // A wheel turn upwards pauses following and shows the jump button.
    QWidget* viewport = m_banner->listView()->viewport();
    // An angle of 120 is one notch of a usual wheel, so 360 is three; a positive value turns
    // upwards.
    QWheelEvent wheel(QPointF(50, 50), viewport->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 360), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    EXPECT_FALSE(m_banner->isFollowing());
    EXPECT_TRUE(m_banner->jumpButton()->isVisible());
    const int held = scrollBar()->value();
    // The list must be held beyond kNearEnd from its end, since a position within that distance
    // makes following resume.
    ASSERT_LT(held, scrollBar()->maximum() - Banner::kNearEnd);
    publish(segments(32));
    testsupport::drainEvents();
    // The new row makes the list longer at its end but must not move what the user is reading.
    EXPECT_EQ(scrollBar()->value(), held);

    m_banner->jumpButton()->click();
    EXPECT_TRUE(m_banner->isFollowing());
    ASSERT_TRUE(waitUntil([&] { return scrollBar()->value() == scrollBar()->maximum(); }));
    // The button fades out after the click, so its disappearance comes later than the change to
    // following.
    ASSERT_TRUE(waitUntil([&] { return !m_banner->jumpButton()->isVisible(); }));
}

TEST_F(LiveTranscriptBannerTest, ScrollingBackNearTheEndResumesFollowing)
{
    make();
    pointer(true); // holds the fold while the button fades
    publish(segments(30));
    // triggerAction() reports an action as a user's move of the bar does, which setValue() does
    // not; this is what makes it count as a scroll by hand.
    scrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_FALSE(m_banner->isFollowing());
    // Five short of the end is close enough to count as having returned to it, without reaching
    // the maximum.
    scrollBar()->setValue(scrollBar()->maximum() - 5);
    EXPECT_TRUE(m_banner->isFollowing());
    ASSERT_TRUE(waitUntil([&] { return !m_banner->jumpButton()->isVisible(); }));
}

// The rows wrap: a rewrite that makes the newest row longer keeps it whole in view while the list shows its end.
TEST_F(LiveTranscriptBannerTest, AGrowingNewestRowStaysInView)
{
    make();
    pointer(true); // holds the fold
    publish(segments(30));
    ASSERT_TRUE(waitUntil([&] { return scrollBar()->value() == scrollBar()->maximum(); }));
    // Measured before the text grows, as the unit for the check on wrapping below. Row 29 is the
    // newest of thirty.
    const int shortRow = m_banner->listView()->visualRect(m_banner->model()->index(29)).height();

    QList<TaggedSegment> grown = segments(30);
    // Grows in forty small steps, like speech being transcribed, so that the list has to keep up
    // with each change of height and not with a single one.
    for (int n = 0; n < 40; ++n) {
        grown.last().text += u" and more words"_s;
        publish(grown);
    }
    QListView* list = m_banner->listView();
    const auto last = [&] { return list->visualRect(m_banner->model()->index(29)); };
    // Being at the maximum is not enough: it could still be the maximum computed for the shorter
    // row. The row's lower edge must lie inside the viewport too.
    ASSERT_TRUE(waitUntil([&] {
        return scrollBar()->value() == scrollBar()->maximum() && last().bottom() < list->viewport()->height();
    }));
    // Makes sure that the row did wrap; otherwise staying in view would prove nothing.
    EXPECT_GE(last().height(), 3 * shortRow);
    EXPECT_TRUE(m_banner->isFollowing());
}

// A failure met while recording and the warning about the meeting audio show over both forms, one a line.
TEST_F(LiveTranscriptBannerTest, ShowsWhatTheRecordingMayMiss)
{
    make();
    EXPECT_FALSE(m_banner->notice()->isVisible());
    m_warning = u"Only the microphone is recorded."_s;
    m_banner->refresh();
    EXPECT_TRUE(m_banner->notice()->isVisible());
    EXPECT_EQ(m_banner->noticeText()->text(), m_warning);
    m_error = u"The disk is full."_s;
    m_banner->refresh();
    // The failure comes before the warning, although the warning was there first.
    EXPECT_EQ(m_banner->noticeText()->text(), m_error + u'\n' + m_warning);

    m_banner->collapseHandle()->click();
    // Waits for the fold to end, so that the positions below are those of the collapsed form at
    // rest.
    ASSERT_TRUE(waitUntil([&] { return !m_banner->collapseHandle()->isVisible(); }));
    EXPECT_TRUE(m_banner->notice()->isVisible());
    // The bar lies inside the stage, so its corner is mapped to the banner's coordinates before it
    // is compared with the notice.
    EXPECT_LT(m_banner->notice()->geometry().bottom(), m_banner->collapsedBar()->mapTo(m_banner.get(), QPoint()).y());
    testsupport::keepScreenshot(*m_banner, u"banner-collapsed-notice.png"_s);

    m_error.clear();
    m_warning.clear();
    m_banner->refresh();
    EXPECT_FALSE(m_banner->notice()->isVisible());
}

} // namespace

#include "shell/RecordingFailureBanner.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"

#include "recording/MeetingRecorderController.h"
#include "shell/RecordingFailureNotice.h"

namespace
{

// One report of the controller's values, or the user's dismiss.
struct Step
{
    std::optional<QString> error;
    bool isRecording = false;
    bool isStarting = false;
    bool dismiss = false;
};

struct NoticeCase
{
    const char* name;
    QList<Step> steps;
    QStringList expected;
};

void PrintTo(const NoticeCase& noticeCase, std::ostream* out)
{
    *out << noticeCase.name;
}

const QString kMicrophone = u"No microphone available."_s;
const QString kFull = MeetingRecorderController::writeFailedMessage();
const QString kUnsaved
    = MeetingRecorderController::saveFailedMessage(u"/home/a/Recordings"_s, u"Could not write \u201ct.json\u201d"_s);
const Step kStarting { std::nullopt, false, true };
const Step kDismiss { std::nullopt, false, false, true };

class RecordingFailureNoticeSteps : public testing::TestWithParam<NoticeCase>
{ };

TEST_P(RecordingFailureNoticeSteps, KeepsEveryFailureUntilDismissedOrTheNextStart)
{
    RecordingFailureNotice notice;
    int changes = 0;
    QObject::connect(&notice, &RecordingFailureNotice::changed, [&] { ++changes; });
    QStringList seen;
    for (const Step& step : GetParam().steps) {
        if (step.dismiss)
            notice.dismiss();
        else
            notice.follow(step.error, step.isRecording, step.isStarting);
        EXPECT_EQ(changes > 0, notice.lines() != seen) << "changed() tells of every change, and only of changes";
        changes = 0;
        seen = notice.lines();
    }
    EXPECT_EQ(notice.lines(), GetParam().expected);
}

// The steps are the controller's, in the order it publishes them.
INSTANTIATE_TEST_SUITE_P(Table, RecordingFailureNoticeSteps,
    testing::Values(NoticeCase { "AFailedStart", { kStarting, {}, { kMicrophone } }, { kMicrophone } },
        NoticeCase { "NotWhileRecording", { { kFull, true } }, {} },
        // The stop is said first, the failed save under it: neither hides the other.
        NoticeCase { "AFullDiskStopThenAFailedSave", { { {}, true }, { kFull, true }, { kFull }, { kUnsaved } },
            { kFull, kUnsaved } },
        NoticeCase { "TheSameErrorAgainAddsNothing", { { kFull }, { kFull }, { kFull } }, { kFull } },
        NoticeCase { "ANewStartTakesThemAway", { { kFull }, { kUnsaved }, kStarting }, {} },
        NoticeCase { "ANewStartThatFailsShowsItsOwnAlone", { { kFull }, { kUnsaved }, kStarting, {}, { kMicrophone } },
            { kMicrophone } },
        NoticeCase { "ARecordingThatStartedTakesThemAway", { { kMicrophone }, { {}, true } }, {} },
        NoticeCase { "DismissedTheSameErrorStaysGone", { { kMicrophone }, kDismiss, { kMicrophone } }, {} },
        NoticeCase { "AfterADismissANewErrorShowsAlone", { { kFull }, kDismiss, { kUnsaved } }, { kUnsaved } },
        NoticeCase { "TheSameFailureAfterAnotherStartShowsAgain",
            { { kMicrophone }, kDismiss, kStarting, {}, { kMicrophone } }, { kMicrophone } }),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

// Each failure in a paragraph of its own, wrapped to the window's width with room for every line, selectable; the
// dismiss button takes them away.
TEST(RecordingFailureBanner, ShowsEachFailureWholeUntilDismissed)
{
    RecordingFailureNotice notice;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* banner = new RecordingFailureBanner(notice, &window);
    column->addWidget(banner);
    column->addStretch(1);
    window.resize(800, 500);
    window.show();
    EXPECT_FALSE(banner->isVisible());

    const QString folder = u"/home/someone/"_s + QString(u"a-folder-with-a-long-name/"_s).repeated(6) + u"Recordings"_s;
    const QString unsaved = MeetingRecorderController::saveFailedMessage(
        folder, u"Could not create the folder \u201c"_s + folder + u"/Meetings\u201d: Not a directory"_s);
    notice.follow(kFull, false, false);
    notice.follow(unsaved, false, false);
    ASSERT_TRUE(banner->isVisible());
    ASSERT_EQ(banner->paragraphs().size(), 2);
    EXPECT_EQ(banner->paragraphs()[0]->text(), kFull);
    EXPECT_EQ(banner->paragraphs()[1]->text(), unsaved);
    // The layouts settle over a few passes: the paragraphs' heights depend on the widths they are given.
    for (int pass = 0; pass < 3; ++pass)
        testsupport::drainEvents();
    for (const QLabel* paragraph : banner->paragraphs()) {
        SCOPED_TRACE(paragraph->text().toStdString());
        EXPECT_TRUE(paragraph->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_LE(paragraph->geometry().right(), banner->dismissButton()->geometry().left());
        EXPECT_GE(paragraph->height(), paragraph->heightForWidth(paragraph->width()));
    }
    // The long one takes more than its two lines at this width, and the window did not grow for it.
    const QLabel* longest = banner->paragraphs()[1];
    EXPECT_GT(longest->heightForWidth(longest->width()), 2 * longest->fontMetrics().lineSpacing());
    EXPECT_EQ(window.width(), 800);

    banner->dismissButton()->click();
    EXPECT_TRUE(notice.lines().isEmpty());
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(banner->paragraphs().isEmpty());
}

} // namespace

/*
 * Runs the meeting screen, its document sheet and its confirmation boxes in real windows and
 * judges them by what reaches the screen. The colour test grabs pixels and compares them with
 * blends computed here from the same tints, within a small tolerance. The sheet test lets a
 * refined transcript arrive while a save is waiting and then checks the layout of what the sheet
 * shows. The confirmation tests send real key presses through xdotool and count how often the
 * confirm callback ran. Windows must be exposed before a grab and active before a key is sent.
 */
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "common/MeetingDetailFixture.h"
#include "common/WindowOnX.h"
#include "meeting/DocumentTextView.h"
#include "meeting/SheetSaveWait.h"
#include "meeting/TranscriptDocumentEditDialog.h"
#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowDelegate.h"
#include "meeting/TranscriptRowStyle.h"
#include "shell/AppDelegate.h"

namespace
{

// The meeting screen in a real window on the private X server, read back from the screen.
class MeetingDetailOnX : public MeetingDetailTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        MeetingDetailTest::SetUp();
    }

    // Window id 0 means the whole screen, so the rectangle is in global coordinates and the
    // picture holds whatever lies on top there. Converting to RGB32 drops alpha, which lets the
    // pixels be compared with opaque colours.
    static QImage grab(const QRect& global)
    {
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Blends a translucent colour over an opaque one and returns an opaque result; the alpha of
    // the lower colour is ignored. For a channel of 52 at alpha 217/255 over 240 it gives 52 *
    // 0.851 + 240 * 0.149, rounded to 80.
    static QColor over(const QColor& top, const QColor& below)
    {
        const double a = top.alphaF();
        const auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
        return QColor(mix(top.red(), below.red()), mix(top.green(), below.green()), mix(top.blue(), below.blue()));
    }

    // Each channel may differ by up to 3, since blending in several steps rounds differently from
    // the sums above: 100 matches 103 but not 104.
    static bool near(const QColor& a, const QColor& b)
    {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
            && std::abs(a.blue() - b.blue()) <= 3;
    }

    static std::string text(const QColor& c)
    {
        return QStringLiteral("(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()).toStdString();
    }
};

TEST_F(MeetingDetailOnX, RowsShowTheirSearchAndHighlightTintsOverTheSpeakerTint)
{
    const TranscriptEntry current = entry(u"Alice"_s, 0, 4, u"apple pie"_s);
    const TranscriptEntry other = entry(u"Bob"_s, 4, 9, u"apple tart"_s);
    const TranscriptEntry highlighted = entry(u"Carol"_s, 9, 12, u"something else"_s);
    // The line break and the long second line make this row taller than the others, so the tint is
    // also checked on a row of several lines.
    const TranscriptEntry plain = entry(u"Dave"_s, 12, 15,
        u"nothing\nsecond line of a longer text that wraps at the edge of the list because it goes on and on and on"_s);
    open({ current, other, highlighted, plain }, highlighted.id);
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    search.setActive(true);
    search.setQuery(u"apple"_s);
    search.updateMatches(view->model().entries());
    // The first match has to be the current one, because the table of expected colours below gives
    // it the orange tint and the other match the yellow one.
    ASSERT_EQ(search.currentMatchID(), std::optional<QUuid>(current.id));
    view->model().reassignSegment(plain.id, u"Eve"_s); // brings up the toast
    ASSERT_TRUE(view->toast()->isVisible());
    // Lets pending layout and paint events run, so that the grabs below see the search tints and
    // the toast.
    testsupport::drainEvents();

    const QColor window = view->list()->palette().color(QPalette::Window);
    const auto tinted = [](QColor c, float a) {
        c.setAlphaF(a);
        return c;
    };
    // The expected background under the speaker tint, by row. The last row has alpha 0, which
    // makes the loop compare with the bare window colour.
    const std::vector<std::pair<QUuid, QColor>> rows {
        { current.id, tinted(TranscriptRowStyle::kOrange, 0.25F) },
        { other.id, tinted(TranscriptRowStyle::kYellow, 0.12F) },
        { highlighted.id, tinted(TranscriptRowStyle::kYellow, 0.15F) },
        { plain.id, QColor(Qt::transparent) },
    };
    QListView* list = view->list();
    // The speaker is looked up through the list model and not taken from the entries above,
    // because the last row has changed from Dave to Eve and is painted in Eve's colour.
    for (const auto& [id, background] : rows) {
        // Each row is tinted with its own speaker's colour.
        QColor speakerTint = view->speakerColor(view->listModel()->entryAt(int(view->listModel()->rowOf(id))).speaker);
        speakerTint.setAlphaF(0.12F);
        const QRect item = list->visualRect(view->listModel()->index(view->listModel()->rowOf(id)));
        ASSERT_TRUE(item.isValid());
        const QPoint topLeft = list->viewport()->mapToGlobal(item.topLeft());
        const QImage image = grab(QRect(topLeft, item.size()));
        // Half the height keeps both sample points away from the rounded corners at the top and
        // bottom.
        const int y = item.height() / 2;
        const QColor underRow = background.alpha() ? over(background, window) : window;
        // Left of the rounded speaker tint: the row background alone; inside its padding: both, blended as drawn.
        EXPECT_TRUE(near(image.pixelColor(4, y), underRow))
            << text(image.pixelColor(4, y)) << " against " << text(underRow);
        // Two pixels past the inset is inside the speaker tint but still left of the text. The
        // order of blending matters here: the row background goes over the window first, then the
        // speaker tint over that result.
        const int inside = TranscriptRowDelegate::kHorizontalInset + 2;
        EXPECT_TRUE(near(image.pixelColor(inside, y), over(speakerTint, underRow)))
            << text(image.pixelColor(inside, y)) << " against " << text(over(speakerTint, underRow));
    }

    // The toast: green at 85 % with white text.
    const QLabel* toast = view->toast();
    const QImage toastImage = grab(QRect(toast->mapToGlobal(QPoint(0, 0)), toast->size()));
    const QColor green = over(QColor(52, 199, 89, 217), window);
    // Text and rounded corners leave no fixed point that is sure to show either colour, so the
    // whole toast is scanned and one pixel of each is enough. White has to match exactly, which
    // takes a pixel fully covered by a letter.
    bool sawGreen = false;
    bool sawWhite = false;
    for (int y = 0; y < toastImage.height(); ++y) {
        for (int x = 0; x < toastImage.width(); ++x) {
            const QColor pixel = toastImage.pixelColor(x, y);
            sawGreen = sawGreen || near(pixel, green);
            sawWhite = sawWhite || pixel.rgb() == QColor(Qt::white).rgb();
        }
    }
    EXPECT_TRUE(sawGreen) << text(green);
    EXPECT_TRUE(sawWhite);
    // Saves a picture only when the variable names a folder; the folder is not created here.
    if (const char* out = std::getenv("ORVANE_SCREENSHOT_DIR"))
        grab(QRect(view->mapToGlobal(QPoint(0, 0)), view->size()))
            .save(QDir(QString::fromLocal8Bit(out)).filePath(u"meeting-detail.png"_s));
}

// The document sheet whose save the refinement overtook, in a real window: the notice is read in full beside its
// button, above the footer; after "Edit Refined Transcript" the typed text stands beside the refined document.
TEST_F(MeetingDetailOnX, DocumentSheetShowsTheReplacedNoticeAndThenTheTypedTextBesideTheRefinedOne)
{
    const QList<TranscriptEntry> original { entry(u"Local-Speaker1"_s, 0, 4, u"hello there"_s),
        entry(u"Remote-Speaker1"_s, 5, 9, u"second line"_s) };
    open(original);
    view->resize(1000, 760);
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The busy mark has to be set before Save is clicked. It keeps the save waiting, which leaves
    // time to store the refined transcript below; clearing it lets the sheet go on and find that
    // the transcript has been replaced.
    store->markBusy(meeting.folderURL);
    // A guarded pointer, because a sheet that closes may be deleted; the check after the wait
    // tests it before using it.
    const QPointer<TranscriptDocumentEditDialog> sheet = view->openDocumentEditor();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data()));
    QString typed = sheet->textView()->documentText();
    typed.replace(u"second line"_s, u"second line, my fix"_s);
    sheet->textView()->setPlainText(typed);
    sheet->saveButton()->click();
    ASSERT_TRUE(store->saveTranscriptEntries(meeting,
        { entry(u"Speaker-1"_s, 0, 4, u"Hello there."_s), entry(u"Speaker-2"_s, 5, 9, u"Second line."_s),
            entry(u"Speaker-1"_s, 10, 14, u"A third line the live pass missed."_s) }));
    store->clearBusy(meeting.folderURL);
    testsupport::drainEvents();
    ASSERT_TRUE(sheet && sheet->editRefinedButton()->isVisible());

    // Maps a widget's rectangle into the sheet's coordinates, so widgets with different parents
    // can be compared with one another.
    const auto inSheet = [&](const QWidget* w) { return QRect(w->mapTo(sheet.data(), QPoint(0, 0)), w->size()); };
    const QLabel* notice = sheet->saveWait()->label();
    // A wrapped label needs heightForWidth at its present width; with less, its last lines would
    // be hidden.
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the notice is cut off";
    EXPECT_TRUE(sheet->rect().contains(inSheet(notice)));
    EXPECT_TRUE(sheet->rect().contains(inSheet(sheet->editRefinedButton())));
    EXPECT_FALSE(inSheet(notice).intersects(inSheet(sheet->editRefinedButton())));
    // QRect's bottom is top + height - 1, so a button directly above the footer without a gap
    // still passes.
    EXPECT_LE(inSheet(sheet->editRefinedButton()).bottom(), inSheet(sheet->saveButton()).top());
    const QDir shots(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
    QDir().mkpath(shots.path());
    grab(sheet->frameGeometry()).save(shots.filePath(u"document-sheet-replaced.png"_s));

    // Starting over loads the refined document into the editor. The typed text must not be lost by
    // that, so it moves to a view of its own, which has to fit in the sheet without covering the
    // editor.
    sheet->editRefinedButton()->click();
    testsupport::drainEvents();
    ASSERT_TRUE(sheet->keptPanel()->isVisible());
    EXPECT_TRUE(sheet->rect().contains(inSheet(sheet->keptView())));
    EXPECT_FALSE(inSheet(sheet->keptView()).intersects(inSheet(sheet->textView())));
    grab(sheet->frameGeometry()).save(shots.filePath(u"document-sheet-started-over.png"_s));
}

} // namespace

namespace
{

using namespace std::chrono_literals;

struct ConfirmationCase
{
    // Also becomes part of the test's name and of the picture's file name, so it has to be unique
    // and may hold only letters, digits and underscores.
    const char* name;
    const char* title;
    const char* confirmTitle;
    const char* cancelTitle;
    const char* key; // as xdotool names it
};

class MeetingAlertsOnX : public testing::TestWithParam<ConfirmationCase>
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
    }
};

// The meeting screen's confirmations in real windows, answered from the keyboard as a user would: Return and Escape
// both take the safe button, so nothing is deleted or discarded by a key pressed out of habit.
TEST_P(MeetingAlertsOnX, TheKeyTakesTheSafeButton)
{
    const ConfirmationCase& c = GetParam();
    QWidget window;
    window.setGeometry(0, 0, 700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto prompter = MeetingDetailPrompter::dialogs(&window);
    // Counts the calls of the confirm callback; it has to stay at 0 whichever key closes the box.
    int confirmed = 0;
    prompter->confirm(
        QString::fromUtf8(c.title), u"This will permanently remove this R&D segment."_s,
        QString::fromUtf8(c.confirmTitle), [&] { ++confirmed; }, QString::fromUtf8(c.cancelTitle));
    // The confirmation returns while its box is still open, so the box is found as a child of the
    // window. It may be deleted on closing, hence the guarded pointer and the test for null in the
    // wait after the key.
    QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
    // xdotool sends the key to the window that has the focus, not to a given widget. Without
    // waiting for the box to be active, the key could go elsewhere and the box would stay open.
    AppDelegate::activate(box);
    ASSERT_TRUE(testsupport::waitUntil([&] { return box && box->isActiveWindow(); }, 5s));
    ASSERT_TRUE(box->defaultButton());
    EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8(c.cancelTitle));
    // Only the Return cases save a picture, so Discard Changes, which is tested with both keys, is
    // taken once.
    if (std::string(c.key) == "Return") {
        const QRect frame = box->frameGeometry();
        const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS))
                                  .filePath(u"meeting-alert-%1.png"_s.arg(QString::fromUtf8(c.name)));
        QDir().mkpath(QFileInfo(saved).path());
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(saved);
    }

    QProcess xdotool;
    xdotool.start(u"xdotool"_s, { u"key"_s, QString::fromUtf8(c.key) });
    // The end of the process shows that the key was sent, not that the box has handled it; the
    // wait for the box to close covers that.
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    ASSERT_EQ(xdotool.exitCode(), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !box || !box->isVisible(); }, 5s)) << "the key closed nothing";
    // A callback that is still queued when the box closes has to run before the count is checked,
    // or a wrong confirmation could be missed.
    testsupport::drainEvents();
    EXPECT_EQ(confirmed, 0) << c.key << " took the destructive button";
}

INSTANTIATE_TEST_SUITE_P(Alerts, MeetingAlertsOnX,
    testing::Values(ConfirmationCase { "DeleteSegmentReturn", "Delete Segment?", "Delete", "Cancel", "Return" },
        ConfirmationCase { "DeleteSegmentsReturn", "Delete Segments?", "Delete 2 Segments", "Cancel", "Return" },
        ConfirmationCase { "DiscardChangesReturn", "Discard Changes?", "Discard", "Keep Editing", "Return" },
        ConfirmationCase { "ReassignAllReturn", "Reassign All Segments?", "Reassign All", "Cancel", "Return" },
        ConfirmationCase { "DiscardChangesEscape", "Discard Changes?", "Discard", "Keep Editing", "Escape" }),
    [](const testing::TestParamInfo<ConfirmationCase>& info) { return std::string(info.param.name); });

// The destructive button still does its work when the user chooses it.
TEST(MeetingAlertsOnXChosen, TheDestructiveButtonConfirms)
{
    // A plain test without the fixture, so it has to check for the display itself.
    ORVANE_REQUIRE_X_SERVER();
    QWidget window;
    window.setGeometry(0, 0, 700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const auto prompter = MeetingDetailPrompter::dialogs(&window);
    int confirmed = 0;
    prompter->confirm(
        u"Delete Segment?"_s, u"This will permanently remove this Ada segment."_s, u"Delete"_s, [&] { ++confirmed; });
    QPointer<QMessageBox> box = window.findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    QPushButton* destructive = nullptr;
    // The order of the buttons in a message box depends on the platform style, so the button is
    // found by its text and not by its position.
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == u"Delete"_s)
            destructive = qobject_cast<QPushButton*>(button);
    }
    ASSERT_TRUE(destructive);
    // A direct click needs no keyboard focus, so the box is not activated first as in the key
    // tests.
    destructive->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return confirmed == 1; }, 5s));
}

} // namespace

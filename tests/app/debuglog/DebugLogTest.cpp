/*
 * Drives the debug log window through its own controls and checks the rows, the count label, the
 * clipboard, saved files and scrolling against the log store. Most tests log a few entries, make
 * the window, act on it and compare. Two parameterised suites cover filter combinations and the
 * auto-scroll setting. The log holds the filters and drops its oldest entry when full, so some
 * tests look at the store as well as the window.
 */
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "DebugLogFixture.h"
#include "debuglog/LogColors.h"
#include "debuglog/LogEntryDelegate.h"

namespace
{

using Level = LogStore::Level;
using Category = LogStore::Category;

// One combination of the three filters and the messages it leaves, in logged order.
struct FilterCase
{
    const char* name;
    int level; // index in the level picker: 0 all, then DEBUG, INFO, WARN, ERROR
    int category; // index in the category picker: 0 all, then the eight
    const char* text;
    QStringList visible;
};

class DebugLogFilterTest : public DebugLogTest, public testing::WithParamInterface<FilterCase>
{ };

// Sets all three filters over the same five entries, then clears them with the button. Filters
// combine, so an entry shows only if it passes each one.
TEST_P(DebugLogFilterTest, ShowsWhatTheFiltersLetThrough)
{
    add(u"Disk full"_s, Category::App, Level::Error);
    add(u"DISK gone"_s, Category::Audio, Level::Error);
    add(u"disk slow"_s, Category::App, Level::Warning);
    add(u"network down"_s, Category::Pipeline, Level::Error);
    add(u"started"_s, Category::Pipeline, Level::Info);
    DebugLogWindow& window = makeWindow();
    const FilterCase& filter = GetParam();

    window.levelPicker()->setCurrentIndex(filter.level);
    window.categoryPicker()->setCurrentIndex(filter.category);
    window.filterField()->setText(QString::fromUtf8(filter.text));

    EXPECT_EQ(visibleMessages(), filter.visible);
    EXPECT_EQ(window.countLabel()->text(), u"%1 of 5 entries"_s.arg(filter.visible.size()));
    // The window is never shown here, so isVisible() would be false for any child; isVisibleTo()
    // asks whether the button would show with its window.
    EXPECT_TRUE(window.clearFiltersButton()->isVisibleTo(&window));

    window.clearFiltersButton()->click();
    EXPECT_EQ(visibleMessages().size(), 5);
    EXPECT_EQ(window.countLabel()->text(), u"5 of 5 entries"_s);
    EXPECT_FALSE(window.clearFiltersButton()->isVisibleTo(&window));
    EXPECT_EQ(window.filterField()->text(), QString());
    // "All" in the level picker is stored as no level.
    EXPECT_EQ(m_store.filterLevel(), std::nullopt);
}

// In the first case level 4 keeps the three errors, and "disk" then drops "network down", leaving
// two. Level 3 matches warnings alone, not warnings and worse, so the errors stay out. The word
// "pipeline" occurs in no message, only as a category, which the text filter does not search.
INSTANTIATE_TEST_SUITE_P(Filters, DebugLogFilterTest,
    testing::Values(FilterCase { "ErrorsAboutDiskInAnyCase", 4, 0, "disk", { u"Disk full"_s, u"DISK gone"_s } },
        FilterCase { "WarnIsWarningsOnly", 3, 0, "", { u"disk slow"_s } },
        FilterCase { "ACategory", 0, 5, "", { u"network down"_s, u"started"_s } },
        FilterCase { "AWordOnlyInACategoryNameMatchesNothing", 0, 0, "pipeline", {} },
        FilterCase { "NothingMatches", 1, 0, "", {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DebugLogTest, TheFiltersBelongToTheLogAndOutliveTheWindow)
{
    makeWindow().filterField()->setText(u"disk"_s);
    // The first window is gone before the second is made, so the text can only have come from the
    // log.
    m_window.reset();
    EXPECT_EQ(m_store.searchText(), u"disk"_s);
    EXPECT_EQ(makeWindow().filterField()->text(), u"disk"_s);
}

TEST_F(DebugLogTest, ClearWithAFilterOnRemovesEveryEntryAndKeepsTheFilter)
{
    add(u"kept out"_s, Category::App, Level::Info);
    add(u"shown"_s, Category::App, Level::Error);
    DebugLogWindow& window = makeWindow();
    // Index 4 is ERROR, so "kept out" is hidden when Clear is pressed and must be removed all the
    // same.
    window.levelPicker()->setCurrentIndex(4);
    window.clearButton()->click();
    EXPECT_TRUE(m_store.entries().isEmpty());
    EXPECT_EQ(window.countLabel()->text(), u"0 of 0 entries"_s);
    EXPECT_EQ(m_store.filterLevel(), Level::Error);
    EXPECT_TRUE(window.clearFiltersButton()->isVisibleTo(&window));
}

// Whether auto-scroll is on, and whether the list should then end at the bottom or stay at the
// top.
struct ScrollCase
{
    const char* name;
    bool autoScroll;
    bool atBottom;
};

class DebugLogScrollTest : public DebugLogTest, public testing::WithParamInterface<ScrollCase>
{ };

// The list is moved to the top after auto-scroll is set, so a move to the bottom can only come
// from the new entry. The 200 rows must overflow the view, or top and bottom would be the same
// place.
TEST_P(DebugLogScrollTest, ANewEntryBelowTheCap)
{
    addMany(200);
    DebugLogWindow& window = makeWindow(true);
    window.setAutoScroll(GetParam().autoScroll);
    window.list()->scrollToTop();
    ASSERT_GT(scrollBar().maximum(), 0);
    ASSERT_EQ(scrollBar().value(), 0);

    add(u"new"_s);
    ASSERT_EQ(window.model()->rowCount(), 201);
    EXPECT_EQ(scrollBar().value(), GetParam().atBottom ? scrollBar().maximum() : 0);
}

INSTANTIATE_TEST_SUITE_P(AutoScroll, DebugLogScrollTest,
    testing::Values(ScrollCase { "OnScrollsToTheBottom", true, true }, ScrollCase { "OffStaysPut", false, false }),
    [](const auto& info) { return std::string(info.param.name); });

// At the cap each entry replaces the oldest: one row removed, one inserted, the count unchanged, no scroll.
TEST_F(DebugLogTest, AtTheCapANewEntryKeepsTheCountAndDoesNotScroll)
{
    addMany(LogStore::kMaxEntries);
    DebugLogWindow& window = makeWindow(true);
    window.list()->scrollToTop();
    // The spies start after the window has taken in the full log, so they count only what the next
    // entry causes.
    QSignalSpy resets(window.model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(window.model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(window.model(), &QAbstractItemModel::rowsRemoved);

    add(u"newest"_s);
    // In a full log add() does not wait for the entry, so the test waits for the row.
    ASSERT_TRUE(testsupport::waitUntil([&] { return inserted.count() == 1; }));
    EXPECT_EQ(window.model()->rowCount(), LogStore::kMaxEntries);
    EXPECT_EQ(window.model()->entry(LogStore::kMaxEntries - 1).message, u"newest"_s);
    EXPECT_EQ(window.model()->entry(0).message, u"line 1"_s);
    EXPECT_EQ(removed.count(), 1);
    // A model reset would also give the right rows, but would lose the selection and the place in
    // the list.
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(scrollBar().value(), 0);
    EXPECT_EQ(window.countLabel()->text(), u"5000 of 5000 entries"_s);
}

// The filter takes the list from 300 rows to 150. The remaining rows must still overflow the view
// for the last check to mean anything.
TEST_F(DebugLogTest, AFilterChangeThatChangesTheCountScrolls)
{
    addMany(150, u"even "_s);
    addMany(150, u"odd "_s);
    DebugLogWindow& window = makeWindow(true);
    window.list()->scrollToTop();
    window.filterField()->setText(u"odd"_s);
    ASSERT_EQ(window.model()->rowCount(), 150);
    ASSERT_GT(scrollBar().maximum(), 0);
    EXPECT_EQ(scrollBar().value(), scrollBar().maximum());
}

TEST_F(DebugLogTest, CopyWithNothingVisibleLeavesAnEmptyText)
{
    add(u"hidden"_s);
    DebugLogWindow& window = makeWindow();
    // Old text is put there first, so a copy that did nothing would be noticed.
    QGuiApplication::clipboard()->setText(u"stale"_s);
    window.filterField()->setText(u"no such words"_s);
    window.copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

TEST_F(DebugLogTest, CopyPutsTheVisibleLinesOldestFirst)
{
    add(u"first"_s, Category::Audio, Level::Warning);
    add(u"second"_s, Category::Meeting, Level::Error);
    makeWindow().copyButton()->click();
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    // Only the end of the line is compared, because it begins with the time of logging.
    EXPECT_TRUE(lines[0].endsWith(u"] [WARN] [Audio] first"_s)) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].endsWith(u"] [ERROR] [Meeting] second"_s)) << qPrintable(lines[1]);
}

// Unlike the copy button, the key copies the message alone, without time, level or category, and
// leaves markup as it was logged.
TEST_F(DebugLogTest, ControlCCopiesTheSelectedRowsMessage)
{
    add(u"first"_s);
    add(u"<b>second</b>"_s);
    DebugLogWindow& window = makeWindow(true);
    LogListView& list = *window.list();
    list.setCurrentIndex(window.model()->index(1));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"<b>second</b>"_s);
}

TEST_F(DebugLogTest, TheSuggestedFileNameIsTheUtcTimeInIso8601)
{
    // The name has the form "orvane-debug-2024-05-01T09:30:00Z.log": whole seconds, and Z for UTC.
    const QRegularExpression pattern(uR"(^orvane-debug-\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\.log$)"_s);
    EXPECT_TRUE(pattern.match(DebugLogWindow::suggestedFileName()).hasMatch())
        << qPrintable(DebugLogWindow::suggestedFileName());
}

TEST_F(DebugLogTest, SavingWritesTheVisibleEntries)
{
    add(u"kept"_s, Category::App, Level::Error);
    add(u"filtered out"_s, Category::App, Level::Info);
    DebugLogWindow& window = makeWindow();
    window.levelPicker()->setCurrentIndex(4);
    QTemporaryDir folder;
    const QString path = folder.filePath(u"saved.log"_s);
    window.saveTo(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file must match the store's own export, which follows the filter set above.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), m_store.exportText());
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());
}

// A failed save used to be dropped: the user believed the file was written.
TEST_F(DebugLogTest, SavingOntoAFolderShowsTheWarningAndLogsTheError)
{
    add(u"something"_s);
    DebugLogWindow& window = makeWindow(true);
    QTemporaryDir folder;
    // A folder can't be opened as a file for writing, so this save fails whatever rights the user
    // has.
    window.saveTo(folder.path());

    const auto boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_TRUE(boxes[0]->text().startsWith(u"Could not save logs: "_s)) << qPrintable(boxes[0]->text());
    // Longer than the fixed prefix, so a reason follows it.
    EXPECT_GT(boxes[0]->text().size(), QStringLiteral("Could not save logs: ").size());
    // The log appends later than the call, so the test waits for the second entry, the error, to
    // join "something".
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_store.entries().size() == 2; }));
    const LogStore::Entry& logged = m_store.entries().last();
    EXPECT_EQ(logged.level, Level::Error);
    EXPECT_EQ(logged.category, Category::App);
    EXPECT_EQ(logged.message, boxes[0]->text());
    boxes[0]->close();
}

// The pixels of the message column that are not the row's background.
int inkInMessageColumn(DebugLogWindow& window, int row)
{
    LogListView& list = *window.list();
    const QRect rowRect = list.visualRect(window.model()->index(row));
    // The same column sum as the delegate's layout: inset, three columns and three gaps.
    const int left = LogEntryDelegate::kInset + LogEntryDelegate::kTimeWidth + LogEntryDelegate::kLevelWidth
        + LogEntryDelegate::kCategoryWidth + 3 * LogEntryDelegate::kSpacing;
    const QImage image = list.viewport()
                             ->grab(QRect(left, rowRect.top(), rowRect.right() - left, rowRect.height()))
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    // Compared exactly, so blended edge pixels count as ink too.
    const QRgb background = list.viewport()->palette().color(QPalette::Base).rgb();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ink += image.pixel(x, y) != background ? 1 : 0;
    }
    return ink;
}

// Markup in a message is text: "<b>x</b>" shows eight characters, not one bold x.
TEST_F(DebugLogTest, AMessageIsShownAsPlainText)
{
    add(u"x"_s);
    add(u"<b>x</b>"_s);
    DebugLogWindow& window = makeWindow(true);
    const int plain = inkInMessageColumn(window, 0);
    const int marked = inkInMessageColumn(window, 1);
    EXPECT_GT(plain, 0);
    // Eight characters need far more ink than one. Read as markup, the row would show a single
    // bold x, well short of four times the plain one.
    EXPECT_GT(marked, 4 * plain);
}

} // namespace

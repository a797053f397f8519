/*
 * Drives the real find bar over a fake editor page and checks both sides of the exchange. Typing
 * in the bar reaches RecordingFindPage, which logs the call and writes made-up matches into the
 * shared InDocumentSearch; the bar's counter then shows them. Tests read the log to see what the
 * page was asked, and the model to see what is left after closing. open() has to run before typing
 * or clicking, as it waits for the bar to take the focus and settle.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/ContentViewFixture.h"
#include "search/EditorFindPage.h"
#include "search/InDocumentSearchBar.h"
#include "shell/SearchViews.h"

// A page that records the scripts it is asked to run and reports `hits` matches for every non-empty query, as
// the editor's find script does.
class RecordingFindPage : public EditorFindPage
{
public:
    explicit RecordingFindPage(InDocumentSearch& search)
        : m_search(search)
    { }
    // Logs the query, then answers at once through the shared model: first the ids, then the index
    // of the first match. With hits at 3, "ab" gives three new ids and the counter reads "1 of 3";
    // a blank query gives an empty list.
    void findInPage(const QString& query) override
    {
        calls << u"find "_s + query;
        QList<QUuid> ids;
        for (int i = 0; !query.trimmed().isEmpty() && i < hits; ++i)
            ids << QUuid::createUuid();
        m_search.setMatchingEntryIDs(ids);
        m_search.setCurrentMatchIndex(0);
    }
    // Stepping is logged and nothing more. The page leaves the index alone, so a counter that
    // moves was turned by the bar's side.
    void findNext() override { calls << u"next"_s; }
    void findPrevious() override { calls << u"previous"_s; }
    void clearFind() override { calls << u"clear"_s; }

    int hits = 3;
    QStringList calls;

private:
    InDocumentSearch& m_search;
};

// The window on the editor screen with the real find bar over the (fake) editor, and the recording page as the
// active one while `m_hasPage`.
class SearchFindBarTest : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ContentViewTest::SetUp();
        ContentView::Views views = fakeViews();
        views.findBar = &SearchViews::findBar;
        m_window = std::make_unique<MainWindow>();
        ContentView::Services services = makeContentViewServices();
        // m_hasPage is read at each call and not when the window is built, so a test can take the
        // page away later.
        services.editorFindPage = [this]() -> EditorFindPage* { return m_hasPage ? &m_page : nullptr; };
        m_content = new ContentView(std::move(services), std::move(views));
        m_window->setContentView(m_content);
        // The window's "Close Chat" on Escape, as the menus bind it.
        auto* closeChat = new QAction(u"Close Chat"_s, m_window.get());
        closeChat->setShortcut(QKeySequence(Qt::Key_Escape));
        QObject::connect(closeChat, &QAction::triggered, [this] { ++m_closeChat; });
        m_window->addAction(closeChat);
        // The editor has to be the active screen before the bar is looked up below, since the
        // lookup searches the current screen.
        m_state->setActiveScreen(AppState::DetailScreen::editor());
        m_window->resize(1000, 700);
        m_window->show();
        // Keyboard focus and window shortcuts need an active window; a merely visible one would
        // not do for the Escape test.
        QApplication::setActiveWindow(m_window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        m_bar = m_content->currentScreen()->findChild<InDocumentSearchBar*>();
        ASSERT_NE(m_bar, nullptr);
    }
    void open()
    {
        // Two waits follow. The first makes sure that typed keys land in the field; the second
        // lets the bar reach its resting place, so that positions can be measured and clicks hit
        // the buttons.
        m_inDocSearch.setActive(true);
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_bar->field()->hasFocus(); }));
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_bar->geometry() == m_bar->restingGeometry(); }));
    }

    // The folder is made first because QFile creates none. The note has no blocks, which does not
    // matter here: the matches come from the recording page, whatever the file holds.
    QString writeNote(const QString& name)
    {
        QDir().mkpath(m_data.filePath(u"Notes"_s));
        const QString path = m_data.filePath(u"Notes/"_s + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"version":1,"title":"x","blocks":[]})");
        return path;
    }
    /// The find bar over the screen shown now.
    InDocumentSearchBar* currentBar() const { return m_content->currentScreen()->findChild<InDocumentSearchBar*>(); }

    // The search model belongs to the base class and so exists before this member binds a
    // reference to it.
    RecordingFindPage m_page { m_inDocSearch };
    bool m_hasPage = true;
    int m_closeChat = 0;
    // Points into the screen found in SetUp(). A test that moves to another screen has to look the
    // bar up again with currentBar().
    InDocumentSearchBar* m_bar = nullptr;
};

TEST_F(SearchFindBarTest, ItFloatsInTheEditorsTopTrailingCornerWhileActive)
{
    EXPECT_FALSE(m_bar->isVisible());
    open();
    const QWidget* editor = m_content->currentScreen();
    EXPECT_EQ(m_bar->parentWidget(), editor);
    EXPECT_EQ(m_bar->geometry().top(), InDocumentSearchBar::kTopInset);
    // QRect::right() is the last pixel inside, hence the extra 1. In an editor 900 wide, a bar
    // whose right() is 887 leaves 900 - 1 - 887 = 12.
    EXPECT_EQ(editor->width() - 1 - m_bar->geometry().right(), InDocumentSearchBar::kTrailingInset);
    EXPECT_LE(m_bar->width(), InDocumentSearchBar::kMaxWidth);
    EXPECT_EQ(m_bar->field()->placeholderText(), u"Find in document..."_s);
}

TEST_F(SearchFindBarTest, TypingFindsInThePageAndStepsTurnTheCounterWithThePage)
{
    open();
    QTest::keyClicks(m_bar->field(), u"abc"_s);
    // Each key starts a find of its own, so three letters give three calls with a growing query.
    EXPECT_EQ(m_page.calls, (QStringList { u"find a"_s, u"find ab"_s, u"find abc"_s }));
    EXPECT_EQ(m_bar->counter()->text(), u"1 of 3"_s);
    m_page.calls.clear();
    QStringList counters;
    // Four steps over three matches, starting from the first, so the third click has to wrap from
    // "3 of 3" to "1 of 3".
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(m_bar->nextButton(), Qt::LeftButton);
        counters << m_bar->counter()->text();
    }
    EXPECT_EQ(counters, (QStringList { u"2 of 3"_s, u"3 of 3"_s, u"1 of 3"_s, u"2 of 3"_s }));
    EXPECT_EQ(m_page.calls, QStringList(4, u"next"_s));
    // Back on the first match, so that one step backwards must wrap to the last.
    m_inDocSearch.setCurrentMatchIndex(0);
    QTest::mouseClick(m_bar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(m_bar->counter()->text(), u"3 of 3"_s);
    EXPECT_EQ(m_page.calls.last(), u"previous"_s);
    // Return steps forward too.
    QTest::keyClick(m_bar->field(), Qt::Key_Return);
    EXPECT_EQ(m_bar->counter()->text(), u"1 of 3"_s);
    EXPECT_EQ(m_page.calls.last(), u"next"_s);
}

TEST_F(SearchFindBarTest, NoMatchesDisableTheChevronsAndTheCrossStillCloses)
{
    // Set before typing, because the page reads it when the find runs.
    m_page.hits = 0;
    open();
    QTest::keyClicks(m_bar->field(), u"zz"_s);
    EXPECT_EQ(m_bar->counter()->text(), u"No matches"_s);
    EXPECT_FALSE(m_bar->nextButton()->isEnabled());
    EXPECT_FALSE(m_bar->previousButton()->isEnabled());
    QTest::mouseClick(m_bar->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(m_inDocSearch.isActive());
}

TEST_F(SearchFindBarTest, ClosingClearsThePageAndLeavesTheModelEmpty)
{
    open();
    QTest::keyClicks(m_bar->field(), u"a"_s);
    // Drops the calls made by typing, so the "clear" found below can only come from closing.
    m_page.calls.clear();
    QTest::mouseClick(m_bar->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(m_inDocSearch.isActive());
    EXPECT_EQ(m_inDocSearch.query(), QString());
    EXPECT_TRUE(m_inDocSearch.matchingEntryIDs().isEmpty());
    // The empty query's find clears, then the reaction to the bar going off and the bar's own close: each clears.
    EXPECT_TRUE(m_page.calls.contains(u"clear"_s));
    EXPECT_FALSE(m_page.calls.contains(u"next"_s));
    EXPECT_TRUE(testsupport::waitUntil([this] { return !m_bar->isVisible(); }));
}

TEST_F(SearchFindBarTest, EscapeClosesTheBarWithoutClosingTheChat)
{
    open();
    QTest::keyClicks(m_bar->field(), u"a"_s);
    QTest::keyClick(m_bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(m_inDocSearch.isActive());
    // The window's shortcut has not fired, so the bar kept the key to itself.
    EXPECT_EQ(m_closeChat, 0);
    EXPECT_TRUE(m_page.calls.contains(u"clear"_s));
    // Once the bar is gone, Escape is the window's again.
    ASSERT_TRUE(testsupport::waitUntil([this] { return !m_bar->isVisible(); }));
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_EQ(m_closeChat, 1);
}

TEST_F(SearchFindBarTest, WithoutAnActivePageTheCallbacksDoNothingAndTheBarStillCounts)
{
    // With the page gone nothing answers the typed query, so the test puts three matches into the
    // model itself. The counter still steps to "2 of 3", which shows that it needs the model and
    // not the page.
    m_hasPage = false;
    open();
    QTest::keyClicks(m_bar->field(), u"a"_s);
    m_inDocSearch.setMatchingEntryIDs({ QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid() });
    QTest::mouseClick(m_bar->nextButton(), Qt::LeftButton);
    EXPECT_EQ(m_bar->counter()->text(), u"2 of 3"_s);
    QTest::mouseClick(m_bar->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(m_page.calls.isEmpty());
    EXPECT_FALSE(m_inDocSearch.isActive());
}

TEST_F(SearchFindBarTest, OpeningAMeetingOrAnotherNoteClosesTheFindBarAndItsCount)
{
    struct Case
    {
        const char* name;
        std::function<void()> open;
    };
    // The actions are stored and run later in the loop, so each meeting or note is created when
    // its case is reached and not while the table is built.
    const std::vector<Case> cases = {
        { "a meeting from the sidebar",
            [this] { m_content->sidebarActions().selectMeeting(saveMeeting(u"Standup"_s)); } },
        { "a note from the sidebar",
            [this] { m_content->sidebarActions().selectDocument(writeNote(u"Trip.blocknote"_s)); } },
        { "a note opened by the application", [this] { m_state->openDocument(writeNote(u"Voice.blocknote"_s)); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round starts from an open note again, as the one before may have ended on a
        // meeting. The bar is then fetched afresh because the screen may have been replaced.
        m_state->openDocument(writeNote(u"Welcome.blocknote"_s));
        m_bar = currentBar();
        ASSERT_NE(m_bar, nullptr);
        open();
        QTest::keyClicks(m_bar->field(), u"note"_s);
        QTest::mouseClick(m_bar->nextButton(), Qt::LeftButton);
        // A query, three matches and a moved index are in place, so the checks after c.open() have
        // something to find cleared.
        ASSERT_EQ(m_bar->counter()->text(), u"2 of 3"_s);

        c.open();
        EXPECT_FALSE(m_inDocSearch.isActive());
        EXPECT_EQ(m_inDocSearch.query(), QString());
        EXPECT_TRUE(m_inDocSearch.matchingEntryIDs().isEmpty());
        // The new screen may have no find bar, in which case the model checks above are enough. If
        // it has one, pending events run first so that the bar can finish hiding.
        if (InDocumentSearchBar* bar = currentBar()) {
            testsupport::drainEvents();
            EXPECT_FALSE(bar->isVisible());
            EXPECT_EQ(bar->field()->text(), QString());
        }
    }
}

TEST_F(SearchFindBarTest, ABarShownBeforeItsHostIsLaidOutSettlesInTheHostsCorner)
{
    // A screen made while the find is on: its bar comes up at once, over a host that has no size yet.
    m_inDocSearch.setActive(true);
    // The host is a child of the current screen, which deletes it, and it is neither shown nor
    // sized when the bar is made.
    auto* host = new QWidget(m_content->currentScreen());
    auto* bar = qobject_cast<InDocumentSearchBar*>(SearchViews::findBar(*m_content, host));
    ASSERT_NE(bar, nullptr);
    // The size arrives after the bar, so the bar has to place itself again; a position worked out
    // from the earlier size would fail the wait below.
    host->setGeometry(0, 0, 900, 500);
    host->show();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->isVisible() && bar->geometry() == bar->restingGeometry(); }));
    EXPECT_EQ(host->width() - 1 - bar->geometry().right(), InDocumentSearchBar::kTrailingInset);
    EXPECT_EQ(bar->geometry().top(), InDocumentSearchBar::kTopInset);
}

/*
 * Drives the toolbar's search bar with real clicks and keys and keeps three things apart: whether
 * it is open, what text it holds, and when it commits a search. The bar's signals write into
 * members of the fixture, while setActive() and setQuery() play a change from outside. Tests open
 * the bar through expand(), which returns once the field has the focus and the bar its full width.
 */
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"
#include "search/AutoFocusTextField.h"
#include "search/ToolbarSearchBar.h"

// The bar in an active window bound to a plain window state, as the main window binds it: the flag and the text
// go both ways, and each commit records the text the window holds at that moment.
class ToolbarSearchBarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The layout and both widgets are children of the window, which deletes them, so the raw
        // pointers need no cleanup.
        auto* layout = new QVBoxLayout(&m_window);
        m_bar = new ToolbarSearchBar(&m_window);
        m_other = new QLineEdit(&m_window);
        layout->addWidget(m_bar);
        layout->addWidget(m_other);
        QObject::connect(m_bar, &ToolbarSearchBar::activeChanged, [this](bool active) { m_active = active; });
        QObject::connect(m_bar, &ToolbarSearchBar::queryChanged, [this](const QString& query) { m_query = query; });
        // The signal carries no text, so the record is right only if queryChanged came first. In
        // the other order it would hold the previous text.
        QObject::connect(m_bar, &ToolbarSearchBar::committed, [this] { m_commits << m_query; });
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
        // The focus starts elsewhere, so finding it in the bar's field later shows that expanding
        // moved it there.
        m_other->setFocus();
    }
    void expand()
    {
        QTest::mouseClick(m_bar->openButton(), Qt::LeftButton);
        // The flag has changed by the time the click returns; focus and width may need further
        // turns of the event loop.
        ASSERT_TRUE(m_active);
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_bar->field()->hasFocus(); }));
        // The buttons take clicks once the row has its width.
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_bar->width() == ToolbarSearchBar::kExpandedWidth; }));
    }

    QWidget m_window;
    ToolbarSearchBar* m_bar = nullptr;
    QLineEdit* m_other = nullptr;
    bool m_active = false;
    QString m_query;
    QStringList m_commits;
};

TEST_F(ToolbarSearchBarTest, CollapsedItIsOneButtonWithItsTooltip)
{
    EXPECT_TRUE(m_bar->openButton()->isVisible());
    EXPECT_FALSE(m_bar->field()->isVisible());
    EXPECT_EQ(m_bar->openButton()->toolTip(), u"Search (Ctrl+Shift+F)"_s);
    EXPECT_EQ(m_bar->width(), ToolbarSearchBar::kCollapsedWidth);
    expand();
    EXPECT_EQ(m_bar->field()->placeholderText(), u"Search notes & transcripts..."_s);
}

TEST_F(ToolbarSearchBarTest, EachTypedCharacterCommitsAfterTheTextAndReturnCommitsOnceMore)
{
    expand();
    QTest::keyClicks(m_bar->field(), u"abc"_s);
    EXPECT_EQ(m_commits, (QStringList { u"a"_s, u"ab"_s, u"abc"_s }));
    QTest::keyClick(m_bar->field(), Qt::Key_Return);
    // Return commits the same text again although nothing has changed.
    EXPECT_EQ(m_commits, (QStringList { u"a"_s, u"ab"_s, u"abc"_s, u"abc"_s }));
    EXPECT_EQ(m_bar->field()->text(), u"abc"_s);
}

TEST_F(ToolbarSearchBarTest, ClearEmptiesAndCommitsOnceStayingOpen)
{
    expand();
    EXPECT_FALSE(m_bar->clearButton()->isVisible());
    QTest::keyClicks(m_bar->field(), u"x"_s);
    ASSERT_TRUE(m_bar->clearButton()->isVisible());
    // Forgets the commit made by typing, so what remains comes from the clear button.
    m_commits.clear();
    QTest::mouseClick(m_bar->clearButton(), Qt::LeftButton);
    // One commit, and the text was already empty when it came.
    EXPECT_EQ(m_commits, QStringList { QString() });
    EXPECT_EQ(m_bar->field()->text(), QString());
    EXPECT_FALSE(m_bar->clearButton()->isVisible());
    EXPECT_TRUE(m_active);
    EXPECT_TRUE(m_bar->field()->isVisible());
}

TEST_F(ToolbarSearchBarTest, CloseCollapsesAndEmptiesWithoutACommit)
{
    expand();
    QTest::keyClicks(m_bar->field(), u"xy"_s);
    m_commits.clear();
    QTest::mouseClick(m_bar->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(m_active);
    // Closing reports the emptied text through queryChanged but, unlike Clear, starts no search.
    EXPECT_EQ(m_query, QString());
    EXPECT_TRUE(m_commits.isEmpty());
    EXPECT_FALSE(m_bar->field()->isVisible());
    EXPECT_TRUE(m_bar->openButton()->isVisible());
}

TEST_F(ToolbarSearchBarTest, EscapeLeavesItOpen)
{
    expand();
    QTest::keyClicks(m_bar->field(), u"q"_s);
    QTest::keyClick(m_bar->field(), Qt::Key_Escape);
    EXPECT_TRUE(m_active);
    EXPECT_TRUE(m_bar->field()->isVisible());
    EXPECT_EQ(m_bar->field()->text(), u"q"_s);
}

TEST_F(ToolbarSearchBarTest, EachExpansionGivesTheFieldTheFocusWithoutAClick)
{
    expand();
    QTest::mouseClick(m_bar->closeButton(), Qt::LeftButton);
    // Takes the focus away again, so that setActive() has to bring it back.
    m_other->setFocus();
    ASSERT_FALSE(m_bar->field()->hasFocus());
    // From outside this time, as the menu command does.
    m_bar->setActive(true);
    EXPECT_TRUE(testsupport::waitUntil([this] { return m_bar->field()->hasFocus(); }));
}

TEST_F(ToolbarSearchBarTest, AnOutsideSetReachesTheFieldOnlyWhenItDiffers)
{
    expand();
    QTest::keyClicks(m_bar->field(), u"hello"_s);
    // QLineEdit::setText() moves the cursor to the end, so a cursor still at 2 shows that the
    // equal text was not written again.
    m_bar->field()->setCursorPosition(2);
    m_bar->setQuery(u"hello"_s);
    EXPECT_EQ(m_bar->field()->cursorPosition(), 2);
    m_bar->setQuery(u"other"_s);
    EXPECT_EQ(m_bar->field()->text(), u"other"_s);
    EXPECT_TRUE(m_bar->clearButton()->isVisible());
    // An outside set is no edit: nothing goes back out.
    EXPECT_EQ(m_query, u"hello"_s);
}

/*
 * Checks how a one-line text field ends an edit: by Return, by Escape or by losing the focus, each
 * giving one commit or cancel. The fixture passes two callbacks that append to a list of outcomes,
 * so a second report for the same edit shows up as an extra entry. Each test starts with the field
 * focused and holding "word".
 */
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "Wait.h"
#include "common/AppTestSupport.h"
#include "sidebar/SelectAllTextField.h"

// The field shown in an active window beside a second field that takes the focus away.
class SelectAllTextFieldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&m_window);
        m_field = new SelectAllTextField(
            { .onCommit = [this] { m_outcomes << u"commit"_s; }, .onCancel = [this] { m_outcomes << u"cancel"_s; } },
            &m_window);
        m_field->setText(u"word"_s);
        m_other = new QLineEdit(&m_window);
        layout->addWidget(m_field);
        layout->addWidget(m_other);
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
        ASSERT_TRUE(testsupport::waitUntil([this] { return m_field->hasFocus(); }));
    }
    // Ends the edit by moving the focus to the second field, then runs the pending events so that
    // the outcome is recorded before the caller looks.
    void leave()
    {
        m_other->setFocus(Qt::TabFocusReason);
        testsupport::drainEvents();
    }

    // Both fields are children of this window and are deleted with it, so the plain pointers below
    // own nothing.
    QWidget m_window;
    SelectAllTextField* m_field = nullptr;
    QLineEdit* m_other = nullptr;
    QStringList m_outcomes;
};

TEST_F(SelectAllTextFieldTest, ShownItSelectsAllSoTypingReplaces)
{
    EXPECT_EQ(m_field->selectedText(), u"word"_s);
    QTest::keyClicks(m_field, u"new"_s);
    EXPECT_EQ(m_field->text(), u"new"_s);
}

struct EndCase
{
    const char* name;
    QString typed;
    // When false, the loss of focus alone ends the edit.
    bool byReturn;
    QString outcome;
};

class SelectAllTextFieldEnd : public SelectAllTextFieldTest, public testing::WithParamInterface<EndCase>
{ };

TEST_P(SelectAllTextFieldEnd, CommitsATrimmedWordAndCancelsBlanksKeepingTheText)
{
    const EndCase& c = GetParam();
    QTest::keyClicks(m_field, c.typed);
    if (c.byReturn)
        QTest::keyClick(m_field, Qt::Key_Return);
    // Done after Return as well, to show that the loss of focus does not report an edit that has
    // already ended.
    leave();
    EXPECT_EQ(m_outcomes, QStringList { c.outcome }) << "one outcome per edit";
    // Trimming decides the outcome but does not touch the text: " plan " commits and still reads "
    // plan ".
    EXPECT_EQ(m_field->text(), c.typed);
}

INSTANTIATE_TEST_SUITE_P(Table, SelectAllTextFieldEnd,
    testing::Values(EndCase { "SpacesByFocus", u"   "_s, false, u"cancel"_s },
        EndCase { "SpacedWordByReturn", u" plan "_s, true, u"commit"_s },
        EndCase { "WordByFocus", u"plan"_s, false, u"commit"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SelectAllTextFieldTest, EscapeCancelsOnceEvenWhenTheFocusLeavesAfter)
{
    QTest::keyClicks(m_field, u"plan"_s);
    QTest::keyClick(m_field, Qt::Key_Escape);
    EXPECT_EQ(m_field->text(), u"plan"_s);
    leave();
    EXPECT_EQ(m_outcomes, QStringList { u"cancel"_s });
}

TEST_F(SelectAllTextFieldTest, OutsideTextShowsOnlyWhileNotEditing)
{
    QTest::keyClicks(m_field, u"typed"_s);
    m_field->setBoundText(u"outside"_s);
    EXPECT_EQ(m_field->text(), u"typed"_s);
    leave();
    // The outside text is passed again because the first call came during the edit and left
    // "typed" in place.
    m_field->setBoundText(u"outside"_s);
    EXPECT_EQ(m_field->text(), u"outside"_s);
}

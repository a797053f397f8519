/*
 * Drives the floating chat toolbar much as a user would, in a 1000 by 1000 window, and checks when
 * its card shows, what a typed question sends, how the panel resizes and where clicks land. make()
 * builds the area and the toolbar on the manager, key cache and clock of ChatFixture, and must run
 * before toolbar(), hover(), clickAt() or dragHandle(). Two table-driven suites cover the card's
 * visibility and the typing dots, the latter on a session alone. What the toolbar finishes later
 * in the event loop is polled through wait().
 */
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include "ChatFixture.h"
#include "chat/ChatBubble.h"
#include "chat/ChatDragHandle.h"
#include "chat/ChatPanelView.h"
#include "chat/FloatingChatToolbar.h"
#include "chat/InlineChatList.h"
#include "widgets/BottomEdgeDetector.h"

namespace
{

// The window's content as far as the toolbar sees it: a button under everything, and the toolbar placed at the
// bottom centre from its size hint at every resize and layout request (as the main window's content does).
class ContentArea : public QWidget
{
public:
    // Created before the toolbar, so it lies beneath it; a click it receives is one the toolbar
    // did not take.
    QPushButton* under = new QPushButton(this);
    FloatingChatToolbar* toolbar = nullptr;

    void place()
    {
        if (!toolbar)
            return;
        under->setGeometry(rect());
        // A hint of 500 by 80 in a 1000 by 1000 area gives x = 250 and y = 1000 - 80 - 12 = 908.
        // Bounding the hint keeps the toolbar no larger than the area.
        const QSize hint = toolbar->sizeHint().boundedTo(size());
        toolbar->setGeometry((width() - hint.width()) / 2, height() - hint.height() - 12, hint.width(), hint.height());
    }

protected:
    bool event(QEvent* event) override
    {
        // Qt posts a layout request to the parent when a child's size hint changes, so the toolbar
        // is placed afresh as it grows or shrinks.
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }
};

class FloatingChatToolbarTest : public ChatFixture
{
protected:
    // Exposure is awaited because clickAt() sends its clicks through the native window. The last
    // place() settles the geometry before the caller measures anything.
    FloatingChatToolbar& make()
    {
        m_area = std::make_unique<ContentArea>();
        m_area->resize(1000, 1000);
        m_area->toolbar = new FloatingChatToolbar(
            FloatingChatToolbar::Services { manager, keyCache, clock }, detector, m_area.get());
        m_area->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_area.get()));
        m_area->place();
        return *m_area->toolbar;
    }
    FloatingChatToolbar& toolbar() { return *m_area->toolbar; }
    void hover(bool inside)
    {
        if (inside) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(&toolbar(), &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&toolbar(), &leave);
        }
    }
    /// A click that the window system would deliver: to whatever lies at `pos` of the area.
    void clickAt(QPoint pos) { QTest::mouseClick(m_area->windowHandle(), Qt::LeftButton, {}, pos); }
    // Presses at the handle's centre, moves in four equal steps and releases; a negative byY is
    // upwards. With byY = -150 the moves lie at -37.5, -75, -112.5 and -150 from the press.
    void dragHandle(int byY)
    {
        ChatDragHandle* handle = toolbar().dragHandle();
        const QPointF local(handle->width() / 2.0, handle->height() / 2.0);
        const QPointF global = handle->mapToGlobal(local);
        QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(handle, &press);
        for (int step = 1; step <= 4; ++step) {
            const QPointF to = global + QPointF(0, byY * step / 4.0);
            // The handle may itself move as the panel is resized, so each local position is worked
            // out anew from the global one. In a move no button changes, hence NoButton with the
            // left one held.
            QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(handle, &move);
        }
        QMouseEvent release(
            QEvent::MouseButtonRelease, local, global + QPointF(0, byY), Qt::LeftButton, Qt::NoButton, {});
        QCoreApplication::sendEvent(handle, &release);
    }
    // The area goes while detector and the fixture's services, on which the toolbar was built,
    // still exist.
    void TearDown() override { m_area.reset(); }

    BottomEdgeDetector detector { clock };
    std::unique_ptr<ContentArea> m_area;
};

struct VisibilityCase
{
    const char* name;
    bool visible;
    bool expanded;
    bool hovered;
};

class ToolbarVisibilityTest : public FloatingChatToolbarTest, public testing::WithParamInterface<VisibilityCase>
{ };

TEST_P(ToolbarVisibilityTest, ShowsWhileVisibleExpandedOrHovered)
{
    const VisibilityCase& c = GetParam();
    make();
    toolbar().setVisible(c.visible);
    toolbar().setExpanded(c.expanded);
    if (c.hovered)
        hover(true);
    const bool expected = c.visible || c.expanded || c.hovered;
    EXPECT_EQ(toolbar().isCardShown(), expected);
    // isCardShown() is expected to answer at once, while the widget itself may appear or vanish a
    // little later.
    ASSERT_TRUE(wait([&] { return toolbar().isVisible() == expected; }));
    if (c.hovered) {
        EXPECT_TRUE(detector.isNearBottom()) << "entering the card shows through the detector";
        hover(false);
        // With the pointer gone only the other two reasons count: Hovered falls back to no card,
        // while ExpandedAndHovered keeps it.
        EXPECT_EQ(toolbar().isCardShown(), c.visible || c.expanded);
    }
}

INSTANTIATE_TEST_SUITE_P(States, ToolbarVisibilityTest,
    testing::Values(VisibilityCase { "None", false, false, false }, VisibilityCase { "Visible", true, false, false },
        VisibilityCase { "Expanded", false, true, false }, VisibilityCase { "Hovered", false, false, true },
        VisibilityCase { "VisibleAndExpanded", true, true, false },
        VisibilityCase { "ExpandedAndHovered", false, true, true }, VisibilityCase { "All", true, true, true }),
    [](const testing::TestParamInfo<VisibilityCase>& info) { return std::string(info.param.name); });

struct TypingCase
{
    const char* name;
    bool generating;
    MessageRole role;
    QString content;
    bool streaming;
    ToolCallStatus tool;
    bool dots;
};

class InlineTypingTest : public testing::TestWithParam<TypingCase>
{ };

TEST_P(InlineTypingTest, DotsUntilSomethingOfTheReplyShows)
{
    const TypingCase& c = GetParam();
    auto message
        = [](const QString& id, MessageRole role, const QString& content, bool streaming, ToolCallStatus tool) {
              return new ChatMessage(id, role, content, streaming, std::nullopt, tool, std::nullopt, std::nullopt,
                  QDateTime::currentDateTimeUtc());
          };
    ChatSession session(u"s"_qs, u"a"_qs, u"Chat 1"_qs, u"default"_qs, SessionStatus::Ready,
        { message(u"u"_qs, MessageRole::User, u"q"_qs, false, ToolCallStatus::Idle),
            message(u"m"_qs, c.role, c.content, c.streaming, c.tool) },
        QDateTime::currentDateTimeUtc());
    session.setGenerating(c.generating);
    EXPECT_EQ(InlineChatList::showsTypingIndicator(session), c.dots);
}

using R = MessageRole;
using T = ToolCallStatus;
// The first and last cases hold the same message and differ only in generating, without which
// there are no dots. A running tool counts as something to see; a completed one without content
// does not, so the dots are back.
INSTANTIATE_TEST_SUITE_P(Sessions, InlineTypingTest,
    testing::Values(TypingCase { "EmptyStreamingReply", true, R::Assistant, {}, true, T::Idle, true },
        TypingCase { "ReplyTextArrives", true, R::Assistant, u"Hi"_qs, true, T::Idle, false },
        TypingCase { "EmptyThinking", true, R::Thinking, {}, false, T::Idle, true },
        TypingCase { "ThinkingText", true, R::Thinking, u"hm"_qs, false, T::Idle, false },
        TypingCase { "RunningTool", true, R::ToolCall, {}, false, T::Running, false },
        TypingCase { "CompletedTool", true, R::ToolCall, {}, false, T::Completed, true },
        TypingCase { "NotGenerating", false, R::Assistant, {}, true, T::Idle, false }),
    [](const testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST_F(FloatingChatToolbarTest, TheCollapsedCardSitsAtTheBottomCentreWithinSixtyPercent)
{
    make();
    toolbar().setVisible(true);
    // The card comes to rest at y = kShadow within the toolbar; measured earlier, its rectangle
    // might not be the final one.
    ASSERT_TRUE(wait([&] { return toolbar().card()->y() == FloatingChatToolbar::kShadow; }));
    const QRect card(toolbar().card()->mapTo(m_area.get(), QPoint(0, 0)), toolbar().card()->size());
    // 600 is sixty percent of the area's 1000. The centre is rounded to whole pixels, hence the
    // tolerance of 2. The toolbar ends 12 px above the area's edge, at 988, so the bound of 970
    // leaves some 18 px between the card's bottom and its own.
    EXPECT_LE(card.width(), 600);
    EXPECT_NEAR(card.center().x(), 500, 2);
    EXPECT_GT(card.bottom(), 1000 - 30);
    EXPECT_EQ(toolbar().askField()->placeholderText(), u"Ask Orvane AI..."_qs);
    EXPECT_EQ(toolbar().openButton()->toolTip(), u"Open Chat Panel"_qs);
    EXPECT_FALSE(shown(toolbar().sessionBadge(), &toolbar()));
}

TEST_F(FloatingChatToolbarTest, SubmitsSendTheTrimmedQuestionAndKeepTheFocus)
{
    make();
    toolbar().setVisible(true);
    m_area->activateWindow();
    QLineEdit* field = toolbar().askField();
    field->setFocus();
    field->setText(u"   "_qs);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), u"   "_qs) << "blanks leave the field";
    // Gives a request sent by mistake the time to reach the server; without it the empty list
    // would prove little.
    testsupport::drainEvents();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(toolbar().showsInlineResponse());

    field->setText(u"  q  "_qs);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_TRUE(toolbar().showsInlineResponse());
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(server.requestsTo("POST", kMessagePath).first().body)
                  .object()
                  .value(u"message"_qs)
                  .toString(),
        u"q"_qs);
    ASSERT_TRUE(wait([&] { return shown(toolbar().inlineList(), &toolbar()); })) << "once the session exists";
    EXPECT_TRUE(shown(toolbar().sessionBadge(), &toolbar()));
    EXPECT_TRUE(wait([&] { return field->hasFocus(); }));
}

TEST_F(FloatingChatToolbarTest, AfterASubmitThatStartsNoSessionTheReasonStandsWhereTheAnswerWouldBe)
{
    bool removed = false;
    keyCache.remove(&server, [&](Expected<void, KeychainError> done) { removed = done.hasValue(); });
    ASSERT_TRUE(wait([&] { return removed; }));
    make();
    toolbar().setVisible(true);
    EXPECT_FALSE(shown(toolbar().inlineError(), &toolbar()));
    toolbar().askField()->setText(u"q"_qs);
    toolbar().submitCollapsedInput();
    ASSERT_TRUE(wait([&] { return manager.errorMessage().has_value(); }));
    EXPECT_EQ(toolbar().askField()->text(), u"q"_qs) << "the question is back in the field";
    EXPECT_FALSE(shown(toolbar().inlineList(), &toolbar()));
    ASSERT_TRUE(shown(toolbar().inlineError(), &toolbar()));
    auto* text = toolbar().inlineError()->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), u"No API key configured. Open Settings to add one."_qs);
    EXPECT_EQ(text->textFormat(), Qt::PlainText);

    // With a key, sending it again sends it once, alone.
    bool saved = false;
    keyCache.save(u"sk-new"_qs, &server, [&](Expected<void, KeychainError> done) { saved = done.hasValue(); });
    ASSERT_TRUE(wait([&] { return saved; }));
    toolbar().submitCollapsedInput();
    ASSERT_TRUE(wait([&] { return server.requestsTo("POST", kMessagePath).size() == 1; }));
    // The wait above ends at the first request; draining gives a second one, such as the failed
    // question sent again, the chance to show up.
    testsupport::drainEvents();
    ASSERT_EQ(server.requestsTo("POST", kMessagePath).size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(server.requestsTo("POST", kMessagePath).first().body)
                  .object()
                  .value(u"message"_qs)
                  .toString(),
        u"q"_qs);
    EXPECT_TRUE(toolbar().askField()->text().isEmpty());
}

TEST_F(FloatingChatToolbarTest, TheHandleResizesThePanelWithinItsBounds)
{
    make();
    toolbar().setExpanded(true);
    ASSERT_TRUE(toolbar().panel());
    ASSERT_TRUE(wait([&] { return toolbar().card()->height() > FloatingChatToolbar::kInitialPanelHeight; }));
    EXPECT_EQ(toolbar().dragHandle()->cursor().shape(), Qt::SizeVerCursor);
    // Up grows the panel and down shrinks it. 1000 px down goes past the lower bound and stops at
    // 200; the 5 px up that follow would give 205, but are too short to count.
    dragHandle(-150);
    EXPECT_EQ(toolbar().panelHeight(), 550);
    dragHandle(1000);
    EXPECT_EQ(toolbar().panelHeight(), 200);
    dragHandle(-5);
    EXPECT_EQ(toolbar().panelHeight(), 200) << "under 10 px is no drag";
    // The height asked for may exceed the window; the height shown is capped at 850 of the area's
    // 1000 px, and the whole toolbar must still fit.
    toolbar().setPanelHeight(5000);
    EXPECT_EQ(toolbar().shownPanelHeight(), 850);
    ASSERT_TRUE(wait([&] { return toolbar().panel()->height() == 850; }));
    EXPECT_LE(toolbar().height(), 1000);
}

TEST_F(FloatingChatToolbarTest, ExpandingMakesANewPanelAndCollapsingReturnsToTheAskBar)
{
    make();
    toolbar().setVisible(true);
    toolbar().openButton()->click();
    EXPECT_TRUE(toolbar().isExpanded());
    QPointer<ChatPanelView> panel = toolbar().panel();
    ASSERT_TRUE(panel);
    // Takes away the first reason to show, so that being expanded alone holds the card and
    // collapsing then hides the toolbar.
    toolbar().setVisible(false);
    EXPECT_TRUE(toolbar().isCardShown()) << "expanded, it stays";
    panel->findChild<QToolButton*>(u"collapseButton"_qs)->click();
    EXPECT_FALSE(toolbar().isExpanded());
    EXPECT_FALSE(toolbar().panel());
    // The toolbar has already let go of the panel, yet it is read here through the QPointer, so
    // collapsing has to hide it and leave its destruction for later.
    EXPECT_TRUE(panel->isHidden());
    ASSERT_TRUE(wait([&] { return !toolbar().isVisible(); }));
}

TEST_F(FloatingChatToolbarTest, TheInlineListStaysSmallAndAClickBetweenItsRowsExpands)
{
    // The session is filled before the toolbar exists, so the list has to pick up messages that
    // were there already. Even numbers are the user's, odd ones the assistant's.
    ChatSession* session = startIdle();
    for (int i = 0; i < 20; ++i)
        session->appendMessage(new ChatMessage(u"m%1"_qs.arg(i), i % 2 ? MessageRole::Assistant : MessageRole::User,
            u"message %1"_qs.arg(i), false, std::nullopt, ToolCallStatus::Idle, std::nullopt, std::nullopt,
            QDateTime::currentDateTimeUtc()));
    make();
    toolbar().setVisible(true);
    InlineChatList* list = toolbar().inlineList();
    ASSERT_TRUE(wait([&] { return shown(list, &toolbar()) && list->rowCount() == 20; }));
    ASSERT_TRUE(wait([&] { return toolbar().card()->y() == FloatingChatToolbar::kShadow; }));
    EXPECT_LE(list->height(), InlineChatList::kMaxHeight);
    EXPECT_GT(list->height(), 40);
    // The last rows are in view only when the list is scrolled to its end, and the click below
    // must land between them.
    ASSERT_TRUE(wait([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }));

    // The gap between the two last rows, as the window sees it.
    QWidget* content = list->widget();
    QList<QWidget*> rows;
    // Finds the rows by geometry, leaving out hidden children and those of 5 px or less. They are
    // sorted by y because the order of children need not be the order on screen.
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && child->height() > 5)
            rows << child;
    }
    std::sort(rows.begin(), rows.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    ASSERT_GE(rows.size(), 2);
    const QWidget* last = rows.last();
    // Three pixels above the last row, halfway across; childAt() returning null proves that no row
    // covers the point.
    const QPoint gap(content->width() / 2, last->y() - 3);
    ASSERT_EQ(content->childAt(gap), nullptr);
    clickAt(content->mapTo(m_area.get(), gap));
    ASSERT_TRUE(wait([&] { return toolbar().isExpanded(); }));
    EXPECT_FALSE(toolbar().showsInlineResponse());
}

TEST_F(FloatingChatToolbarTest, AClickBesideTheCardReachesTheContent)
{
    make();
    toolbar().setVisible(true);
    ASSERT_TRUE(wait([&] { return toolbar().card()->y() == FloatingChatToolbar::kShadow; }));
    int clicks = 0;
    QObject::connect(m_area->under, &QPushButton::clicked, [&] { ++clicks; });
    const QRect card(toolbar().card()->mapTo(m_area.get(), QPoint(0, 0)), toolbar().card()->size());
    clickAt(QPoint(card.left() - 40, card.center().y()));
    clickAt(QPoint(card.right() + 40, card.center().y()));
    EXPECT_EQ(clicks, 2);
    // A toolbar as wide as the area would lie over the button on both sides of the card.
    EXPECT_LT(toolbar().width(), 1000);
}

} // namespace

/*
 * Keeps a column of message rows in step with the active session and decides when the view follows
 * its end. Each change of the manager runs sync(), which adds, moves or drops rows; the layout
 * then alters the scroll range, and onRangeChanged() holds the place, stays put, animates or
 * jumps. onValueChanged() learns from the bar whether the user has left the end, so animated and
 * place-keeping scrolls are masked by m_autoScrolling and m_keepFromEnd.
 */
#include "chat/ChatConversationView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "agent/ChatSessionManager.h"
#include "base/Clock.h"
#include "chat/ChatMessageView.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatStyle.h"
#include "chat/StreamingDotsView.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

// The waiting row, error row, anchor and stretch are added once and stay last: sync() inserts
// message rows at indexes counted from 0, ahead of them. The closing sync() needs these widgets
// and the layout in place.
ChatConversationView::ChatConversationView(ChatSessionManager& manager, Clock& clock, QWidget* parent)
    : QScrollArea(parent)
    , m_manager(manager)
    , m_clock(clock)
    , m_content(new QWidget)
    , m_column(new QVBoxLayout(m_content))
    , m_waiting(new QWidget(m_content))
    , m_errorRow(new QWidget(m_content))
    , m_errorText(new QLabel(m_errorRow))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("chatConversation"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    m_column->setContentsMargins(12, 8, 12, 8);
    m_column->setSpacing(12);

    m_waiting->setObjectName(QStringLiteral("waitingRow"));
    auto* waiting = new QHBoxLayout(m_waiting);
    waiting->setContentsMargins(14, 8, 14, 8);
    waiting->setSpacing(8);
    waiting->addWidget(new StreamingDotsView(clock, m_waiting));
    auto* waitingText = new QLabel(tr("Waiting for response..."), m_waiting);
    waitingText->setTextFormat(Qt::PlainText);
    waitingText->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(waitingText, ChatStyle::secondary(this));
    waiting->addWidget(waitingText);
    waiting->addStretch();
    m_waiting->hide();
    m_column->addWidget(m_waiting);

    m_errorRow->setObjectName(QStringLiteral("managerErrorRow"));
    auto* error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(14, 6, 14, 6);
    error->setSpacing(8);
    error->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xF5, 0x9E, 0x0B),
        QFontMetrics(font()).height(), m_errorRow));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(m_errorText, ChatStyle::secondary(this));
    error->addWidget(m_errorText, 1);
    m_errorRow->hide();
    m_column->addWidget(m_errorRow);

    // The bottom anchor: a point at the end that the follow rule keeps in view.
    auto* anchor = new QWidget(m_content);
    anchor->setObjectName(QStringLiteral("bottom"));
    anchor->setFixedHeight(1);
    m_column->addWidget(anchor);
    m_column->addStretch();
    setWidget(m_content);

    m_scroll->setDuration(static_cast<int>(kNewMessageScroll.count()));
    m_scroll->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    // The range may have grown since the end value was set, so the run closes with a jump to the
    // present maximum.
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        m_autoScrolling = false;
        scrollToEnd();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatConversationView::onRangeChanged);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatConversationView::onValueChanged);
    connect(&m_manager, &ChatSessionManager::changed, this, &ChatConversationView::sync);
    sync();
}

QList<ChatMessageView*> ChatConversationView::rows() const
{
    return m_order;
}

// An Assistant message ends the wait only while it streams, so finished replies of earlier turns
// do not count. A Thinking message anywhere in the session ends it, streaming or not.
bool ChatConversationView::isWaiting(const ChatSession& session)
{
    if (!session.isGenerating())
        return false;
    for (const ChatMessage* message : session.messages()) {
        if ((message->role() == MessageRole::Assistant && message->isStreaming())
            || message->role() == MessageRole::Thinking)
            return false;
    }
    return true;
}

void ChatConversationView::sync()
{
    ChatSession* session = m_manager.activeSession();
    QList<ChatMessage*> visible = session ? ChatPanelView::visibleMessages(*session) : QList<ChatMessage*>();
    // A newly shown session gets rows for its last 30 visible messages: of 75, the first 45 are
    // held back. Within one session the number is kept, so a new message adds a row without
    // dropping the oldest.
    if (session != m_session)
        m_olderHidden = qMax<qsizetype>(0, visible.size() - kInitialRows);
    visible = visible.mid(qMin(m_olderHidden, visible.size()));

    // Rows of messages no longer shown go; the others stay where they are, and new ones are put in their place.
    QHash<ChatMessage*, int> wanted;
    for (int i = 0; i < visible.size(); ++i)
        wanted.insert(visible[i], i);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!wanted.contains(it.key())) {
            m_order.removeOne(it.value());
            m_column->removeWidget(it.value());
            it.value()->hide();
            it.value()->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    for (int i = 0; i < visible.size(); ++i) {
        ChatMessage* message = visible[i];
        // Positions before i are already right. An index in m_order is also the row's index in the
        // layout, so both must change together; value(i) gives null past the end, which leads to
        // an insert.
        if (m_order.value(i) && m_order.value(i)->message() == message)
            continue;
        ChatMessageView* row = m_rows.value(message);
        if (row) {
            m_order.removeOne(row);
            m_column->removeWidget(row);
        } else {
            row = new ChatMessageView(*message, m_clock, m_content);
            m_rows.insert(message, row);
        }
        m_order.insert(i, row);
        m_column->insertWidget(i, row);
    }

    m_waiting->setVisible(session && isWaiting(*session));
    const std::optional<QString> error = m_manager.errorMessage();
    if (error && m_errorText->text() != *error)
        m_errorText->setText(*error);
    m_errorRow->setVisible(error.has_value());

    // What the follow rule looks at: the count of all messages, and the last one's text.
    const qsizetype count = session ? session->messages().size() : 0;
    const QString last = session && !session->messages().isEmpty() ? session->messages().last()->content() : QString();
    // A switch of session jumps to the end without animation. m_session is updated only here,
    // because the test for the initial rows above needs the old one too.
    if (session != m_session) {
        m_session = session;
        m_messageCount = count;
        m_lastContent = last;
        QTimer::singleShot(0, this, &ChatConversationView::scrollToEnd);
        return;
    }
    if (count != m_messageCount) {
        m_messageCount = count;
        m_lastContent = last;
        if (!m_userHasScrolledUp)
            m_newMessagePending = true;
    } else if (last != m_lastContent) {
        m_lastContent = last;
    }
    // The rows lay out later; the range change then scrolls (onRangeChanged). A change that leaves the range as
    // it was still gets its scroll on the next turn.
    if (!m_userHasScrolledUp)
        QTimer::singleShot(0, this, &ChatConversationView::onRangeChanged);
}

void ChatConversationView::showOlder()
{
    if (m_olderHidden == 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    // Measured before sync() changes the rows. With maximum 2000 and value 0 the distance is 2000;
    // if older rows raise the maximum to 2900, onRangeChanged() sets 900 and the same row stays on
    // top.
    m_keepFromEnd = bar->maximum() - bar->value();
    m_olderHidden = qMax<qsizetype>(0, m_olderHidden - kPageRows);
    sync();
    // Should the range stay as it was, nothing would clear the mark.
    QTimer::singleShot(100, this, [this] { m_keepFromEnd.reset(); });
}

void ChatConversationView::onRangeChanged()
{
    QScrollBar* bar = verticalScrollBar();
    // Tested before m_userHasScrolledUp, which is normally set when older rows come in. The mark
    // is cleared after setValue(), because valueChanged fires inside that call and must still find
    // it.
    if (m_keepFromEnd) {
        bar->setValue(bar->maximum() - *m_keepFromEnd);
        m_keepFromEnd.reset();
        return;
    }
    if (m_userHasScrolledUp)
        return;
    if (m_newMessagePending) {
        m_newMessagePending = false;
        m_autoScrolling = true;
        // Stopping midway does not emit finished, so m_autoScrolling stays set for the new run,
        // which starts from wherever the bar is now.
        m_scroll->stop();
        m_scroll->setStartValue(bar->value());
        m_scroll->setEndValue(bar->maximum());
        m_scroll->start();
        return;
    }
    // Text that grows during the animation moves its target instead of cutting it short with a
    // jump.
    if (m_scroll->state() == QAbstractAnimation::Running) {
        m_scroll->setEndValue(bar->maximum());
        return;
    }
    scrollToEnd();
}

void ChatConversationView::onValueChanged(int value)
{
    if (m_autoScrolling || m_keepFromEnd)
        return;
    // With a maximum of 1000, value 970 is 30 from the end and still follows; 969 counts as
    // scrolled up.
    m_userHasScrolledUp = verticalScrollBar()->maximum() - value > kFollowTolerance;
    // At the top, the older messages come in (on the next turn: this may run inside the scroll bar's change).
    if (value == 0 && m_olderHidden > 0 && m_userHasScrolledUp)
        QTimer::singleShot(0, this, &ChatConversationView::showOlder);
}

void ChatConversationView::scrollToEnd()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    // Set here as well because setValue() emits nothing when the bar is already at its maximum,
    // and onValueChanged() would then not clear the flag.
    m_userHasScrolledUp = false;
}

void ChatConversationView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Every showing starts at the end, once the rows have their sizes.
    m_userHasScrolledUp = false;
    QTimer::singleShot(0, this, &ChatConversationView::scrollToEnd);
}

/*
 * Shows the active session's visible messages as compact rows in a scroll area, where a left press
 * on a row or the background runs one callback. sync() does the main work on every manager change:
 * it drops, reorders, creates and updates rows, then picks how to scroll. The view follows the end
 * until the user scrolls up, which m_userScrolledUp remembers; m_autoScrolling keeps the list's
 * own animation from being taken for the user. Scrolling is mostly put off to the event loop, so
 * that new rows have their size first.
 */
#include "chat/InlineChatList.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "agent/ChatSessionManager.h"
#include "chat/ChatBubble.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatStyle.h"
#include "chat/MarkdownView.h"
#include "chat/StreamingDotsView.h"
#include "chat/ThinkingPulseView.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

namespace
{

// Plain text, so that markup in a message is shown as typed and not interpreted.
QLabel* plainLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ChatStyle::font(style, parent->font()));
    ChatStyle::setTextColour(label, colour);
    return label;
}

// A label of at most `lines` lines: the text wraps, and what does not fit is cut off.
void limitLines(QLabel* label, int lines)
{
    label->setWordWrap(true);
    // Computed from the font the label has now, so the font must be set before this is called.
    label->setMaximumHeight(lines * QFontMetrics(label->font()).lineSpacing() + label->contentsMargins().top()
        + label->contentsMargins().bottom());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

} // namespace

InlineChatList::InlineChatList(
    ChatSessionManager& manager, Clock& clock, std::function<void()> clicked, QWidget* parent)
    : QScrollArea(parent)
    , m_manager(manager)
    , m_clicked(std::move(clicked))
    , m_content(new QWidget)
    , m_column(new QVBoxLayout(m_content))
    , m_dots(new StreamingDotsView(clock, m_content))
    , m_scroll(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("inlineChatList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumHeight(kMaxHeight);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    m_column->setContentsMargins(12, 6, 12, 6);
    m_column->setSpacing(6);
    m_dots->hide();
    // The dots and the stretch go in first and stay last: sync() inserts rows at indexes below
    // them.
    m_column->addWidget(m_dots, 0, Qt::AlignLeft);
    m_column->addStretch();
    setWidget(m_content);
    watchClicks(viewport());
    watchClicks(m_content);

    m_scroll->setDuration(static_cast<int>(kNewMessageScroll.count()));
    m_scroll->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_scroll, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { verticalScrollBar()->setValue(value.toInt()); });
    connect(m_scroll, &QVariantAnimation::finished, this, [this] {
        // Cleared first, so that valueChanged is again judged as the user's scrolling. The jump
        // then covers text that arrived after the animation's end value was fixed.
        m_autoScrolling = false;
        scrollToEnd();
    });
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        // Growing text extends the range and the view follows it. A running animation is left
        // alone, since its finished handler jumps to the end anyway.
        if (!m_userScrolledUp && m_scroll->state() != QAbstractAnimation::Running)
            scrollToEnd();
        updateGeometry();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Intermediate positions of the animation lie far from the end and would otherwise look
        // like the user scrolling up. At maximum 300 and value 200 the distance compared with the
        // tolerance is 100.
        if (!m_autoScrolling)
            m_userScrolledUp = verticalScrollBar()->maximum() - value > kFollowTolerance;
    });
    connect(&m_manager, &ChatSessionManager::changed, this, &InlineChatList::sync);
    sync();
}

// True while the session generates and no message gives another sign of progress. With a question
// and a still empty streaming answer the dots show; the first text of that answer ends them.
// Finished answers do not count, so earlier turns with only these leave the dots on.
bool InlineChatList::showsTypingIndicator(const ChatSession& session)
{
    if (!session.isGenerating())
        return false;
    for (const ChatMessage* message : session.messages()) {
        switch (message->role()) {
        case MessageRole::Thinking:
            if (!message->content().isEmpty())
                return false;
            break;
        case MessageRole::Assistant:
            if (message->isStreaming() && !message->content().isEmpty())
                return false;
            break;
        case MessageRole::ToolCall:
            if (message->toolStatus() == ToolCallStatus::Running || message->toolStatus() == ToolCallStatus::Idle)
                return false;
            break;
        case MessageRole::User:
        case MessageRole::Error:
            break;
        }
    }
    return true;
}

// The list is as high as its content up to kMaxHeight, and scrolls beyond that.
QSize InlineChatList::sizeHint() const
{
    const int content = m_content->sizeHint().height();
    return { QScrollArea::sizeHint().width(), qMin(kMaxHeight, content) };
}

// Covers only the children that exist now, so makeRow() calls it again for each finished row.
// Installing the same filter twice on a widget does not make it run twice.
void InlineChatList::watchClicks(QWidget* widget)
{
    widget->installEventFilter(this);
    widget->setCursor(Qt::PointingHandCursor);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

bool InlineChatList::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && m_clicked) {
            // Later: the click may take this list away.
            QTimer::singleShot(0, this, [this] { m_clicked(); });
            // Consumed, so the label or text view under the pointer does not handle the press as
            // well.
            return true;
        }
    }
    // The base class must still see the other events: it watches the content widget's resizes to
    // keep the scroll bars right.
    return QScrollArea::eventFilter(watched, event);
}

// Builds the row for one message and, where its content can change, an update function that sync()
// runs later. The caller puts the row into the column.
InlineChatList::Row InlineChatList::makeRow(ChatMessage& message)
{
    auto* row = new QWidget(m_content);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    const QColor secondary = ChatStyle::secondary(this);
    // The update functions are kept in m_rows and may run after the message is gone; the QPointer
    // is then null and they do nothing.
    QPointer<ChatMessage> watched(&message);
    Row made { row, {} };
    switch (message.role()) {
    case MessageRole::User: {
        line->addSpacing(40);
        line->addStretch();
        auto* pill = new ChatBubble(&ChatStyle::accent, 8, row);
        auto* inside = new QVBoxLayout(pill);
        inside->setContentsMargins(8, 4, 8, 4);
        QLabel* text = plainLabel(message.content(), TextStyle::Caption2, Qt::white, pill);
        limitLines(text, 3);
        inside->addWidget(text);
        line->addWidget(pill);
        made.update = [text, watched] {
            if (watched && text->text() != watched->content())
                text->setText(watched->content());
        };
        break;
    }
    case MessageRole::Assistant: {
        auto* body = new MarkdownView(MarkdownView::kToolbarPointSize, row);
        body->setTextInteractionFlags(Qt::NoTextInteraction);
        // The cursor set on the row reaches only children without one of their own, so the text
        // viewport gets it explicitly.
        body->viewport()->setCursor(Qt::PointingHandCursor);
        line->addWidget(body);
        line->addStretch();
        line->addSpacing(40);
        made.update = [row, body, watched] {
            if (!watched)
                return;
            // An answer with no text yet takes no space, which leaves the typing dots alone in its
            // place.
            row->setVisible(!watched->content().isEmpty());
            body->setMarkdownText(watched->content());
        };
        break;
    }
    case MessageRole::Thinking:
        line->setSpacing(4);
        line->addWidget(new ThinkingPulseView(row));
        line->addWidget(plainLabel(tr("Thinking..."), TextStyle::Caption2, secondary, row));
        line->addStretch();
        break;
    case MessageRole::ToolCall:
        line->setSpacing(4);
        line->addWidget(new BusyIndicator(row));
        line->addWidget(plainLabel(tr("Calling tools..."), TextStyle::Caption2, secondary, row));
        line->addStretch();
        made.update = [row, watched] {
            if (watched)
                row->setVisible(
                    watched->toolStatus() == ToolCallStatus::Running || watched->toolStatus() == ToolCallStatus::Idle);
        };
        break;
    case MessageRole::Error: {
        line->setSpacing(4);
        QLabel* text = plainLabel(message.content(), TextStyle::Caption2, ChatStyle::errorRed(), row);
        line->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), ChatStyle::errorRed(),
                            QFontMetrics(text->font()).height(), row),
            0, Qt::AlignTop);
        limitLines(text, 2);
        line->addWidget(text, 1);
        made.update = [text, watched] {
            if (watched && text->text() != watched->content())
                text->setText(watched->content());
        };
        break;
    }
    }
    watchClicks(row);
    // Run once now, so that an empty answer or a finished tool call starts hidden. Thinking rows
    // have no update function.
    if (made.update)
        made.update();
    return made;
}

void InlineChatList::sync()
{
    ChatSession* session = m_manager.activeSession();
    const QList<ChatMessage*> visible = session ? ChatPanelView::visibleMessages(*session) : QList<ChatMessage*>();
    QHash<ChatMessage*, int> wanted;
    for (int i = 0; i < visible.size(); ++i)
        wanted.insert(visible[i], i);
    // Rows of vanished messages go first. The keys are only compared here, not dereferenced, since
    // the messages may already be deleted.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!wanted.contains(it.key())) {
            m_order.removeOne(it.key());
            m_column->removeWidget(it->widget);
            it->widget->hide();
            it->widget->deleteLater();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // After step i, the first i + 1 entries of m_order and of the column match the visible
    // messages. From A, B, C to A, C, B: A matches, C is taken out and inserted at 1, and B then
    // matches at 2.
    for (int i = 0; i < visible.size(); ++i) {
        ChatMessage* message = visible[i];
        // Past the end of m_order value() gives null, which matches no message, so the row is
        // added.
        if (m_order.value(i) == message) {
            if (m_rows[message].update)
                m_rows[message].update();
            continue;
        }
        if (m_rows.contains(message)) {
            m_order.removeOne(message);
            m_column->removeWidget(m_rows[message].widget);
        } else {
            m_rows.insert(message, makeRow(*message));
        }
        m_order.insert(i, message);
        m_column->insertWidget(i, m_rows[message].widget);
    }
    m_dots->setVisible(session && showsTypingIndicator(*session));

    const qsizetype count = session ? session->messages().size() : 0;
    const QString last = session && !session->messages().isEmpty() ? session->messages().last()->content() : QString();
    // Another session jumps to its end even if the user had scrolled up in the last one. A changed
    // message count scrolls with animation, and growing text in the last message follows without
    // it.
    if (session != m_session) {
        m_session = session;
        m_messageCount = count;
        m_lastContent = last;
        QTimer::singleShot(0, this, &InlineChatList::scrollToEnd);
    } else if (count != m_messageCount) {
        m_messageCount = count;
        m_lastContent = last;
        followEnd(true);
    } else if (last != m_lastContent) {
        m_lastContent = last;
        followEnd(false);
    }
    updateGeometry();
}

void InlineChatList::followEnd(bool animated)
{
    if (m_userScrolledUp)
        return;
    if (!animated) {
        QTimer::singleShot(0, this, [this] {
            // Checked again, because the user may have scrolled between the call and this moment.
            if (!m_userScrolledUp && m_scroll->state() != QAbstractAnimation::Running)
                scrollToEnd();
        });
        return;
    }
    // Once the new row has its size.
    QTimer::singleShot(0, this, [this] {
        // Set before the animation moves the bar, so that its steps are not read as the user's.
        m_autoScrolling = true;
        m_scroll->stop();
        m_scroll->setStartValue(verticalScrollBar()->value());
        m_scroll->setEndValue(verticalScrollBar()->maximum());
        m_scroll->start();
    });
}

void InlineChatList::scrollToEnd()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Set by hand, because setValue() emits nothing when the bar is already at the end.
    m_userScrolledUp = false;
}

void InlineChatList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Put off until the shown list has been laid out; before that the maximum may still be out of
    // date.
    QTimer::singleShot(0, this, &InlineChatList::scrollToEnd);
}

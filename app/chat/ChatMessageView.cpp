/*
 * Shows one message as a row, in two stages. The constructor builds the fixed parts for the
 * message's role, and refresh then copies the message's values into them, creating the thinking
 * section, Markdown body and dots when they are first needed. The role is read once and picks both
 * the builder and the branch in refresh, so the parts a branch uses without a null check are those
 * its builder made. Later changes reach refresh through a single-shot timer.
 */
#include "chat/ChatMessageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "base/Clock.h"
#include "chat/ChatBubble.h"
#include "chat/ChatStyle.h"
#include "chat/MarkdownView.h"
#include "chat/StreamingDotsView.h"
#include "chat/ThinkingDisclosure.h"
#include "chat/ThinkingPulseView.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

ChatMessageView::ChatMessageView(ChatMessage& message, Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_message(&message)
    , m_clock(clock)
    , m_role(message.role())
{
    setObjectName(QStringLiteral("chatMessage:") + message.id());
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(m_clock.timerInterval(kRefreshInterval));
    connect(&m_refresh, &QTimer::timeout, this, &ChatMessageView::refresh);
    // A running timer is not restarted, so a steady stream cannot keep putting the refresh off.
    // With a 33 ms interval, changes at 0, 10 and 20 ms are all drawn by the one tick at about 33
    // ms.
    connect(&message, &ChatMessage::changed, this, [this] {
        if (!m_refresh.isActive())
            m_refresh.start();
    });
    switch (m_role) {
    case MessageRole::User:
        buildUser();
        break;
    case MessageRole::Assistant:
        buildAssistant();
        break;
    case MessageRole::Thinking:
        buildThinking();
        break;
    case MessageRole::ToolCall:
        buildToolCall();
        break;
    case MessageRole::Error:
        buildError();
        break;
    }
    // Called directly so that the row has its content from the start instead of after a first
    // tick.
    refresh();
}

QLabel* ChatMessageView::captionLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(label, ChatStyle::secondary(this));
    return label;
}

void ChatMessageView::buildUser()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 4, 0);
    // The fixed spacing keeps at least kFreeSide pixels free on the left of a long text; the
    // stretch after it pushes a short bubble to the right.
    row->addSpacing(kFreeSide);
    row->addStretch();
    m_bubble = new ChatBubble(&ChatStyle::accent, 12, this);
    m_bubble->setObjectName(QStringLiteral("userBubble"));
    auto* inside = new QVBoxLayout(m_bubble);
    inside->setContentsMargins(10, 7, 10, 7);
    m_text = new QLabel(m_bubble);
    m_text->setObjectName(QStringLiteral("userText"));
    // Plain text shows typed markup such as "<b>" as it stands; QLabel's default would guess
    // whether it is rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(ChatStyle::font(TextStyle::Subheadline, font()));
    ChatStyle::setTextColour(m_text, Qt::white);
    inside->addWidget(m_text);
    row->addWidget(m_bubble);
}

// Builds just the empty bubble. refresh adds the thinking section, body and dots to its layout,
// and casts that layout to QVBoxLayout, so the two must change together.
void ChatMessageView::buildAssistant()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 0, 0);
    m_bubble = new ChatBubble(&ChatStyle::controlBackground, 12, this);
    m_bubble->setObjectName(QStringLiteral("assistantBubble"));
    auto* inside = new QVBoxLayout(m_bubble);
    inside->setContentsMargins(10, 7, 10, 7);
    inside->setSpacing(4);
    row->addWidget(m_bubble);
    row->addStretch();
    row->addSpacing(kFreeSide);
}

// Builds the placeholder alone. refresh later inserts the thinking section before it in the same
// row and shows one of the two, depending on whether the text is empty.
void ChatMessageView::buildThinking()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    m_placeholder = new QWidget(this);
    m_placeholder->setObjectName(QStringLiteral("thinkingPlaceholder"));
    auto* placeholder = new QHBoxLayout(m_placeholder);
    placeholder->setContentsMargins(0, 0, 0, 0);
    placeholder->setSpacing(8);
    placeholder->addWidget(new ThinkingPulseView(m_placeholder));
    placeholder->addWidget(captionLabel(tr("Thinking..."), m_placeholder));
    placeholder->addStretch();
    row->addWidget(m_placeholder, 1);
    row->addSpacing(kFreeSide);
}

// Nothing in this row depends on the message's text, so refresh has just its visibility to set.
void ChatMessageView::buildToolCall()
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(8);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("toolProgress"));
    auto* inside = new QHBoxLayout(m_content);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(8);
    inside->addWidget(new BusyIndicator(m_content));
    inside->addWidget(captionLabel(tr("Calling tools..."), m_content));
    inside->addStretch();
    row->addWidget(m_content);
}

void ChatMessageView::buildError()
{
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The bubble takes a function for its colour. This one returns the error red at 10% opacity,
    // so that the background shows through the band.
    m_bubble = new ChatBubble(
        [](const QWidget*) {
            QColor tint = ChatStyle::errorRed();
            tint.setAlphaF(0.1);
            return tint;
        },
        10, this);
    m_bubble->setObjectName(QStringLiteral("errorBand"));
    auto* row = new QHBoxLayout(m_bubble);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    row->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), ChatStyle::errorRed(),
        QFontMetrics(font()).height(), m_bubble));
    m_text = new QLabel(m_bubble);
    m_text->setObjectName(QStringLiteral("errorText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::NoTextInteraction);
    m_text->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(m_text, ChatStyle::errorRed());
    row->addWidget(m_text, 1);
    outer->addWidget(m_bubble);
}

void ChatMessageView::refresh()
{
    // A direct call also covers a refresh that is still waiting; without the stop the same values
    // would be drawn again at the tick.
    m_refresh.stop();
    // The pointer turns null when the message is destroyed. The row then keeps what it last
    // showed, and refreshed() is not emitted.
    if (!m_message)
        return;
    ChatMessage& message = *m_message;
    switch (m_role) {
    case MessageRole::User:
    case MessageRole::Error:
        if (m_text->text() != message.content())
            m_text->setText(message.content());
        break;
    case MessageRole::Assistant: {
        auto* inside = static_cast<QVBoxLayout*>(m_bubble->layout());
        const QString thinking = message.thinkingContent().value_or(QString());
        // The section is created at the first thinking text and then reused. If the text becomes
        // empty again, the section is hidden, not deleted.
        if (!thinking.isEmpty() && !m_disclosure) {
            m_disclosure = new ThinkingDisclosure(thinking, m_bubble);
            inside->insertWidget(0, m_disclosure);
        }
        if (m_disclosure) {
            m_disclosure->setContent(thinking);
            m_disclosure->setVisible(!thinking.isEmpty());
        }
        if (!message.content().isEmpty() && !m_markdown) {
            m_markdown = new MarkdownView(MarkdownView::kPanelPointSize, m_bubble);
            // Keeps the order thinking, body, dots whichever comes first. A body that arrives
            // first goes to index 0 and moves to 1 when the thinking section is inserted at 0;
            // dots already in the layout are pushed down by both.
            inside->insertWidget(m_disclosure ? 1 : 0, m_markdown);
        }
        if (m_markdown) {
            m_markdown->setMarkdownText(message.content());
            m_markdown->setVisible(!message.content().isEmpty());
        }
        // A message that is already complete when its row is made never gets a dots view.
        if (message.isStreaming() && !m_dots) {
            m_dots = new StreamingDotsView(m_clock, m_bubble);
            m_dots->setContentsMargins(0, 2, 0, 0);
            // Aligned: a fixed-size item without alignment would cap the bubble at its own width.
            inside->addWidget(m_dots, 0, Qt::AlignLeft);
        }
        if (m_dots)
            m_dots->setVisible(message.isStreaming());
        break;
    }
    case MessageRole::Thinking:
        if (!message.content().isEmpty() && !m_disclosure) {
            m_disclosure = new ThinkingDisclosure(message.content(), this);
            static_cast<QHBoxLayout*>(layout())->insertWidget(0, m_disclosure, 1);
        }
        if (m_disclosure)
            m_disclosure->setContent(message.content());
        // The placeholder is hidden before the section is shown, so the two do not compete for the
        // row's width.
        m_placeholder->setVisible(message.content().isEmpty());
        if (m_disclosure)
            m_disclosure->setVisible(!message.content().isEmpty());
        break;
    case MessageRole::ToolCall: {
        const bool drawn
            = message.toolStatus() == ToolCallStatus::Running || message.toolStatus() == ToolCallStatus::Idle;
        // Idle counts as in progress. A call that goes from Running to Completed hides the row,
        // and one that returns to Running shows it again, so for this role refresh decides the
        // visibility of the whole widget.
        m_content->setVisible(drawn);
        // A finished call takes no space in the list either.
        setVisible(drawn);
        break;
    }
    }
    emit refreshed();
}

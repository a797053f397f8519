#include "chat/ChatUnsentRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "agent/ChatSessionManager.h"
#include "chat/ChatBubble.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

namespace
{
// The free space left of the bubble, as beside a sent question.
constexpr int kFreeSide = 40;
// The bubble's margins around its text.
constexpr int kBubbleMargin = 8;
} // namespace

ChatUnsentRow::ChatUnsentRow(ChatSessionManager& manager, TextStyle style, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_retry(new QToolButton(this))
{
    setObjectName(QStringLiteral("unsentRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(kFreeSide);
    row->addStretch();
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    row->addLayout(column);

    auto* bubble = new ChatBubble(&ChatStyle::accent, 8, this);
    bubble->setObjectName(QStringLiteral("unsentBubble"));
    auto* inside = new QVBoxLayout(bubble);
    inside->setContentsMargins(kBubbleMargin, 4, kBubbleMargin, 4);
    m_text = new QLabel(bubble);
    m_text->setObjectName(QStringLiteral("unsentText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFont(ChatStyle::font(style, font()));
    ChatStyle::setTextColour(m_text, Qt::white);
    // What does not fit in `maxLines` lines is cut off; the whole text is sent.
    m_text->setMaximumHeight(maxLines * QFontMetrics(m_text->font()).lineSpacing());
    inside->addWidget(m_text);
    // Pushed right by a stretch, not by an alignment: an aligned item would get no more height for its wrapped text.
    auto* bubbleLine = new QHBoxLayout;
    bubbleLine->addStretch();
    bubbleLine->addWidget(bubble);
    column->addLayout(bubbleLine);

    auto* mark = new QHBoxLayout;
    mark->setSpacing(4);
    mark->addStretch();
    const QFont caption = ChatStyle::font(TextStyle::Caption2, font());
    mark->addWidget(new SymbolIcon(
        QStringLiteral("exclamationmark.triangle.fill"), ChatStyle::errorRed(), QFontMetrics(caption).height(), this));
    auto* notSent = new QLabel(tr("Not sent"), this);
    notSent->setTextFormat(Qt::PlainText);
    notSent->setFont(caption);
    ChatStyle::setTextColour(notSent, ChatStyle::errorRed());
    mark->addWidget(notSent);
    m_retry->setObjectName(QStringLiteral("unsentRetry"));
    m_retry->setText(tr("Retry"));
    m_retry->setAutoRaise(true);
    m_retry->setFont(caption);
    mark->addWidget(m_retry);
    column->addLayout(mark);

    connect(m_retry, &QToolButton::clicked, this, [this] { m_manager.resendUnsentMessage(); });
    connect(&m_manager, &ChatSessionManager::unsentMessageChanged, this, &ChatUnsentRow::refresh);
    refresh();
}

void ChatUnsentRow::refresh()
{
    const std::optional<QString> text = m_manager.unsentMessage();
    if (text && m_text->text() != *text) {
        m_text->setText(*text);
        fitText();
    }
    setVisible(text.has_value());
}

void ChatUnsentRow::fitText()
{
    // A wrapped label asks for a narrow width of its own; the text takes the width it needs, as far as there is room.
    const QFontMetrics metrics(m_text->font());
    int natural = 0;
    for (const QString& line : m_text->text().split(u'\n'))
        natural = qMax(natural, metrics.horizontalAdvance(line) + 1);
    const int room = contentsRect().width() - kFreeSide - 2 * kBubbleMargin;
    m_text->setMinimumWidth(qMax(0, qMin(natural, room)));
}

void ChatUnsentRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitText();
}

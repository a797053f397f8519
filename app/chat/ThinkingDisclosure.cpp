/*
 * Folds a plain text away under a small title row with an arrow button. The text label holds the
 * only copy of the content, so it can be replaced or read while folded. Clicks and direct calls
 * both end in setExpanded(), which keeps the flag, the button and the label's visibility in step.
 */
#include "chat/ThinkingDisclosure.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "chat/ChatStyle.h"
#include "widgets/SymbolIcon.h"

ThinkingDisclosure::ThinkingDisclosure(const QString& content, QWidget* parent)
    : QWidget(parent)
    , m_toggle(new QToolButton(this))
    , m_content(new QLabel(this))
{
    setObjectName(QStringLiteral("thinkingDisclosure"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 4);
    column->setSpacing(0);

    auto* label = new QHBoxLayout;
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(4);
    m_toggle->setObjectName(QStringLiteral("thinkingToggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setCheckable(true);
    m_toggle->setIconSize(QSize(8, 8));
    label->addWidget(m_toggle);
    const QColor secondary = ChatStyle::secondary(this);
    label->addWidget(new SymbolIcon(QStringLiteral("brain"), secondary, 10, this));
    auto* title = new QLabel(tr("Thinking"), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(ChatStyle::font(ChatStyle::TextStyle::Caption2, font()));
    ChatStyle::setTextColour(title, secondary);
    label->addWidget(title);
    label->addStretch();
    column->addLayout(label);

    m_content->setTextFormat(Qt::PlainText);
    m_content->setWordWrap(true);
    m_content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_content->setFont(ChatStyle::font(ChatStyle::TextStyle::Caption, font()));
    // The gap above the text is the label's own margin, so it folds away with the text.
    m_content->setContentsMargins(0, 4, 0, 0);
    ChatStyle::setTextColour(m_content, secondary);
    m_content->setText(content);
    // Matches the unset flag and the right arrow; without an explicit hide the label would appear
    // along with its parent.
    m_content->hide();
    column->addWidget(m_content);

    connect(m_toggle, &QToolButton::toggled, this, &ThinkingDisclosure::setExpanded);
}

void ThinkingDisclosure::setContent(const QString& content)
{
    if (m_content->text() != content)
        m_content->setText(content);
}

QString ThinkingDisclosure::content() const
{
    return m_content->text();
}

void ThinkingDisclosure::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    // Set before the button is: setChecked() may emit toggled, which calls back in here, and the
    // comparison above then ends that second call at once.
    m_expanded = expanded;
    m_toggle->setChecked(expanded);
    m_toggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    m_content->setVisible(expanded);
}

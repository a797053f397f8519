/*
 * Builds a centred column of symbol, title, description and button once, then switches it between
 * two states by changing the title and hiding or showing the rest. The widget starts no run
 * itself: a click on the button is passed on as sendRequested(), and the owner acts on it.
 */
#include "meeting/SummaryEmptyState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/SymbolIcon.h"

namespace
{

constexpr int kSymbolSize = 48;
constexpr int kDescriptionWidth = 380;

QColor faded(QColor colour, qreal alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

} // namespace

SummaryEmptyState::SummaryEmptyState(QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(16);
    // This stretch and the equal one after the button share the spare height, which keeps the
    // column in the vertical middle.
    stack->addStretch(1);
    const QColor text = palette().color(QPalette::WindowText);
    m_symbol = new SymbolIcon(QStringLiteral("doc.richtext"), faded(text, 0.25), kSymbolSize, this);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);

    m_title = new QLabel(QStringLiteral("No summary yet"), this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    QPalette secondary = m_title->palette();
    secondary.setColor(QPalette::WindowText, faded(text, 0.6));
    m_title->setPalette(secondary);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);

    m_description = new QLabel(QStringLiteral("Send the transcript to Orvane AI to generate a meeting summary with key "
                                              "points, decisions, and action items."),
        this);
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setMaximumWidth(kDescriptionWidth);
    QPalette tertiary = m_description->palette();
    tertiary.setColor(QPalette::WindowText, faded(text, 0.5));
    m_description->setPalette(tertiary);
    // In a row of its own, so that it wraps at its width and grows to its lines.
    auto* descriptionRow = new QHBoxLayout;
    descriptionRow->addStretch(1);
    // The factor 1000 against 1 on each side gives the label nearly all the width until it reaches
    // its maximum of 380; beyond that the two stretches split the rest. In a 600 px row, about 110
    // px is left on each side.
    descriptionRow->addWidget(m_description, 1000);
    descriptionRow->addStretch(1);
    stack->addLayout(descriptionRow);

    m_send = new QPushButton(QStringLiteral("Send to Orvane AI"), this);
    m_send->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("brain"), palette().color(QPalette::ButtonText), 14)));
    m_send->setDefault(true);
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, &SummaryEmptyState::sendRequested);
    stack->addWidget(m_send, 0, Qt::AlignHCenter);
    stack->addStretch(1);
}

// Sets every part again, the title included, because showProblem() may have replaced the title and
// hidden the others. The two methods can therefore follow each other in either order.
void SummaryEmptyState::showNoSummary(bool canSend)
{
    m_title->setText(QStringLiteral("No summary yet"));
    m_symbol->show();
    m_description->show();
    m_send->setVisible(canSend);
}

void SummaryEmptyState::showProblem(const QString& text)
{
    m_title->setText(text);
    m_symbol->hide();
    m_description->hide();
    m_send->hide();
}

/*
 * Keeps the whole text in m_fullText and cuts the shown text anew from it on setFullText and on
 * each resize, so a widened label regains its letters.
 */
#include "settings/MiddleElidedLabel.h"

#include <QFontMetrics>

#include "widgets/PlainText.h"

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(PlainText::toolTip(text));
    elide();
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout make the label narrower than its text.
    return { 0, QLabel::minimumSizeHint().height() };
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, qMax(0, contentsRect().width())));
}

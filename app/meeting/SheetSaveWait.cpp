/*
 * Turns the answer to a sheet's save into one row of text, with a spinner only while the save
 * waits. The row starts hidden, and show() alone then sets the waiting flag, spinner, text and
 * visibility together, so isWaiting() agrees with what is displayed.
 */
#include "meeting/SheetSaveWait.h"

#include <QHBoxLayout>
#include <QLabel>

#include "widgets/BusyIndicator.h"

QString SheetSaveWait::waitingText()
{
    return QStringLiteral("Waiting for the refinement to finish\u2026");
}

QString SheetSaveWait::entryGoneText()
{
    return QStringLiteral("The refinement replaced this segment. Your text is kept here to copy.");
}

QString SheetSaveWait::transcriptReplacedText()
{
    return QStringLiteral("The refinement replaced the transcript while you edited, so your text was not saved. It is "
                          "kept here to copy.");
}

SheetSaveWait::SheetSaveWait(QWidget* parent)
    : QWidget(parent)
    , m_busy(new BusyIndicator(this))
    , m_label(new QLabel(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_busy->setFixedSize(BusyIndicator::kSmallSize, BusyIndicator::kSmallSize);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    QPalette secondary = m_label->palette();
    QColor text = secondary.color(QPalette::WindowText);
    text.setAlphaF(0.6F);
    secondary.setColor(QPalette::WindowText, text);
    m_label->setPalette(secondary);
    // The label takes the row's width, so a wrapped notice is as wide as the sheet allows.
    row->addWidget(m_busy);
    row->addWidget(m_label, 1);
    hide();
}

// Takes an argument, so it hides QWidget::show() for callers of this class; setVisible() does the
// real showing. For `saved` the label still gets the entry-gone text, which goes unseen because
// the row is hidden.
void SheetSaveWait::show(SheetSave outcome)
{
    m_waiting = outcome == SheetSave::waitForMeeting;
    m_busy->setVisible(m_waiting);
    m_label->setText(m_waiting                         ? waitingText()
            : outcome == SheetSave::transcriptReplaced ? transcriptReplacedText()
                                                       : entryGoneText());
    setVisible(outcome != SheetSave::saved);
}

/*
 * Queues a focus request on each show event, with the field as the timer's context so that
 * destroying it cancels the request.
 */
#include "search/AutoFocusTextField.h"

#include <QPointer>
#include <QTimer>

AutoFocusTextField::AutoFocusTextField(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
}

void AutoFocusTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (isVisible())
            setFocus(Qt::OtherFocusReason);
    });
}

/*
 * Reports each edit once, as a commit or a cancel. m_editing is armed by gaining focus or typing
 * and disarmed by finish(), through which Return, Escape and focus loss all pass. The callbacks
 * carry no text; a receiver reads text(), which is not trimmed.
 */
#include "sidebar/SelectAllTextField.h"

#include <QKeyEvent>
#include <QTimer>

#include "search/SearchText.h"

SelectAllTextField::SelectAllTextField(Callbacks callbacks, QWidget* parent)
    : QLineEdit(parent)
    , m_callbacks(std::move(callbacks))
{
    // textEdited fires for the user's changes but not for setText(), so typing on after Return
    // arms a new edit while the focus has never left.
    connect(this, &QLineEdit::textEdited, this, [this] { m_editing = true; });
}

void SelectAllTextField::setBoundText(const QString& text)
{
    if (!hasFocus())
        setText(text);
}

void SelectAllTextField::showEvent(QShowEvent* event)
{
    QLineEdit::showEvent(event);
    // After this turn of the event loop, when the field is in its shown window.
    QTimer::singleShot(0, this, [this] {
        // The window may have been hidden again before this deferred call runs.
        if (!window()->isVisible())
            return;
        setFocus(Qt::OtherFocusReason);
        selectAll();
    });
}

void SelectAllTextField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    m_editing = true;
}

void SelectAllTextField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A popup of the field's own (its context menu) does not end the edit.
    if (event->reason() != Qt::PopupFocusReason)
        finish(false);
}

void SelectAllTextField::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        finish(true);
        // Accepted and not passed on, so a surrounding dialog does not also close on the key.
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(false);
        event->accept();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void SelectAllTextField::finish(bool cancelled)
{
    // Cleared before the callback runs: a callback that hides the field causes a focus loss, which
    // then finds false and reports nothing more.
    if (!std::exchange(m_editing, false))
        return;
    const QString trimmed = SearchText::trimmedOfSpaces(text());
    const auto& outcome = cancelled || trimmed.isEmpty() ? m_callbacks.onCancel : m_callbacks.onCommit;
    if (outcome)
        outcome();
}

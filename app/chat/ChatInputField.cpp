#include "chat/ChatInputField.h"

#include <cmath>

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTimer>

ChatInputField::ChatInputField(std::function<void()> submit, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_submit(std::move(submit))
{
    setObjectName(QStringLiteral("chatInput"));
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
        [this] { setFixedHeight(sizeHint().height()); });
    setFixedHeight(sizeHint().height());
}

int ChatInputField::contentHeight() const
{
    // The blocks as laid out (the last one holds the bottom margin), each rounded down as the editor counts them
    // when it decides on its scroll bar: every line shows without one once the viewport holds them, the top margin
    // and one pixel more.
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    int text = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        text += static_cast<int>(layout->blockBoundingRect(block).height());
    const qreal margins = document()->documentMargin() + 1 + contentsMargins().top() + contentsMargins().bottom();
    return static_cast<int>(std::ceil(text + margins));
}

QSize ChatInputField::sizeHint() const
{
    return { 200, qBound(kMinHeight, contentHeight(), kMaxHeight) };
}

QSize ChatInputField::minimumSizeHint() const
{
    return { 40, kMinHeight };
}

void ChatInputField::keyPressEvent(QKeyEvent* event)
{
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (isReturn && modifiers == Qt::NoModifier && !event->isAutoRepeat()) {
        event->accept();
        if (!m_composing && !m_justCommitted && m_submit)
            m_submit();
        return;
    }
    if (isReturn && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        // Ctrl+Return is the Send button's shortcut: let it through to the window.
        event->ignore();
        return;
    }
    if (isReturn && (modifiers & (Qt::ShiftModifier | Qt::AltModifier))) {
        // Shift+Return and Alt+Return break the line.
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ChatInputField::inputMethodEvent(QInputMethodEvent* event)
{
    m_composing = !event->preeditString().isEmpty();
    if (!event->commitString().isEmpty()) {
        // Some input methods hand the Return that committed the text on as a key press: it must not send.
        m_justCommitted = true;
        QTimer::singleShot(0, this, [this] { m_justCommitted = false; });
    }
    QPlainTextEdit::inputMethodEvent(event);
}

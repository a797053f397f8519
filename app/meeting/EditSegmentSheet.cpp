/*
 * Takes one segment's text from typing to saving. The Save button, Return in the editor and
 * retrySave() all end in accept(), which calls the handler and acts on its outcome. refresh()
 * derives the editor's lock and the Save button's state from the text and the wait display, so it
 * has to run after either changes. Any outcome but `saved` leaves the sheet open with its handler
 * kept.
 */
#include "meeting/EditSegmentSheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "meeting/TranscriptRowStyle.h"

EditSegmentSheet::EditSegmentSheet(const TranscriptEntry& entry, SaveHandler onSave, QWidget* parent)
    : QDialog(parent)
    , m_onSave(std::move(onSave))
{
    setWindowTitle(QStringLiteral("Edit Segment Text"));
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto* title = new QLabel(QStringLiteral("Edit Segment Text"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_caption = new QLabel(entry.speaker + QStringLiteral(" at ") + TranscriptRowStyle::formatTime(entry.start), this);
    // A speaker's name that contains markup is shown literally.
    m_caption->setTextFormat(Qt::PlainText);
    m_editor = new QPlainTextEdit(this);
    m_editor->setFixedSize(420, 120);
    m_editor->setPlainText(entry.text);
    // The filter sees Return before the editor can insert a line break.
    m_editor->installEventFilter(this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take Return
    // from Save.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    buttons->addStretch();
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);
    column->addWidget(m_editor, 0, Qt::AlignHCenter);
    m_wait = new SheetSaveWait(this);
    column->addWidget(m_wait);
    column->addLayout(buttons);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &EditSegmentSheet::refresh);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &EditSegmentSheet::accept);
    // Sets the first state: an entry with blank text opens with Save disabled.
    refresh();
}

// Asks isVisibleTo() rather than isVisible(), so the answer is also right while the sheet itself
// is not shown, as in the constructor.
void EditSegmentSheet::refresh()
{
    // Once waiting or left to copy from, the text is what will be (or could not be) saved: no more typing.
    const bool held = m_wait->isVisibleTo(this);
    m_editor->setReadOnly(held);
    m_save->setEnabled(!held && !m_editor->toPlainText().trimmed().isEmpty());
}

void EditSegmentSheet::accept()
{
    // Return reaches this method without going through the button, so the button's state is
    // checked here too.
    if (!m_save->isEnabled() || !m_onSave)
        return;
    const SheetSave outcome = m_onSave(m_editor->toPlainText());
    // Shown before refresh(), which reads the lock from whether this display is visible.
    m_wait->show(outcome);
    refresh();
    if (outcome != SheetSave::saved)
        return;
    // Cleared before closing, so another accept() cannot save the same text twice.
    m_onSave = nullptr;
    QDialog::accept();
}

void EditSegmentSheet::retrySave()
{
    if (!m_wait->isWaiting())
        return;
    // Takes the display out of waiting first: while it is visible refresh() keeps Save disabled,
    // and accept() would return without trying. If the meeting is still busy, accept() shows the
    // new outcome again.
    m_wait->show(SheetSave::saved);
    refresh();
    accept();
}

bool EditSegmentSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            accept();
            // The key is consumed even when accept() did nothing, so Return in a blank editor adds
            // no line.
            return true;
        }
        if (key->key() == Qt::Key_Return && (key->modifiers() & Qt::ShiftModifier)) {
            m_editor->insertPlainText(QStringLiteral("\n"));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

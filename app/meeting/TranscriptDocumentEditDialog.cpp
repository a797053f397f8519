/*
 * Puts the editing session on screen and carries out what it decides. Typing goes to the session,
 * which signals back when the document or its check has changed, and the widgets are then
 * refreshed from its state. Save, Apply Valid and Cancel each ask the session for an Outcome, and
 * act() turns that into a save, a question or closing the sheet. The save handler's answer drives
 * the notice row, and refreshLock() derives from that row whether the document may be edited.
 */
#include "meeting/TranscriptDocumentEditDialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

#include "meeting/DocumentTextView.h"
#include "meeting/MeetingDetailPrompter.h"

using Outcome = TranscriptDocumentEditSession::Outcome;

namespace
{

QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

// The session is made first because buildEditors() reads its text. refreshCheck() comes last,
// since it touches widgets from several build methods; with no parse yet, it hides the error panel
// and the status.
TranscriptDocumentEditDialog::TranscriptDocumentEditDialog(
    QList<TranscriptEntry> originalEntries, SaveHandler onSave, MeetingDetailPrompter& prompter, QWidget* parent)
    : QDialog(parent)
    , m_session(new TranscriptDocumentEditSession(std::move(originalEntries), this))
    , m_onSave(std::move(onSave))
    , m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("Edit Transcript"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(700, 500);
    resize(900, 700);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(buildHeader());
    column->addWidget(buildFindRow());
    column->addWidget(buildEditors(), 1);
    // The footer's buttons come before the notice's in the focus chain, as they were made first.
    QHBoxLayout* footer = buildFooter();
    column->addLayout(buildNoticeRow());
    column->addLayout(footer);

    connect(m_view, &DocumentTextView::textEdited, m_session, &TranscriptDocumentEditSession::userEdited);
    // Every change the sheet makes to the document shows at once, whether or not the view has the focus.
    connect(m_session, &TranscriptDocumentEditSession::documentReplaced, m_view, &DocumentTextView::setDocumentText);
    connect(m_session, &TranscriptDocumentEditSession::checkChanged, this, &TranscriptDocumentEditDialog::refreshCheck);
    connect(m_reset, &QPushButton::clicked, m_session, &TranscriptDocumentEditSession::reset);
    connect(m_save, &QPushButton::clicked, this, [this] { act(m_session->save()); });
    // The button takes the same path as Escape, which QDialog also sends to reject(), so both ask
    // before typed text is lost.
    connect(m_cancel, &QPushButton::clicked, this, &TranscriptDocumentEditDialog::reject);
    connect(m_applyValid, &QPushButton::clicked, this, [this] { act(m_session->applyValidChanges()); });
    connect(m_editRefined, &QPushButton::clicked, this, &TranscriptDocumentEditDialog::currentTranscriptWanted);
    refreshCheck();
}

QHBoxLayout* TranscriptDocumentEditDialog::buildHeader()
{
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 10, 16, 10);
    header->setSpacing(12);
    auto* title = boldLabel(QStringLiteral("Edit Transcript"), this);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_reset = new QPushButton(QStringLiteral("Reset"), this);
    m_reset->setToolTip(QStringLiteral("Reset to original transcript"));
    // Push buttons in a dialog are auto-default unless told otherwise and would take over Return
    // when focused. Each button here except Save switches that off.
    m_reset->setAutoDefault(false);
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_status);
    header->addWidget(m_reset);
    return header;
}

// Ctrl+F: a find row over the document; Return finds the next occurrence, from the top once past the end.
QLineEdit* TranscriptDocumentEditDialog::buildFindRow()
{
    m_find = new QLineEdit(this);
    m_find->setPlaceholderText(QStringLiteral("Find"));
    m_find->setClearButtonEnabled(true);
    m_find->hide();
    m_find->installEventFilter(this);
    auto* findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] {
        m_find->show();
        m_find->setFocus();
        // Selecting the old search text lets the user type a new one straight over it.
        m_find->selectAll();
    });
    connect(m_find, &QLineEdit::returnPressed, this, [this] { findNext(); });
    return m_find;
}

// The document, then the text kept from before a start-over (hidden until then), then the parse errors.
QSplitter* TranscriptDocumentEditDialog::buildEditors()
{
    auto* split = new QSplitter(Qt::Horizontal, this);
    m_view = new DocumentTextView(split);
    // The first text is set by hand: the session made it in its constructor, before
    // documentReplaced was connected.
    m_view->setDocumentText(m_session->documentText());
    buildErrorsPanel(split);
    buildKeptPanel(split);
    // The splitter took in each child as it was created, with the error panel ahead of the kept
    // panel. addWidget() moves a widget already inside to the end, so these three calls set the
    // final order from left to right.
    split->addWidget(m_view);
    split->addWidget(m_keptPanel);
    split->addWidget(m_panel);
    return split;
}

void TranscriptDocumentEditDialog::buildErrorsPanel(QSplitter* split)
{
    m_panel = new QWidget(split);
    m_panel->setMinimumWidth(280);
    m_panel->setMaximumWidth(400);
    auto* panelLayout = new QVBoxLayout(m_panel);
    auto* panelHeader = new QHBoxLayout;
    auto* panelTitle = boldLabel(QStringLiteral("Parse Errors"), m_panel);
    auto* close = new QPushButton(QStringLiteral("\u2715"), m_panel);
    close->setFlat(true);
    close->setAutoDefault(false);
    panelHeader->addWidget(panelTitle);
    panelHeader->addStretch();
    panelHeader->addWidget(close);
    panelLayout->addLayout(panelHeader);
    m_errors = new QListWidget(m_panel);
    m_errors->setWordWrap(true);
    panelLayout->addWidget(m_errors, 1);
    m_applyValid = new QPushButton(QStringLiteral("Apply Valid Changes Only"), m_panel);
    m_applyValid->setAutoDefault(false);
    panelLayout->addWidget(m_applyValid, 0, Qt::AlignHCenter);
    // Closing only hides the panel. The parse result stays, so the status text and the marked
    // lines remain until the document is edited, reset or parsed again.
    connect(close, &QPushButton::clicked, m_session, &TranscriptDocumentEditSession::closeErrors);
}

// What the user typed before the sheet started over on the refined transcript, to copy from.
void TranscriptDocumentEditDialog::buildKeptPanel(QSplitter* split)
{
    m_keptPanel = new QWidget(split);
    m_keptPanel->setMinimumWidth(280);
    auto* keptLayout = new QVBoxLayout(m_keptPanel);
    auto* keptTitle = boldLabel(QStringLiteral("Your Unsaved Text"), m_keptPanel);
    auto* keptHint
        = new QLabel(QStringLiteral("Copy your changes from here into the refined transcript."), m_keptPanel);
    keptHint->setTextFormat(Qt::PlainText);
    keptHint->setWordWrap(true);
    m_keptView = new DocumentTextView(m_keptPanel);
    m_keptView->setReadOnly(true);
    keptLayout->addWidget(keptTitle);
    keptLayout->addWidget(keptHint);
    keptLayout->addWidget(m_keptView, 1);
    m_keptPanel->hide();
}

// The wait for a busy meeting and, once the refinement replaced the transcript, the way to its document.
QHBoxLayout* TranscriptDocumentEditDialog::buildNoticeRow()
{
    auto* notice = new QHBoxLayout;
    notice->setContentsMargins(16, 10, 16, 0);
    notice->setSpacing(12);
    m_wait = new SheetSaveWait(this);
    m_editRefined = new QPushButton(QStringLiteral("Edit Refined Transcript"), this);
    m_editRefined->setToolTip(QStringLiteral("Edit the refined transcript, with your text beside it to copy from"));
    m_editRefined->setAutoDefault(false);
    m_editRefined->hide();
    notice->addWidget(m_wait, 1);
    notice->addWidget(m_editRefined);
    return notice;
}

QHBoxLayout* TranscriptDocumentEditDialog::buildFooter()
{
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 10);
    footer->setSpacing(12);
    auto* hint = new QLabel(QStringLiteral("Segment markers look like: \u00ABseg:XXXXXXXX | 0:12 Speaker [Local]\u00BB "
                                           "\u2014 don't modify the seg: codes"),
        this);
    hint->setTextFormat(Qt::PlainText);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setDefault(true);
    footer->addWidget(hint, 1);
    footer->addWidget(m_cancel);
    footer->addWidget(m_save);
    return footer;
}

// Searches on from the cursor, then once more from the top. If the document has a single
// occurrence and the cursor is past it, the second search finds that one again. An empty field
// finds nothing and leaves the cursor alone; a failed search has already moved it to the start.
bool TranscriptDocumentEditDialog::findNext()
{
    const QString text = m_find->text();
    if (text.isEmpty())
        return false;
    if (m_view->find(text))
        return true;
    m_view->moveCursor(QTextCursor::Start);
    return m_view->find(text);
}

// Escape in the find field is consumed here, so it closes only the find row. Passed on, it would
// reach the dialog and count as Cancel.
bool TranscriptDocumentEditDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_find && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_find->hide();
        m_view->setFocus();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Does not close the sheet by itself: the session answers `dismissed` or `confirmDiscard`, and
// act() closes it through QDialog::reject(). Closing the window also comes through here, as
// QDialog's close event calls reject().
void TranscriptDocumentEditDialog::reject()
{
    act(m_session->cancel());
}

// Runs one decision of the session. The delete question calls back into this method with the
// result of confirmDeletion(), so a confirmed deletion is saved by the same `saved` branch as a
// plain save.
void TranscriptDocumentEditDialog::act(Outcome outcome)
{
    switch (outcome) {
    case Outcome::stays:
    case Outcome::errorsShown:
        break;
    case Outcome::saved: {
        // The handler is empty once a save has succeeded, so a later `saved` outcome writes
        // nothing a second time.
        if (!m_onSave || !m_session->savedEntries())
            break;
        const SheetSave saved = m_onSave(*m_session->savedEntries(), m_session->originalEntries());
        m_wait->show(saved);
        m_editRefined->setVisible(saved == SheetSave::transcriptReplaced);
        refreshLock();
        // The handler and the session's saved entries are both kept here, which is what lets
        // retrySave() hand over the same entries again.
        if (saved != SheetSave::saved)
            break;
        m_onSave = nullptr;
        QDialog::accept();
        break;
    }
    case Outcome::dismissed:
        QDialog::reject();
        break;
    case Outcome::confirmDelete:
        m_prompter.confirm(QStringLiteral("Delete Segments?"), m_session->deleteMessage(),
            m_session->deleteButtonTitle(), [sheet = QPointer(this)] {
                if (sheet)
                    sheet->act(sheet->m_session->confirmDeletion());
            });
        break;
    case Outcome::confirmDiscard:
        m_prompter.confirm(
            QStringLiteral("Discard Changes?"),
            QStringLiteral("You have unsaved edits. Discarding will lose all changes."), QStringLiteral("Discard"),
            [sheet = QPointer(this)] {
                if (sheet)
                    sheet->QDialog::reject();
            },
            QStringLiteral("Keep Editing"));
        break;
    }
}

// Hands over the entries from the earlier save without parsing or asking about deletions again;
// the lock has kept the document as it was. The waiting mark is cleared first, so a nested call
// from inside the handler returns at once. If the meeting is still busy, the handler's answer
// brings the waiting line back.
void TranscriptDocumentEditDialog::retrySave()
{
    if (!m_wait->isWaiting())
        return;
    m_wait->show(SheetSave::saved);
    refreshLock();
    act(Outcome::saved);
}

// The session goes first: it moves the typed text into its kept text and signals the new document
// to the view. Hiding the notice also ends any wait, so a later retrySave() does nothing, and it
// has to come before refreshLock(), which reads that row.
void TranscriptDocumentEditDialog::startOver(QList<TranscriptEntry> entries)
{
    m_session->startOver(std::move(entries));
    m_keptView->setDocumentText(m_session->keptText());
    m_keptPanel->setVisible(!m_session->keptText().isEmpty());
    m_wait->show(SheetSave::saved);
    m_editRefined->hide();
    refreshLock();
    m_view->setFocus();
}

// Must follow each change of the notice row, as the lock is read from its visibility.
// isVisibleTo() asks whether the row is shown within the sheet, so the answer holds even while the
// sheet itself is not on screen.
void TranscriptDocumentEditDialog::refreshLock()
{
    // While the save waits, the document is what will be saved: no typing, no other way to save or reset it. Once it
    // could not be saved, it is kept as typed until the sheet starts over.
    const bool held = m_wait->isVisibleTo(this);
    m_view->setReadOnly(held);
    // Cancel is left out so that the user can still leave a locked sheet.
    for (QPushButton* button : { m_save, m_reset, m_applyValid })
        button->setEnabled(!held);
}

void TranscriptDocumentEditDialog::refreshCheck()
{
    const auto& result = m_session->parseResult();
    m_status->setText(m_session->statusText());
    m_status->setVisible(result.has_value());
    const bool panel = m_session->isErrorPanelVisible();
    m_panel->setVisible(panel);
    // Both captions stand for the same action: the button calls the session's save(), which parses
    // the document afresh each time.
    m_save->setText(panel ? QStringLiteral("Re-parse") : QStringLiteral("Save"));
    m_save->setToolTip(panel ? QStringLiteral("Re-parse the document after fixing errors") : QString());
    m_save->setDefault(!panel);
    m_errors->clear();
    QSet<int> errorLines;
    if (result) {
        for (const TranscriptDocumentEditor::SegmentError& error : result->errors()) {
            m_errors->addItem(error.reason.errorDescription() + u'\n' + error.markerLine + QStringLiteral("\nLine ")
                + QString::number(error.lineRange.lower + 1));
            for (int line = error.lineRange.lower; line <= error.lineRange.upper; ++line)
                errorLines.insert(line);
        }
    }
    // Also set when empty, which removes the old marks once an edit has dropped the parse result.
    m_view->setErrorLines(errorLines);
    m_applyValid->setVisible(result && !result->matches().isEmpty());
    m_applyValid->setToolTip(m_session->applyValidToolTip());
}

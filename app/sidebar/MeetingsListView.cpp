/*
 * Shows saved meetings as list rows and turns clicks and menu choices into callbacks. m_meetings
 * and the rows run in parallel: setMeetings() replaces both together, and clicks, menus and the
 * date timer find a meeting by its row number. Renaming and deleting ask in a window-modal dialog
 * that returns at once, so the answer arrives later in a lambda holding its own copy of the
 * meeting. The list does not change its rows after a rename or delete; it shows the result when
 * setMeetings() is called again.
 */
#include "sidebar/MeetingsListView.h"

#include <cmath>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "base/Clock.h"
#include "base/DurationText.h"
#include "meetings/MeetingStore.h"
#include "search/SearchText.h"
#include "sidebar/MeetingRowDelegate.h"
#include "sidebar/RelativeDate.h"
#include "widgets/PlainText.h"
#include "widgets/SymbolIcon.h"

namespace
{

constexpr int kIdRole = Qt::UserRole;
// Kept clear of UserRole + 1, which is MeetingRowDelegate::kDateRole on the same items.
constexpr int kSymbolRole = Qt::UserRole + 2;
// Entries with this label may come from different people, so transcriptText() does not merge them.
const QString kUnresolvedSpeaker = QStringLiteral("Speaker-?");

} // namespace

MeetingsListView::MeetingsListView(MeetingStore& store, Clock& clock, Callbacks callbacks, QWidget* parent)
    : QListWidget(parent)
    , m_store(store)
    , m_clock(clock)
    , m_callbacks(std::move(callbacks))
    , m_dateTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("meetingsList"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new MeetingRowDelegate(this));
    // Lets the view measure one row for all, which holds because the delegate's height is fixed.
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const qsizetype index = row(item);
        if (index >= 0 && index < m_meetings.size() && m_callbacks.onSelect)
            m_callbacks.onSelect(m_meetings[index]);
    });
    // The interval goes through the clock, as the current time does, so the timer and the dates
    // follow one time source.
    m_dateTimer->setInterval(m_clock.timerInterval(std::chrono::milliseconds(kRefreshMs)));
    connect(m_dateTimer, &QTimer::timeout, this, &MeetingsListView::refreshDates);
    m_dateTimer->start();
}

// Rebuilds every row, which drops the selection. Row i must stay the row of m_meetings[i], so
// sorting or inserting items elsewhere would make a click open the wrong meeting.
void MeetingsListView::setMeetings(const QList<SavedMeeting>& meetings)
{
    m_meetings = meetings;
    clear();
    // Read once, so all rows are dated from the same moment.
    const QDateTime now = m_clock.now();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QIcon transcript(SymbolIcon::pixmap(QStringLiteral("text.bubble"), secondary, 12, 2.0));
    const QIcon recording(SymbolIcon::pixmap(QStringLiteral("waveform"), secondary, 12, 2.0));
    for (const SavedMeeting& meeting : m_meetings) {
        auto* item = new QListWidgetItem(meeting.hasTranscript ? transcript : recording, meeting.displayName, this);
        item->setData(kIdRole, meeting.id);
        item->setData(kSymbolRole, meeting.hasTranscript ? QStringLiteral("text.bubble") : QStringLiteral("waveform"));
        item->setData(MeetingRowDelegate::kDateRole, RelativeDate::text(meeting.date, now));
    }
}

// Rewrites only the date text in place, so selection and scroll position survive the minute tick.
void MeetingsListView::refreshDates()
{
    const QDateTime now = m_clock.now();
    for (int i = 0; i < count() && i < m_meetings.size(); ++i)
        item(i)->setData(MeetingRowDelegate::kDateRole, RelativeDate::text(m_meetings[i].date, now));
}

// Works in two passes: neighbouring entries of one speaker are first folded into runs, then each
// run becomes one line. A at 5 s "Hi", A at 8 s "there" and B at 12 s "Yes" give two runs, "Hi
// there" stamped with 5 s and "Yes" with 12 s. No entries give an empty string.
QString MeetingsListView::transcriptText(const QList<TranscriptEntry>& entries)
{
    struct CollapsedSegment
    {
        QString speaker;
        double start = 0;
        QString text;
    };
    QList<CollapsedSegment> runs;
    for (const TranscriptEntry& entry : entries) {
        // Only the last run is compared, so a speaker who returns after someone else starts a new
        // run with a new time.
        if (!runs.isEmpty() && runs.last().speaker == entry.speaker && entry.speaker != kUnresolvedSpeaker)
            runs.last().text += u' ' + SearchText::trimmedOfSpaces(entry.text);
        else
            runs.append({ entry.speaker, entry.start, entry.text });
    }
    QStringList lines;
    for (const CollapsedSegment& run : runs) {
        // The single arg() call fills all three places in one pass, so a "%1" spoken in the text
        // or found in a speaker's name is left as it is.
        lines << QStringLiteral("[%1] %2: %3").arg(DurationText::minutesSeconds(run.start), run.speaker, run.text);
    }
    return lines.join(QStringLiteral("\n\n"));
}

void MeetingsListView::contextMenuEvent(QContextMenuEvent* event)
{
    QListWidgetItem* clicked = itemAt(event->pos());
    const qsizetype index = clicked ? row(clicked) : -1;
    if (index < 0 || index >= m_meetings.size())
        return;
    // A copy, because the menu stays open after this handler returns and setMeetings() may replace
    // the list meanwhile.
    const SavedMeeting meeting = m_meetings[index];
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor color = palette().color(QPalette::WindowText);
    menu->addAction(QIcon(SymbolIcon::pixmap(QStringLiteral("pencil"), color, 16)), tr("Rename"), this,
        [this, meeting] { beginRename(meeting); });
    menu->addAction(QIcon(SymbolIcon::pixmap(QStringLiteral("doc.on.doc"), color, 16)), tr("Copy Transcript"), this,
        [this, meeting] { copyTranscript(meeting); });
    menu->addSeparator();
    menu->addAction(QIcon(SymbolIcon::pixmap(QStringLiteral("trash"), color, 16)), tr("Delete Meeting"), this,
        [this, meeting] { beginDelete(meeting); });
    // popup() does not block, unlike exec(), so the menu is on the heap and deletes itself on
    // closing.
    menu->popup(event->globalPos());
}

void MeetingsListView::beginRename(const SavedMeeting& meeting)
{
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("renameMeeting"));
    dialog->setWindowTitle(tr("Rename Meeting"));
    dialog->setLabelText(tr("Enter a new name for this meeting."));
    dialog->setTextValue(meeting.displayName);
    dialog->setOkButtonText(tr("Rename"));
    dialog->setCancelButtonText(tr("Cancel"));
    if (auto* field = dialog->findChild<QLineEdit*>())
        field->setPlaceholderText(tr("Meeting name"));
    // The value the prompt was opened with stays, whatever the list shows meanwhile.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, meeting](const QString& text) {
        // A name of nothing but spaces leaves the meeting as it was, without a message.
        const QString name = SearchText::trimmedOfSpaces(text);
        if (name.isEmpty() || !m_callbacks.onRename)
            return;
        auto renamed = m_callbacks.onRename(meeting, name);
        if (!renamed)
            showRefusal(tr("Rename Meeting"), renamed.error());
    });
    dialog->open();
}

// A transcript that fails to load or has no entries leaves the clipboard untouched, and nothing is
// shown.
void MeetingsListView::copyTranscript(const SavedMeeting& meeting)
{
    const auto entries = m_store.loadTranscript(meeting);
    if (!entries || entries->isEmpty())
        return;
    QApplication::clipboard()->setText(transcriptText(*entries));
}

void MeetingsListView::beginDelete(const SavedMeeting& meeting)
{
    QMessageBox* box = PlainText::messageBox(this, QMessageBox::Warning, tr("Delete Meeting?"),
        tr("Are you sure you want to delete \"%1\"? This action is permanent and cannot be undone. The meeting "
           "recording and transcript will be deleted forever.")
            .arg(meeting.displayName));
    box->setObjectName(QStringLiteral("deleteMeeting"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::DestructiveRole);
    // Bound to the Delete button itself, so Cancel, Escape or closing the box never reaches
    // onDelete.
    connect(remove, &QPushButton::clicked, this, [this, meeting] {
        if (!m_callbacks.onDelete)
            return;
        auto deleted = m_callbacks.onDelete(meeting);
        if (!deleted)
            showRefusal(tr("Delete Meeting?"), deleted.error());
    });
    box->open();
}

// Shows the store's own message under the title of the action that was refused. The box opens
// without blocking and deletes itself, so the error is passed on as text before the caller's
// result goes away.
void MeetingsListView::showRefusal(const QString& title, const MeetingStoreError& error)
{
    QMessageBox* box = PlainText::messageBox(this, QMessageBox::Warning, title, error.message, {}, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("refusal"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

/*
 * Opens the prompts and sheets for a meeting's transcript and turns their answers into calls on
 * the transcript model. Every answer arrives through a callback that may run much later, so each
 * one holds a guarded pointer to this object and does nothing once it is gone. The document and
 * segment editors also save through saveFromSheet(), which puts a save off while the store reports
 * the folder busy, and retryWhenFree() prompts them to try again.
 */
#include "meeting/MeetingDetailSheets.h"

#include <algorithm>

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "meeting/EditSegmentSheet.h"
#include "meeting/EnrollSpeakerSheet.h"
#include "meeting/MeetingDetailPrompter.h"
#include "meeting/MeetingTranscriptModel.h"
#include "meeting/TranscriptDocumentEditDialog.h"
#include "meetings/MeetingStore.h"
#include "transcript/TranscriptEntry.h"

MeetingDetailSheets::MeetingDetailSheets(QWidget& screen, Parts parts)
    : QObject(&screen)
    , m_screen(screen)
    , m_parts(std::move(parts))
{ }

// Defined here because destroying the owned prompter needs its complete type, which the header
// only forward-declares.
MeetingDetailSheets::~MeetingDetailSheets() = default;

void MeetingDetailSheets::askRename(const QUuid& entryID, const QString& oldSpeaker)
{
    m_parts.prompter->askRename(oldSpeaker,
        [sheets = QPointer(this), entryID, oldSpeaker](const QString& typed, MeetingDetailPrompter::RenameScope scope) {
            // Trimmed before the test, so "  Ana " renames to "Ana" and a name of spaces changes
            // nothing.
            const QString name = typed.trimmed();
            if (!sheets || name.isEmpty())
                return;
            // The wide scope matches by the speaker name the alert was opened with; the narrow one
            // finds its entry by id.
            if (scope == MeetingDetailPrompter::RenameScope::allSegments)
                sheets->m_parts.model.renameAllSpeakers(oldSpeaker, name);
            else
                sheets->m_parts.model.renameSpeaker(entryID, name);
        });
}

void MeetingDetailSheets::confirmDelete(const QUuid& entryID, const QString& speaker)
{
    m_parts.prompter->confirm(QStringLiteral("Delete Segment?"), MeetingDetailPrompter::deleteMessage(speaker),
        QStringLiteral("Delete"), [sheets = QPointer(this), entryID] {
            if (sheets)
                sheets->m_parts.model.deleteSegment(entryID);
        });
}

void MeetingDetailSheets::confirmReassignAll(const QString& from, const QString& newSpeaker)
{
    m_parts.prompter->confirm(QStringLiteral("Reassign All Segments?"),
        MeetingDetailPrompter::reassignAllMessage(from, newSpeaker), QStringLiteral("Reassign All"),
        [sheets = QPointer(this), from, newSpeaker] {
            if (sheets)
                sheets->m_parts.model.reassignAllSegments(from, newSpeaker);
        });
}

TranscriptDocumentEditDialog* MeetingDetailSheets::openDocumentEditor()
{
    // The waited flag lives inside the mutable callback, so it belongs to this one sheet and
    // carries over from a postponed Save to its retry.
    auto* sheet = new TranscriptDocumentEditDialog(
        m_parts.model.entries(),
        [sheets = QPointer(this), waited = false](
            const QList<TranscriptEntry>& entries, const QList<TranscriptEntry>& madeFrom) mutable {
            if (!sheets)
                return SheetSave::saved;
            // The comparison has to run inside the save step: saveFromSheet() may reload the
            // transcript first, and a check made before that would miss the change.
            return sheets->saveFromSheet(waited, [&] {
                // The document holds every entry it was made from: saved over another transcript, it would put
                // back what the refinement changed, and drop what it added.
                if (sheets->m_parts.model.entries() != madeFrom)
                    return SheetSave::transcriptReplaced;
                sheets->m_parts.model.applyDocumentEdit(entries);
                return SheetSave::saved;
            });
        },
        *m_parts.prompter, &m_screen);
    retryWhenFree(sheet);
    // Hands over the entries the model holds at that moment, not those the sheet was opened with.
    connect(sheet, &TranscriptDocumentEditDialog::currentTranscriptWanted, this,
        [this, sheet] { sheet->startOver(m_parts.model.entries()); });
    // The sheet deletes itself on closing, so the returned pointer is valid only until then.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

EditSegmentSheet* MeetingDetailSheets::openEditSheet(const TranscriptEntry& entry)
{
    // Only the entry's id is kept, so the new text goes to whichever entry carries that id at save
    // time, wherever it now stands in the list.
    auto* sheet = new EditSegmentSheet(
        entry,
        [sheets = QPointer(this), id = entry.id, waited = false](const QString& text) mutable {
            if (!sheets)
                return SheetSave::saved;
            return sheets->saveFromSheet(waited, [&] {
                // Read within the save step, after any reload. An empty transcript also yields
                // entryGone, as none_of is true for an empty range.
                const QList<TranscriptEntry>& entries = sheets->m_parts.model.entries();
                if (std::none_of(entries.begin(), entries.end(), [&](const TranscriptEntry& e) { return e.id == id; }))
                    return SheetSave::entryGone;
                sheets->m_parts.model.updateSegmentText(id, text);
                return SheetSave::saved;
            });
        },
        &m_screen);
    retryWhenFree(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

EnrollSpeakerSheet* MeetingDetailSheets::openEnrollSheet(const TranscriptEntry& entry)
{
    // The provider of enrolled voices may be unset, and calling an empty std::function throws,
    // hence the test. The callback keeps its own copy of the entry, since the caller's reference
    // may not last as long as the sheet.
    auto* sheet = new EnrollSpeakerSheet(
        entry, m_parts.enrolledVoices ? m_parts.enrolledVoices() : QList<VoiceEmbedding> {},
        [sheets = QPointer(this), entry](const QString& name, std::optional<qint64> colorIndex) {
            if (sheets)
                sheets->m_parts.model.enrollSpeaker(entry, name, colorIndex);
        },
        &m_screen);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

SheetSave MeetingDetailSheets::saveFromSheet(bool& waited, const std::function<SheetSave()>& save)
{
    // A Save pressed during other work sets waited and writes nothing; the retry after the work
    // ends passes this test, reloads, then saves. The flag is not cleared, so further attempts by
    // the same sheet reload as well.
    if (m_parts.store.isBusy(m_parts.folderURL)) {
        waited = true;
        return SheetSave::waitForMeeting;
    }
    // The work the sheet waited for may have rewritten the transcript: the save applies to the file as it is now,
    // and its undo step goes back to that.
    if (waited)
        m_parts.model.loadTranscript();
    // Runs last, so the step sees the reloaded entries and must read them from the model itself.
    return save();
}

// Works for any sheet type with a retrySave member. The sheet is the connection's receiver, so the
// connection ends when the sheet is deleted.
template <typename Sheet> void MeetingDetailSheets::retryWhenFree(Sheet* sheet)
{
    // Any meeting's mark counts: the sheet asks again, and keeps waiting while this one is still busy.
    connect(&m_parts.store, &MeetingStore::busyChanged, sheet, &Sheet::retrySave);
}

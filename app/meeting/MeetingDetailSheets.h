#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QObject>
#include <QUrl>

#include "meeting/SheetSaveWait.h"
#include "voiceid/VoiceEmbedding.h"

struct TranscriptEntry;
class EditSegmentSheet;
class EnrollSpeakerSheet;
class MeetingDetailPrompter;
class MeetingStore;
class MeetingTranscriptModel;
class QUuid;
class QWidget;
class TranscriptDocumentEditDialog;

// The alerts and sheets a meeting's rows open over its screen, each writing its answer through the transcript
// model. An alert keeps the entry id it was opened for, so an answer after the list changed acts on that entry or,
// when it is gone, on nothing. A sheet's Save while the meeting is busy keeps the sheet open and saves once the
// store's busy mark goes, on the transcript as it is then.
//
// Thread rule: GUI thread only. The model and the store outlive the sheets.
class MeetingDetailSheets : public QObject
{
    Q_OBJECT

public:
    struct Parts
    {
        MeetingTranscriptModel& model;
        MeetingStore& store;
        /// The meeting's folder, as the store marks it busy.
        QUrl folderURL;
        /// The enrolled voices, for the enrol sheet; empty: none.
        std::function<QList<VoiceEmbedding>()> enrolledVoices;
        std::unique_ptr<MeetingDetailPrompter> prompter;
    };

    /// The sheets of `screen`, which they open over.
    MeetingDetailSheets(QWidget& screen, Parts parts);
    ~MeetingDetailSheets() override;

    MeetingDetailPrompter& prompter() const { return *m_parts.prompter; }

    /// Asks for `oldSpeaker`'s new name, for this segment or all of theirs.
    void askRename(const QUuid& entryID, const QString& oldSpeaker);
    void confirmDelete(const QUuid& entryID, const QString& speaker);
    void confirmReassignAll(const QString& from, const QString& newSpeaker);

    /// "Edit as Document": the whole-transcript sheet over the current entries.
    TranscriptDocumentEditDialog* openDocumentEditor();
    /// "Edit Text...": the edit sheet of `entry`.
    EditSegmentSheet* openEditSheet(const TranscriptEntry& entry);
    /// "Enroll as New Speaker...": the enrol sheet of `entry`.
    EnrollSpeakerSheet* openEnrollSheet(const TranscriptEntry& entry);

private:
    /// A sheet's Save: `waitForMeeting` while the meeting is busy (noted in `waited`), else `save`'s outcome.
    SheetSave saveFromSheet(bool& waited, const std::function<SheetSave()>& save);
    /// The sheet's waiting Save tries again whenever a busy mark changes.
    template <typename Sheet> void retryWhenFree(Sheet* sheet);

    QWidget& m_screen;
    Parts m_parts;
};

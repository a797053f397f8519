#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include "meeting/MeetingDetailPrompter.h"
#include "meeting/MeetingTranscriptModel.h"
#include "meeting/SheetSaveWait.h"
#include "meeting/TranscriptMenuBuilder.h"
#include "meeting/TranscriptRowEditor.h"
#include "meetings/SavedMeeting.h"

class AudioFilePlayer;
class BusyIndicator;
class EditSegmentSheet;
class EnrollSpeakerSheet;
class TranscriptDocumentEditDialog;
class Clock;
class InDocumentSearch;
class MeetingIngestService;
class MeetingPlayer;
class MeetingPlayerBar;
class MeetingSpeakerColors;
class SummaryEmptyState;
class MeetingStore;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTimer;
class QUndoGroup;
class QVBoxLayout;
class RefinementProgress;
class SpeakerColorPalette;
class SymbolIcon;
class TranscriptListModel;
class TranscriptRowDelegate;

// The screen of one saved meeting: a header with its title and date, the "Transcript" and "Summary" tabs, the
// player bar while the folder holds "recording.opus" (checked at load, after a refinement and on every change of
// the folder), the find row while the in-document search is active on the Transcript tab, and the content (the
// load error, the empty state or the transcript list) under the summary layer; over everything the processing
// overlay and the toast. It shows one MeetingTranscriptModel, which makes and writes every correction. Each
// speaker's label keeps its colour for the meeting, through corrections and reopenings (MeetingSpeakerColors).
//
// The toast goes 2.5 s after it first appeared; a new text while it shows replaces the text and keeps the delay.
// Alerts go through a MeetingDetailPrompter and keep the entry id they were opened for, so an answer after the
// list changed acts on that entry or, when it is gone, on nothing.
//
// Shown: loads the transcript and makes its undo stack the group's active one. Destroyed: stops playback and
// dismisses an active in-document search; a summary run goes on (the service is the application's). A finished
// refinement (of any meeting) reloads the transcript. A correction sheet's Save while the meeting is busy keeps the
// sheet open and saves once the store's busy mark goes.
//
// Thread rule: GUI thread only. Every service outlives the screen.
class MeetingDetailView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize { 500, 400 };
    static constexpr std::chrono::milliseconds kToastTime { 2500 };
    static constexpr std::chrono::milliseconds kHighlightScrollDelay { 300 };
    enum class Tab { transcript, summary };
    enum class ContentState { error, empty, list };

    struct Services
    {
        MeetingStore& store;
        InDocumentSearch& inDocSearch;
        RefinementProgress& refinement;
        Clock& clock;
        MeetingTranscriptModel::Services model;
        /// The enrolled voices' colours, for the speakers' colours (MeetingSpeakerColors); none: by their labels.
        const SpeakerColorPalette* speakerColors = nullptr;
        /// The player's backend; empty: no player bar.
        std::function<std::unique_ptr<AudioFilePlayer>()> makeAudioPlayer;
        /// The Edit menu's group; none: the stack stays on its own.
        QUndoGroup* undoGroup = nullptr;
        /// The meeting's ingest and summary service, kept for the screen while `holder` lives; it is the
        /// application's, so a run under way outlives the screen. Empty: none (the summary layer then only reads
        /// the stored summary).
        std::function<MeetingIngestService*(const SavedMeeting& meeting, QObject* holder)> makeIngestService;
        /// The alerts; empty: window-modal dialogs over the screen.
        std::function<std::unique_ptr<MeetingDetailPrompter>(QWidget* screen)> makePrompter;
        /// The summary's view over the meeting, made once the meeting has a summary (readable or not) and again
        /// after a new one is written; `regenerate` starts a new run. Empty: the stored Markdown is shown as
        /// read-only text.
        std::function<QWidget*(const SavedMeeting& meeting, std::function<void()> regenerate, QWidget* parent)>
            makeSummaryView = {};
    };

    MeetingDetailView(
        SavedMeeting meeting, std::optional<QUuid> highlightEntryID, Services services, QWidget* parent = nullptr);
    ~MeetingDetailView() override;

    MeetingTranscriptModel& model() const { return *m_model; }
    MeetingPlayer* player() const { return m_player.get(); }
    MeetingIngestService* ingestService() const { return m_ingest; }
    Tab activeTab() const { return m_activeTab; }
    void setActiveTab(Tab tab);
    ContentState contentState() const;
    QColor rowBackground(const QUuid& entryID) const;
    /// The colour the rows draw `speaker`'s label in.
    QColor speakerColor(const QString& speaker) const;

    // The row actions (the menus call these).
    void requestRename(const QUuid& entryID);
    void requestDelete(const QUuid& entryID);
    void requestReassignAll(const QUuid& entryID, const QString& newSpeaker);
    /// Carries out a command of a row's menus for `entry`.
    void runCommand(const TranscriptEntry& entry, const TranscriptMenuBuilder::Command& command);
    /// What the menus of `entry` are built from.
    TranscriptMenuBuilder::Row menuRow(const TranscriptEntry& entry) const;
    /// The live widgets of the hovered row; none when no row is hovered.
    TranscriptRowEditor* rowEditor() const { return m_rowEditor; }
    /// "Edit as Document": the whole-transcript sheet over the current entries.
    TranscriptDocumentEditDialog* openDocumentEditor();
    /// "Edit Text...": the edit sheet of `entry`.
    EditSegmentSheet* openEditSheet(const TranscriptEntry& entry);
    /// "Enroll as New Speaker...": the enrol sheet of `entry`.
    EnrollSpeakerSheet* openEnrollSheet(const TranscriptEntry& entry);
    QPushButton* editAsDocumentButton() const { return m_editAsDocument; }
    /// Gives the live widgets to the row `row` (as the pointer entering it does).
    void hoverRow(int row);

    // The parts, for tests.
    QLabel* titleLabel() const { return m_title; }
    QLabel* dateLabel() const { return m_date; }
    QPushButton* tabButton(Tab tab) const;
    MeetingPlayerBar* playerBar() const { return m_playerBar; }
    QWidget* findRow() const { return m_findRow; }
    QLineEdit* findField() const { return m_findField; }
    QListView* list() const { return m_list; }
    TranscriptListModel* listModel() const { return m_listModel; }
    QWidget* summaryLayer() const { return m_summaryLayer; }
    SummaryEmptyState* summaryEmptyState() const { return m_summaryEmpty; }
    /// Why the meeting's summary or ingest record was not read; hidden when both were or are missing.
    QLabel* summaryProblem() const { return m_summaryProblem; }
    QWidget* overlay() const { return m_overlay; }
    /// The tab row's ingest control: its status line and its one button (each shown as the run's state asks).
    QWidget* ingestControl() const { return m_ingestControl; }
    QLabel* ingestLabel() const { return m_ingestLabel; }
    QPushButton* ingestButton() const { return m_ingestButton; }
    QLabel* toast() const { return m_toast; }

signals:
    /// The toast has gone.
    void toastHidden();
    /// "Edit Text..." and "Enroll as New Speaker..." were chosen for `entry` (after their sheet has opened).
    void editRequested(const TranscriptEntry& entry);
    void enrollRequested(const TranscriptEntry& entry);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void buildTabs(QVBoxLayout* column);
    QWidget* buildContent();
    void buildOverlays();
    void load();
    void refreshRecording();
    void refreshContent();
    void refreshFindRow();
    void refreshOverlay();
    void refreshSummary();
    void refreshIngestControl();
    void showToast(const QString& text);
    void scrollTo(const QUuid& entryID);
    void layOutOverlays();
    QWidget* makeRowEditor(QWidget* parent, int row);
    void revealFolder();
    /// A sheet's Save: `waitForMeeting` while the meeting is busy (noted in `waited`), else `save`'s outcome.
    SheetSave saveFromSheet(bool& waited, const std::function<SheetSave()>& save);
    /// The sheet's waiting Save tries again whenever a busy mark changes.
    template <typename Sheet> void retryWhenFree(Sheet* sheet);
    QString recordingPath() const;

    SavedMeeting m_meeting;
    std::optional<QUuid> m_highlightEntryID;
    Services m_services;
    MeetingTranscriptModel* m_model;
    std::unique_ptr<MeetingPlayer> m_player;
    std::unique_ptr<MeetingDetailPrompter> m_prompter;
    MeetingIngestService* m_ingest = nullptr;
    Tab m_activeTab = Tab::transcript;
    bool m_listWasInView = false;

    QLabel* m_title = nullptr;
    QLabel* m_date = nullptr;
    QPushButton* m_editAsDocument = nullptr;
    QPushButton* m_transcriptTab = nullptr;
    QPushButton* m_summaryTab = nullptr;
    QWidget* m_ingestControl = nullptr;
    SymbolIcon* m_ingestIcon = nullptr;
    BusyIndicator* m_ingestBusy = nullptr;
    QLabel* m_ingestLabel = nullptr;
    QPushButton* m_ingestButton = nullptr;
    QWidget* m_playerRow = nullptr;
    MeetingPlayerBar* m_playerBar = nullptr;
    QWidget* m_findRow = nullptr;
    QLineEdit* m_findField = nullptr;
    QStackedWidget* m_content = nullptr;
    QLabel* m_errorDetail = nullptr;
    QListView* m_list = nullptr;
    TranscriptListModel* m_listModel = nullptr;
    std::unique_ptr<MeetingSpeakerColors> m_speakerColors;
    TranscriptRowDelegate* m_delegate = nullptr;
    QWidget* m_summaryLayer = nullptr;
    QPlainTextEdit* m_summaryText = nullptr;
    QPointer<QWidget> m_summaryEditor;
    SummaryEmptyState* m_summaryEmpty = nullptr;
    QLabel* m_summaryProblem = nullptr;
    QWidget* m_overlay = nullptr;
    QLabel* m_overlayText = nullptr;
    QLabel* m_toast = nullptr;
    QTimer* m_toastTimer = nullptr;
    QFileSystemWatcher* m_folderWatcher = nullptr;
    QPointer<TranscriptRowEditor> m_rowEditor;
    QPersistentModelIndex m_hoveredIndex;
};

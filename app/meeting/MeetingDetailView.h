#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QColor>
#include <QUuid>
#include <QWidget>

#include "meeting/MeetingDetailHeader.h"
#include "meeting/MeetingDetailOverlays.h"
#include "meeting/MeetingDetailPrompter.h"
#include "meeting/MeetingDetailTabBar.h"
#include "meeting/MeetingSummaryPane.h"
#include "meeting/MeetingTranscriptModel.h"
#include "meeting/MeetingTranscriptPane.h"
#include "meeting/TranscriptMenuBuilder.h"
#include "meetings/SavedMeeting.h"

class AudioFilePlayer;
class EditSegmentSheet;
class EnrollSpeakerSheet;
class TranscriptDocumentEditDialog;
class Clock;
class InDocumentSearch;
class MeetingDetailSheets;
class MeetingIngestService;
class MeetingPlayer;
class MeetingPlayerBar;
class MeetingSpeakerColors;
class MeetingStore;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QUndoGroup;
class RefinementProgress;
class SpeakerColorPalette;
class SummaryEmptyState;
class TranscriptListModel;
class TranscriptRowEditor;

// The screen of one saved meeting, which lays out its parts and keeps them in step: the header with its title and
// date (MeetingDetailHeader), the "Transcript" and "Summary" tabs with the ingest control (MeetingDetailTabBar), the
// player bar while the folder holds "recording.opus" (checked at load, after a refinement and on every change of
// the folder), the find row while the in-document search is active on the Transcript tab, and the content
// (MeetingTranscriptPane) under the summary layer (MeetingSummaryPane); over everything the processing overlay and
// the toast (MeetingDetailOverlays). It shows one MeetingTranscriptModel, which makes and writes every correction;
// the rows' alerts and sheets are MeetingDetailSheets'. Each speaker's label keeps its colour for the meeting,
// through corrections and reopenings (MeetingSpeakerColors).
//
// Shown: loads the transcript and makes its undo stack the group's active one. Destroyed: stops playback and
// dismisses an active in-document search; a summary run goes on (the service is the application's). A finished
// refinement (of any meeting) reloads the transcript.
//
// Thread rule: GUI thread only. Every service outlives the screen.
class MeetingDetailView : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize { 500, 400 };
    static constexpr std::chrono::milliseconds kToastTime = MeetingDetailOverlays::kToastTime;
    static constexpr std::chrono::milliseconds kHighlightScrollDelay { 300 };
    using Tab = MeetingDetailTab;
    using ContentState = MeetingTranscriptPane::State;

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
    TranscriptRowEditor* rowEditor() const { return m_transcript->rowEditor(); }
    /// "Edit as Document": the whole-transcript sheet over the current entries.
    TranscriptDocumentEditDialog* openDocumentEditor();
    /// "Edit Text...": the edit sheet of `entry`.
    EditSegmentSheet* openEditSheet(const TranscriptEntry& entry);
    /// "Enroll as New Speaker...": the enrol sheet of `entry`.
    EnrollSpeakerSheet* openEnrollSheet(const TranscriptEntry& entry);
    QPushButton* editAsDocumentButton() const { return m_header->editAsDocumentButton(); }
    /// Gives the live widgets to the row `row` (as the pointer entering it does).
    void hoverRow(int row);

    // The parts, for tests.
    QLabel* titleLabel() const { return m_header->title(); }
    QLabel* dateLabel() const { return m_header->date(); }
    QPushButton* tabButton(Tab tab) const { return m_tabBar->tabButton(tab); }
    MeetingPlayerBar* playerBar() const { return m_playerBar; }
    QWidget* findRow() const { return m_findRow; }
    QLineEdit* findField() const { return m_findField; }
    QListView* list() const { return m_transcript->list(); }
    TranscriptListModel* listModel() const { return m_transcript->listModel(); }
    QWidget* summaryLayer() const { return m_summary; }
    SummaryEmptyState* summaryEmptyState() const { return m_summary->emptyState(); }
    /// Why the meeting's summary or ingest record was not read; hidden when both were or are missing.
    QLabel* summaryProblem() const { return m_summary->problem(); }
    QWidget* overlay() const { return m_overlays->processing(); }
    /// The tab row's ingest control: its status line and its one button (each shown as the run's state asks).
    QWidget* ingestControl() const { return m_tabBar->ingestControl(); }
    QLabel* ingestLabel() const { return m_tabBar->ingestLabel(); }
    QPushButton* ingestButton() const { return m_tabBar->ingestButton(); }
    QLabel* toast() const { return m_overlays->toast(); }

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
    QWidget* buildPlayerRow();
    QWidget* buildFindRow();
    QWidget* buildContent();
    MeetingTranscriptPane::Source transcriptSource();
    void connectSearch();
    void connectModel();
    void connectIngest();
    void load();
    void runIngest();
    void refreshRecording();
    void refreshContent();
    void refreshFindRow();
    void refreshOverlay();
    void refreshSummary();
    void refreshIngestControl();
    void scrollTo(const QUuid& entryID);
    QString recordingPath() const;

    SavedMeeting m_meeting;
    std::optional<QUuid> m_highlightEntryID;
    Services m_services;
    MeetingTranscriptModel* m_model;
    std::unique_ptr<MeetingPlayer> m_player;
    MeetingIngestService* m_ingest = nullptr;
    Tab m_activeTab = Tab::transcript;
    bool m_listWasInView = false;
    std::unique_ptr<MeetingSpeakerColors> m_speakerColors;

    MeetingDetailSheets* m_sheets = nullptr;
    MeetingDetailHeader* m_header = nullptr;
    MeetingDetailTabBar* m_tabBar = nullptr;
    QWidget* m_playerRow = nullptr;
    MeetingPlayerBar* m_playerBar = nullptr;
    QWidget* m_findRow = nullptr;
    QLineEdit* m_findField = nullptr;
    MeetingTranscriptPane* m_transcript = nullptr;
    MeetingSummaryPane* m_summary = nullptr;
    MeetingDetailOverlays* m_overlays = nullptr;
    QFileSystemWatcher* m_folderWatcher = nullptr;
};

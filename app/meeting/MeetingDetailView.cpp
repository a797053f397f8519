/*
 * Builds the screen of one meeting and ties its transcript model, player, search and ingest
 * service to the panes that show them. Their signals lead to small refresh functions, which work
 * out what to show from the sources each time. The constructor makes the widgets first, then the
 * connections, then refreshes every part once; load() follows on show and after a finished
 * refinement. Row actions go out through the sheets or straight to the model, and its
 * entriesChanged brings the result back to the rows.
 */
#include "meeting/MeetingDetailView.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

#include "agent/MeetingIngestService.h"
#include "base/Clock.h"
#include "meeting/IngestControlState.h"
#include "meeting/MeetingDetailSheets.h"
#include "meeting/MeetingDetailStyle.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/MeetingSpeakerColors.h"
#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowStyle.h"
#include "meetingaudio/AudioFilePlayer.h"
#include "meetingaudio/MeetingPlayer.h"
#include "meetings/MeetingStore.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"
#include "search/InDocumentSearchBar.h"
#include "transcript/TranscriptEntry.h"

using MeetingDetailStyle::faintDivider;

// Members are initialised in the order of their declaration: m_model and m_speakerColors read
// m_meeting and m_services, so they must stay declared after both. The `meeting` parameter has
// been moved from by then and must not be read in the body.
MeetingDetailView::MeetingDetailView(
    SavedMeeting meeting, std::optional<QUuid> highlightEntryID, Services services, QWidget* parent)
    : QWidget(parent)
    , m_meeting(std::move(meeting))
    , m_highlightEntryID(highlightEntryID)
    , m_services(std::move(services))
    , m_model(new MeetingTranscriptModel(m_meeting, m_services.store, m_services.model, this))
    , m_speakerColors(std::make_unique<MeetingSpeakerColors>(m_meeting.folderPath(), m_services.speakerColors))
{
    m_speakerColors->load();
    setObjectName(QStringLiteral("meetingDetail"));
    setMinimumSize(kMinimumSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // Without a backend m_player stays null, no bar is built and the player row stays hidden. This
    // has to come before buildPlayerRow(), which decides by m_player whether to make the bar.
    if (m_services.makeAudioPlayer)
        m_player = std::make_unique<MeetingPlayer>(m_services.makeAudioPlayer(), m_services.clock);
    m_sheets = new MeetingDetailSheets(*this,
        MeetingDetailSheets::Parts {
            .model = *m_model,
            .store = m_services.store,
            .folderURL = m_meeting.folderURL,
            .enrolledVoices = m_services.model.enrolledVoices,
            .prompter = m_services.makePrompter ? m_services.makePrompter(this) : MeetingDetailPrompter::dialogs(this),
        });
    // Adding the stack does not make it the active one; showEvent() and a window activation do
    // that.
    if (m_services.undoGroup)
        m_services.undoGroup->addStack(m_model->undoStack());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new MeetingDetailHeader(m_meeting, this);
    connect(m_header, &MeetingDetailHeader::editAsDocumentClicked, this, [this] { openDocumentEditor(); });
    column->addWidget(m_header);
    column->addWidget(faintDivider(this));
    m_tabBar = new MeetingDetailTabBar(this);
    connect(m_tabBar, &MeetingDetailTabBar::tabClicked, this, &MeetingDetailView::setActiveTab);
    connect(m_tabBar, &MeetingDetailTabBar::ingestClicked, this, &MeetingDetailView::runIngest);
    column->addWidget(m_tabBar);
    column->addWidget(faintDivider(this));
    column->addWidget(buildPlayerRow());
    column->addWidget(buildFindRow());
    column->addWidget(buildContent(), 1);
    // connectModel() and refreshOverlay() use the overlays without a check, so they are made
    // before either runs.
    m_overlays = new MeetingDetailOverlays(*this, m_services.clock);
    connect(m_overlays, &MeetingDetailOverlays::toastHidden, this, &MeetingDetailView::toastHidden);

    connectSearch();
    connectModel();
    connectIngest();
    // The folder is watched rather than the recording, because a path that does not exist yet
    // cannot be added to the watcher. A recording that appears or goes away changes the folder.
    m_folderWatcher = new QFileSystemWatcher(this);
    m_folderWatcher->addPath(m_meeting.folderPath());
    connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &MeetingDetailView::refreshRecording);

    // Brings each part in line with what its source holds now. The transcript itself is asked for
    // in load(), which waits for the first show.
    refreshRecording();
    refreshFindRow();
    refreshContent();
    refreshOverlay();
    refreshSummary();
    refreshIngestControl();
}

// Child objects such as the model and the panes are deleted after this body, and the members are
// still alive while it runs. Signals set off by stop() or dismiss() therefore still find what
// their handlers use, and the undo stack still exists when it leaves the group.
MeetingDetailView::~MeetingDetailView()
{
    if (m_player)
        m_player->stop();
    if (m_services.inDocSearch.isActive())
        m_services.inDocSearch.dismiss();
    if (m_services.undoGroup)
        m_services.undoGroup->removeStack(m_model->undoStack());
}

// The row is made even without a player, because its visibility is what the rest of the screen
// reads as "there is a recording". Its divider sits inside it, so that both hide together.
QWidget* MeetingDetailView::buildPlayerRow()
{
    m_playerRow = new QWidget(this);
    auto* playerColumn = new QVBoxLayout(m_playerRow);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    playerColumn->setSpacing(0);
    if (m_player) {
        m_playerBar = new MeetingPlayerBar(*m_player, recordingPath(), m_playerRow);
        playerColumn->addWidget(m_playerBar);
    }
    playerColumn->addWidget(faintDivider(m_playerRow));
    return m_playerRow;
}

QWidget* MeetingDetailView::buildFindRow()
{
    m_findRow = new QWidget(this);
    auto* findLayout = new QHBoxLayout(m_findRow);
    findLayout->setContentsMargins(0, 6, 12, 6);
    findLayout->addStretch();
    // The shared find bar edits the model itself; the screen recounts the matches over its entries.
    auto* findBar = new InDocumentSearchBar(m_services.inDocSearch,
        InDocumentSearchBar::Callbacks {
            .onQueryChanged = [this](const QString&) { m_services.inDocSearch.updateMatches(m_model->entries()); },
            .onNext = {},
            .onPrevious = {},
            .onDismiss = {},
        },
        m_findRow);
    // The field belongs to the bar; the pointer is kept so that a query set elsewhere can be
    // written into it.
    m_findField = findBar->field();
    findLayout->addWidget(findBar);
    return m_findRow;
}

// The transcript, and over it in the same place the summary layer, shown on the Summary tab.
QWidget* MeetingDetailView::buildContent()
{
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_transcript = new MeetingTranscriptPane(transcriptSource(), area);
    grid->addWidget(m_transcript, 0, 0);
    m_summary = new MeetingSummaryPane(m_meeting, m_services.makeSummaryView, area);
    connect(m_summary, &MeetingSummaryPane::runRequested, this, &MeetingDetailView::runIngest);
    // Both panes share cell (0, 0). The summary is made later, so it stacks above the transcript.
    grid->addWidget(m_summary, 0, 0);
    // Matches the starting value of m_activeTab, which is the Transcript tab.
    m_summary->hide();
    return area;
}

// Hands the pane functions instead of values, so every question is answered from the state at that
// moment. They capture this screen, which owns the pane. Without a player nothing is playing, the
// time is 0 and the play hooks do nothing.
MeetingTranscriptPane::Source MeetingDetailView::transcriptSource()
{
    return {
        .speakerColor = [this](const QString& speaker,
                            const QColor& backdrop) { return m_speakerColors->color(speaker, backdrop); },
        .rowBackground = [this](const QUuid& id) { return rowBackground(id); },
        .hasRecording = [this] { return m_playerRow->isVisibleTo(this); },
        .isPlaying = [this] { return m_player && m_player->isPlaying(); },
        .currentTime = [this] { return m_player ? m_player->currentTime() : 0.0; },
        .rowHooks = {
            .menuRow = [this](const TranscriptEntry& e) { return menuRow(e); },
            .run = [this](const TranscriptEntry& e, const TranscriptMenuBuilder::Command& c) { runCommand(e, c); },
            .playFrom =
                [this](const TranscriptEntry& e) {
                    if (m_player)
                        m_player->playFrom(recordingPath(), e.start);
                },
            .playSegment =
                [this](const TranscriptEntry& e) {
                    if (m_player)
                        m_player->playSegment(recordingPath(), e.start, e.end);
                },
        },
    };
}

void MeetingDetailView::connectSearch()
{
    InDocumentSearch& search = m_services.inDocSearch;
    // Whether a search is active also decides the row backgrounds, so the rows are repainted along
    // with the find row.
    connect(&search, &InDocumentSearch::isActiveChanged, this, [this] {
        refreshFindRow();
        m_transcript->repaintRows();
    });
    // Typing in the field changes the query too. Writing the same text back would move the cursor
    // to the end in the middle of an edit, so the field is set only when it differs.
    connect(&search, &InDocumentSearch::queryChanged, this, [this] {
        if (m_findField->text() != m_services.inDocSearch.query())
            m_findField->setText(m_services.inDocSearch.query());
    });
    // A new set of matches brings its first one into view; an empty set leaves the list where it
    // is.
    connect(&search, &InDocumentSearch::matchingEntryIDsChanged, this, [this] {
        m_transcript->repaintRows();
        if (!m_services.inDocSearch.matchingEntryIDs().isEmpty())
            scrollTo(m_services.inDocSearch.matchingEntryIDs().constFirst());
    });
    connect(&search, &InDocumentSearch::currentMatchIndexChanged, this, [this] {
        m_transcript->repaintRows();
        if (const std::optional<QUuid> current = m_services.inDocSearch.currentMatchID())
            scrollTo(*current);
    });
}

void MeetingDetailView::connectModel()
{
    // The colours are updated first, so that rows built from the new entries find their speakers'
    // colours. refreshContent() comes last, because it may start the scroll to the highlighted
    // entry and the list must have its rows by then.
    connect(m_model, &MeetingTranscriptModel::entriesChanged, this, [this] {
        m_speakerColors->update(m_model->entries());
        m_transcript->setEntries(m_model->entries());
        refreshContent();
    });
    connect(m_model, &MeetingTranscriptModel::loadErrorChanged, this, &MeetingDetailView::refreshContent);
    connect(m_model, &MeetingTranscriptModel::isProcessingChanged, this, &MeetingDetailView::refreshOverlay);
    connect(m_model, &MeetingTranscriptModel::processingMessageChanged, this, &MeetingDetailView::refreshOverlay);
    connect(m_model, &MeetingTranscriptModel::toast, m_overlays, &MeetingDetailOverlays::showToast);
    // Errors wait for the user in an alert, while the model's toasts go to the overlays.
    connect(m_model, &MeetingTranscriptModel::error, this,
        [this](const QString& message) { m_sheets->prompter().showError(message); });
    // States other than Complete do not touch the transcript.
    connect(&m_services.refinement, &RefinementProgress::stateChanged, this, [this] {
        if (m_services.refinement.state().kind() == RefinementProgress::State::Kind::Complete)
            load();
    });
    if (m_player) {
        // Repaints the visible rows as playback starts, stops and moves on, since they ask for the
        // playing state and time while drawing. qOverload<>() picks the update() without
        // arguments, and Qt merges calls that come close together into one paint.
        for (auto signal : { &MeetingPlayer::isPlayingChanged, &MeetingPlayer::currentTimeChanged })
            connect(m_player.get(), signal, m_transcript->list()->viewport(), qOverload<>(&QWidget::update));
    }
}

// Without a factory m_ingest stays null, which its users here check for or pass on. The service
// can outlive the screen, so each connection names this screen as receiver and ends with it.
void MeetingDetailView::connectIngest()
{
    if (!m_services.makeIngestService)
        return;
    m_ingest = m_services.makeIngestService(m_meeting, this);
    connect(m_ingest, &MeetingIngestService::stateChanged, this, [this] {
        if (m_ingest->state() == MeetingIngestService::IngestState::Complete)
            setActiveTab(Tab::summary);
    });
    connect(m_ingest, &MeetingIngestService::hasSummaryChanged, this, [this] {
        // A new summary replaces the view of the old one.
        m_summary->dropSummaryView();
        refreshSummary();
    });
    // The control's look depends on all of these together, so any of them redraws it whole. When
    // several fire in a row, the last one leaves the final state.
    for (auto signal : { &MeetingIngestService::stateChanged, &MeetingIngestService::statusMessageChanged,
             &MeetingIngestService::errorMessageChanged, &MeetingIngestService::hasSummaryChanged,
             &MeetingIngestService::isIngestedChanged })
        connect(m_ingest, signal, this, &MeetingDetailView::refreshIngestControl);
    // The empty summary offers a run only for a meeting not yet ingested.
    connect(m_ingest, &MeetingIngestService::isIngestedChanged, this, &MeetingDetailView::refreshSummary);
}

// Both the tab row's button and the summary pane's request end here. The run gets the model's
// current entries, corrections included, not the file as it was opened.
void MeetingDetailView::runIngest()
{
    if (m_ingest)
        m_ingest->ingestAndSummarize(m_meeting, m_model->entries());
}

// Reached by a click and also when a run completes. m_activeTab is set first because
// refreshFindRow() reads it: on the Summary tab the find row hides while the search stays active,
// and it returns with the Transcript tab.
void MeetingDetailView::setActiveTab(Tab tab)
{
    m_activeTab = tab;
    m_tabBar->select(tab);
    m_summary->setVisible(tab == Tab::summary);
    refreshSummary();
    refreshFindRow();
}

// A load error wins over entries that are still there. The test is for a null string, so an empty
// but non-null message counts as an error too.
MeetingDetailView::ContentState MeetingDetailView::contentState() const
{
    if (!m_model->loadError().isNull())
        return ContentState::error;
    return m_model->entries().isEmpty() ? ContentState::empty : ContentState::list;
}

QColor MeetingDetailView::rowBackground(const QUuid& entryID) const
{
    const InDocumentSearch& search = m_services.inDocSearch;
    return TranscriptRowStyle::rowBackground(
        entryID, { search.isActive(), search.matchingEntryIDs(), search.currentMatchID() }, m_highlightEntryID);
}

// Asks the same colours as the rows do, with the list's window colour as the backdrop.
QColor MeetingDetailView::speakerColor(const QString& speaker) const
{
    return m_speakerColors->color(speaker, list()->palette().color(QPalette::Window));
}

// Works from the entry's id, since its row can shift with any correction. An entry that has gone
// in the meantime gives a negative row and no prompt opens; the same holds for the two requests
// below.
void MeetingDetailView::requestRename(const QUuid& entryID)
{
    const qsizetype row = listModel()->rowOf(entryID);
    if (row >= 0)
        m_sheets->askRename(entryID, listModel()->entryAt(static_cast<int>(row)).speaker);
}

void MeetingDetailView::requestDelete(const QUuid& entryID)
{
    const qsizetype row = listModel()->rowOf(entryID);
    if (row >= 0)
        m_sheets->confirmDelete(entryID, listModel()->entryAt(static_cast<int>(row)).speaker);
}

// The entry serves only to name the old speaker: from a row of "Speaker 1" with `newSpeaker`
// "Speaker 2", the question covers the whole of "Speaker 1".
void MeetingDetailView::requestReassignAll(const QUuid& entryID, const QString& newSpeaker)
{
    const qsizetype row = listModel()->rowOf(entryID);
    if (row >= 0)
        m_sheets->confirmReassignAll(listModel()->entryAt(static_cast<int>(row)).speaker, newSpeaker);
}

TranscriptDocumentEditDialog* MeetingDetailView::openDocumentEditor()
{
    return m_sheets->openDocumentEditor();
}

EditSegmentSheet* MeetingDetailView::openEditSheet(const TranscriptEntry& entry)
{
    return m_sheets->openEditSheet(entry);
}

EnrollSpeakerSheet* MeetingDetailView::openEnrollSheet(const TranscriptEntry& entry)
{
    return m_sheets->openEnrollSheet(entry);
}

void MeetingDetailView::hoverRow(int row)
{
    m_transcript->hoverRow(row);
}

// Gathered anew on each call, so a menu sees the latest voices and speakers. The second value is
// the entry's length: one from 12.0 to 15.5 gives 3.5. The last is worked out over the whole
// transcript, not this entry alone.
TranscriptMenuBuilder::Row MeetingDetailView::menuRow(const TranscriptEntry& entry) const
{
    return { entry.speaker, entry.end - entry.start, m_playerRow->isVisibleTo(this),
        m_services.model.enrolledVoices ? m_services.model.enrolledVoices() : QList<VoiceEmbedding> {},
        m_model->callSpeakers(), entry.stream,
        MeetingTranscriptModel::speakerSeconds(m_model->entries(), entry.speaker) };
}

// Renaming, reassigning all and deleting go through a prompt first; reassigning one segment,
// enhancing and splitting go straight to the model. For edit and enrol the sheet opens before the
// signal, so a listener finds it already there.
void MeetingDetailView::runCommand(const TranscriptEntry& entry, const TranscriptMenuBuilder::Command& command)
{
    using Kind = TranscriptMenuBuilder::Command::Kind;
    switch (command.kind) {
    case Kind::edit:
        openEditSheet(entry);
        emit editRequested(entry);
        break;
    case Kind::rename:
        requestRename(entry.id);
        break;
    case Kind::enroll:
        openEnrollSheet(entry);
        emit enrollRequested(entry);
        break;
    case Kind::reassign:
        m_model->reassignSegment(entry.id, command.name);
        break;
    case Kind::reassignAll:
        requestReassignAll(entry.id, command.name);
        break;
    case Kind::enhance:
        m_model->enhanceVoice(entry, command.name);
        break;
    case Kind::splitReassign:
        m_model->splitAndReassign(entry.id, command.location, command.length, command.name);
        break;
    case Kind::remove:
        requestDelete(entry.id);
        break;
    case Kind::copy:
    case Kind::selectAll:
        break; // the text view's own
    }
}

// A spontaneous show comes from the window system, for example when a minimised window is
// restored, and must not reload. A show from the program loads again each time, not just the
// first.
void MeetingDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    load();
    if (m_services.undoGroup)
        m_services.undoGroup->setActiveStack(m_model->undoStack());
}

// Several screens can share one undo group, so the one whose window becomes active takes over Undo
// and Redo. A hidden screen in that window leaves the group alone. The event is still passed on to
// QWidget.
bool MeetingDetailView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_services.undoGroup && isVisible())
        m_services.undoGroup->setActiveStack(m_model->undoStack());
    return QWidget::event(event);
}

void MeetingDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The column layout does not hold the overlays, so they are placed by hand after every resize.
    m_overlays->layOut();
}

// The transcript is loaded before the summary is refreshed, because the summary pane is also told
// whether there are entries. The refreshes at the end are called directly and so do not depend on
// a change signal.
void MeetingDetailView::load()
{
    m_model->loadTranscript();
    if (m_ingest) {
        m_ingest->loadState(m_meeting);
        // Said once as the meeting opens, also while the Summary tab cannot be chosen; the tab says it again.
        if (const auto problem = m_ingest->ingestedFileProblem())
            m_overlays->showToast(MeetingSummaryPane::ingestedProblemText(*problem));
    }
    refreshRecording();
    refreshSummary();
}

QString MeetingDetailView::recordingPath() const
{
    return m_meeting.recordingURL().toLocalFile();
}

// Runs on any change in the folder, so it returns early when nothing about the recording has
// changed. The "checked" property lets the first call through even if the visibility already
// matches. isVisibleTo() gives the row's own setting even while the screen is hidden, where
// isVisible() would be false.
void MeetingDetailView::refreshRecording()
{
    const bool exists = QFile::exists(recordingPath());
    if (m_playerRow->isVisibleTo(this) == exists && m_playerRow->property("checked").toBool())
        return;
    m_playerRow->setProperty("checked", true);
    m_playerRow->setVisible(exists && m_playerBar);
    // The rows ask hasRecording, whose answer has just changed, so they are laid out again.
    m_transcript->relayOutRows();
}

void MeetingDetailView::refreshContent()
{
    const ContentState state = contentState();
    m_transcript->showState(state, m_model->loadError());
    editAsDocumentButton()->setVisible(!m_model->entries().isEmpty());
    // The ingest control depends on whether there are entries, so it follows the content as well.
    refreshIngestControl();
    const bool listInView = state == ContentState::list;
    // Scrolls to the highlighted entry when the list comes into view, not on every correction:
    // going from empty to list scrolls, from list to list does not. The id is set only at
    // construction, so it still has a value when the timer fires, and a screen destroyed before
    // then cancels the call.
    if (listInView && !m_listWasInView && m_highlightEntryID) {
        QTimer::singleShot(
            m_services.clock.timerInterval(kHighlightScrollDelay), this, [this] { scrollTo(*m_highlightEntryID); });
    }
    m_listWasInView = listInView;
}

void MeetingDetailView::refreshFindRow()
{
    const bool shown = m_services.inDocSearch.isActive() && m_activeTab == Tab::transcript;
    m_findRow->setVisible(shown);
    if (shown && m_findField->text() != m_services.inDocSearch.query())
        m_findField->setText(m_services.inDocSearch.query());
}

void MeetingDetailView::refreshOverlay()
{
    m_overlays->showProcessing(m_model->isProcessing(), m_model->processingMessage());
}

void MeetingDetailView::refreshSummary()
{
    // m_ingest may be null here; the pane then works from the stored summary alone.
    m_summary->refresh(m_ingest, !m_model->entries().isEmpty());
}

void MeetingDetailView::refreshIngestControl()
{
    if (!m_tabBar)
        return;
    if (!m_ingest)
        m_tabBar->showNoIngest();
    else
        m_tabBar->showIngest(IngestControlState::of(*m_ingest, !m_model->entries().isEmpty()));
}

void MeetingDetailView::scrollTo(const QUuid& entryID)
{
    m_transcript->scrollTo(entryID);
}

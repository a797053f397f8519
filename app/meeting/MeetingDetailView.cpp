#include "meeting/MeetingDetailView.h"

#include <algorithm>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

#include "agent/MeetingIngestService.h"
#include "base/Clock.h"
#include "base/FileOps.h"
#include "meeting/EditSegmentSheet.h"
#include "meeting/EnrollSpeakerSheet.h"
#include "meeting/IngestControlState.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/MeetingSpeakerColors.h"
#include "meeting/SummaryEmptyState.h"
#include "meeting/TranscriptDocumentEditDialog.h"
#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowDelegate.h"
#include "meeting/TranscriptRowStyle.h"
#include "meetingaudio/AudioFilePlayer.h"
#include "meetingaudio/MeetingPlayer.h"
#include "meetings/MeetingStore.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"
#include "search/InDocumentSearchBar.h"
#include "transcript/TranscriptEntry.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

/// The widest the ingest control's one-line status (the summary's progress, a failure) grows before it is cut.
constexpr int kIngestLineWidth = 320;

QFrame* faintDivider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.15F);
    palette.setColor(QPalette::WindowText, colour);
    line->setPalette(palette);
    return line;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// An "ingested.json" that was not read, as the screen says it.
QString ingestedProblemText(const QString& reason)
{
    return QStringLiteral("%1, so it is disregarded.").arg(reason);
}

QColor withAlpha(QColor colour, float alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

/// The empty and error states: a symbol, a title and a detail line, centred.
QWidget* stateView(
    const QString& symbol, const QColor& symbolColour, const QString& title, QLabel* detail, QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(12);
    layout->addStretch();
    auto* icon = new SymbolIcon(symbol, symbolColour, 48, view);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* heading = plainLabel(title, view);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    QPalette secondary = heading->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.6F));
    heading->setPalette(secondary);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    detail->setParent(view);
    detail->setTextFormat(Qt::PlainText);
    QPalette tertiary = detail->palette();
    tertiary.setColor(QPalette::WindowText, withAlpha(tertiary.color(QPalette::WindowText), 0.45F));
    detail->setPalette(tertiary);
    layout->addWidget(detail, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

} // namespace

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
    if (m_services.makeAudioPlayer)
        m_player = std::make_unique<MeetingPlayer>(m_services.makeAudioPlayer(), m_services.clock);
    m_prompter = m_services.makePrompter ? m_services.makePrompter(this) : MeetingDetailPrompter::dialogs(this);
    if (m_services.undoGroup)
        m_services.undoGroup->addStack(m_model->undoStack());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);
    column->addWidget(faintDivider(this));
    buildTabs(column);
    column->addWidget(faintDivider(this));

    m_playerRow = new QWidget(this);
    auto* playerColumn = new QVBoxLayout(m_playerRow);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    playerColumn->setSpacing(0);
    if (m_player) {
        m_playerBar = new MeetingPlayerBar(*m_player, recordingPath(), m_playerRow);
        playerColumn->addWidget(m_playerBar);
    }
    playerColumn->addWidget(faintDivider(m_playerRow));
    column->addWidget(m_playerRow);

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
    m_findField = findBar->field();
    findLayout->addWidget(findBar);
    column->addWidget(m_findRow);

    column->addWidget(buildContent(), 1);
    buildOverlays();

    InDocumentSearch& search = m_services.inDocSearch;
    connect(&search, &InDocumentSearch::isActiveChanged, this, [this] {
        refreshFindRow();
        m_list->viewport()->update();
    });
    connect(&search, &InDocumentSearch::queryChanged, this, [this] {
        if (m_findField->text() != m_services.inDocSearch.query())
            m_findField->setText(m_services.inDocSearch.query());
    });
    connect(&search, &InDocumentSearch::matchingEntryIDsChanged, this, [this] {
        m_list->viewport()->update();
        if (!m_services.inDocSearch.matchingEntryIDs().isEmpty())
            scrollTo(m_services.inDocSearch.matchingEntryIDs().constFirst());
    });
    connect(&search, &InDocumentSearch::currentMatchIndexChanged, this, [this] {
        m_list->viewport()->update();
        if (const std::optional<QUuid> current = m_services.inDocSearch.currentMatchID())
            scrollTo(*current);
    });

    connect(m_model, &MeetingTranscriptModel::entriesChanged, this, [this] {
        m_speakerColors->update(m_model->entries());
        m_listModel->setEntries(m_model->entries());
        refreshContent();
    });
    connect(m_model, &MeetingTranscriptModel::loadErrorChanged, this, &MeetingDetailView::refreshContent);
    connect(m_model, &MeetingTranscriptModel::isProcessingChanged, this, &MeetingDetailView::refreshOverlay);
    connect(m_model, &MeetingTranscriptModel::processingMessageChanged, this, &MeetingDetailView::refreshOverlay);
    connect(m_model, &MeetingTranscriptModel::toast, this, &MeetingDetailView::showToast);
    connect(m_model, &MeetingTranscriptModel::error, this,
        [this](const QString& message) { m_prompter->showError(message); });
    connect(&m_services.refinement, &RefinementProgress::stateChanged, this, [this] {
        if (m_services.refinement.state().kind() == RefinementProgress::State::Kind::Complete)
            load();
    });
    if (m_player) {
        for (auto signal : { &MeetingPlayer::isPlayingChanged, &MeetingPlayer::currentTimeChanged })
            connect(m_player.get(), signal, m_list->viewport(), qOverload<>(&QWidget::update));
    }

    if (m_services.makeIngestService) {
        m_ingest = m_services.makeIngestService(m_meeting, this);
        connect(m_ingest, &MeetingIngestService::stateChanged, this, [this] {
            if (m_ingest->state() == MeetingIngestService::IngestState::Complete)
                setActiveTab(Tab::summary);
        });
        connect(m_ingest, &MeetingIngestService::hasSummaryChanged, this, [this] {
            // A new summary replaces the editor of the old one, which saves what it held as it goes.
            delete m_summaryEditor;
            refreshSummary();
        });
        for (auto signal : { &MeetingIngestService::stateChanged, &MeetingIngestService::statusMessageChanged,
                 &MeetingIngestService::errorMessageChanged, &MeetingIngestService::hasSummaryChanged,
                 &MeetingIngestService::isIngestedChanged })
            connect(m_ingest, signal, this, &MeetingDetailView::refreshIngestControl);
        // The empty summary offers a run only for a meeting not yet ingested.
        connect(m_ingest, &MeetingIngestService::isIngestedChanged, this, &MeetingDetailView::refreshSummary);
    }

    m_folderWatcher = new QFileSystemWatcher(this);
    m_folderWatcher->addPath(m_meeting.folderPath());
    connect(m_folderWatcher, &QFileSystemWatcher::directoryChanged, this, &MeetingDetailView::refreshRecording);

    refreshRecording();
    refreshFindRow();
    refreshContent();
    refreshOverlay();
    refreshSummary();
    refreshIngestControl();
}

MeetingDetailView::~MeetingDetailView()
{
    if (m_player)
        m_player->stop();
    if (m_services.inDocSearch.isActive())
        m_services.inDocSearch.dismiss();
    if (m_services.undoGroup)
        m_services.undoGroup->removeStack(m_model->undoStack());
}

void MeetingDetailView::buildHeader(QVBoxLayout* column)
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(2);
    m_title = plainLabel(m_meeting.displayName, header);
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    // A long name wraps rather than pushing the buttons out of the window.
    m_title->setWordWrap(true);
    // The day of the meeting; its time of day and zone are not what the header is for.
    m_date = plainLabel(QLocale().toString(m_meeting.date.toLocalTime().date(), QLocale::LongFormat), header);
    QPalette secondary = m_date->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.6F));
    m_date->setPalette(secondary);
    titleBlock->addWidget(m_title);
    titleBlock->addWidget(m_date);
    layout->addLayout(titleBlock, 1);
    m_editAsDocument = new QPushButton(QStringLiteral("Edit as Document"), header);
    m_editAsDocument->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("doc.text"), palette().color(QPalette::ButtonText), 14)));
    m_editAsDocument->setToolTip(QStringLiteral("Edit the entire transcript as a single document"));
    connect(m_editAsDocument, &QPushButton::clicked, this, [this] { openDocumentEditor(); });
    auto* reveal = new QPushButton(QStringLiteral("Show in File Manager"), header);
    reveal->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("folder"), palette().color(QPalette::ButtonText), 14)));
    connect(reveal, &QPushButton::clicked, this, [this] { revealFolder(); });
    layout->addWidget(m_editAsDocument);
    layout->addWidget(reveal);
    column->addWidget(header);
}

void MeetingDetailView::buildTabs(QVBoxLayout* column)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    // The selected tab: semibold in the text colour on the accent at 12 %; the other regular and secondary.
    const auto rgba = [](const QColor& c, int percent) {
        return QStringLiteral("rgba(%1, %2, %3, %4%)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(percent);
    };
    const QColor text = palette().color(QPalette::WindowText);
    const QString tabStyle = QStringLiteral(
        "QPushButton { border: none; border-radius: 6px; padding: 6px 12px; background: transparent; color: %1; }"
        "QPushButton:checked { background: %2; color: %3; }")
                                 .arg(rgba(text, 60), rgba(palette().color(QPalette::Highlight), 12), rgba(text, 100));
    const auto tabButton = [row, tabStyle](const QString& title) {
        auto* button = new QPushButton(title, row);
        button->setCheckable(true);
        button->setFlat(true);
        button->setAutoExclusive(true);
        button->setStyleSheet(tabStyle);
        connect(button, &QPushButton::toggled, button, [button](bool checked) {
            QFont font = button->font();
            font.setWeight(checked ? QFont::DemiBold : QFont::Normal);
            button->setFont(font);
        });
        return button;
    };
    m_transcriptTab = tabButton(QStringLiteral("Transcript"));
    m_summaryTab = tabButton(QStringLiteral("Summary"));
    m_transcriptTab->setChecked(true);
    layout->addWidget(m_transcriptTab);
    layout->addWidget(m_summaryTab);
    m_summaryTab->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("doc.richtext"), palette().color(QPalette::ButtonText), 12)));
    m_summaryTab->setGraphicsEffect(new QGraphicsOpacityEffect(m_summaryTab));
    layout->addStretch();

    // The ingest control: one status line and at most one button, each shown as the run's state asks.
    m_ingestControl = new QWidget(row);
    auto* control = new QHBoxLayout(m_ingestControl);
    control->setContentsMargins(0, 0, 0, 0);
    control->setSpacing(6);
    m_ingestBusy = new BusyIndicator(m_ingestControl);
    m_ingestBusy->setFixedSize(BusyIndicator::kSmallSize, BusyIndicator::kSmallSize);
    m_ingestIcon = new SymbolIcon(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), 12, m_ingestControl);
    m_ingestLabel = plainLabel(QString(), m_ingestControl);
    QFont caption = m_ingestLabel->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_ingestLabel->setFont(caption);
    m_ingestButton = new QPushButton(m_ingestControl);
    m_ingestButton->setFont(caption);
    control->addWidget(m_ingestBusy);
    control->addWidget(m_ingestIcon);
    control->addWidget(m_ingestLabel);
    control->addWidget(m_ingestButton);
    // As wide as what it shows: the row's stretch keeps the rest, so the button stays at its own width and the
    // status sits next to it.
    m_ingestControl->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    connect(m_ingestButton, &QPushButton::clicked, this, [this] {
        if (m_ingest)
            m_ingest->ingestAndSummarize(m_meeting, m_model->entries());
    });
    layout->addWidget(m_ingestControl);
    connect(m_transcriptTab, &QPushButton::clicked, this, [this] { setActiveTab(Tab::transcript); });
    connect(m_summaryTab, &QPushButton::clicked, this, [this] { setActiveTab(Tab::summary); });
    column->addWidget(row);
}

QWidget* MeetingDetailView::buildContent()
{
    auto* area = new QWidget(this);
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    m_content = new QStackedWidget(area);

    m_errorDetail = new QLabel;
    m_content->addWidget(stateView(QStringLiteral("exclamationmark.triangle"), QColor(255, 204, 0),
        QStringLiteral("Failed to Load Transcript"), m_errorDetail, m_content));
    m_content->addWidget(stateView(QStringLiteral("text.bubble"), withAlpha(palette().color(QPalette::Text), 0.25F),
        QStringLiteral("No Transcript"), new QLabel(QStringLiteral("This meeting does not have a transcript file.")),
        m_content));

    m_listModel = new TranscriptListModel(this);
    m_delegate = new TranscriptRowDelegate(
        TranscriptRowDelegate::Source {
            .speakerColor = [this](const QString& speaker,
                                const QColor& backdrop) { return m_speakerColors->color(speaker, backdrop); },
            .rowBackground = [this](const QUuid& id) { return rowBackground(id); },
            .hasRecording = [this] { return m_playerRow->isVisibleTo(this); },
            .isPlaying = [this] { return m_player && m_player->isPlaying(); },
            .currentTime = [this] { return m_player ? m_player->currentTime() : 0.0; },
            .makeEditor = [this](QWidget* parent, int row) -> QWidget* { return makeRowEditor(parent, row); },
            .hasEditor = [this](const QUuid& id) { return m_rowEditor && m_rowEditor->entry().id == id; },
        },
        this);
    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("transcriptList"));
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setContentsMargins(0, 8, 0, 8);
    m_content->addWidget(m_list);
    connect(m_list, &QListView::entered, this, [this](const QModelIndex& index) { hoverRow(index.row()); });
    connect(m_listModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (m_hoveredIndex.isValid())
            m_list->closePersistentEditor(m_hoveredIndex);
        m_hoveredIndex = QPersistentModelIndex();
        m_rowEditor = nullptr;
    });
    grid->addWidget(m_content, 0, 0);

    m_summaryLayer = new QWidget(area);
    m_summaryLayer->setObjectName(QStringLiteral("summaryLayer"));
    m_summaryLayer->setAutoFillBackground(true);
    m_summaryLayer->setBackgroundRole(QPalette::Window);
    auto* summaryLayout = new QVBoxLayout(m_summaryLayer);
    // Why a meeting file was not read, above whatever the summary shows; file text, so plain.
    m_summaryProblem = plainLabel(QString(), m_summaryLayer);
    m_summaryProblem->setObjectName(QStringLiteral("summaryProblem"));
    m_summaryProblem->setWordWrap(true);
    QPalette problemPalette = m_summaryProblem->palette();
    problemPalette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_summaryProblem->setPalette(problemPalette);
    m_summaryProblem->hide();
    summaryLayout->addWidget(m_summaryProblem);
    m_summaryText = new QPlainTextEdit(m_summaryLayer);
    m_summaryText->setReadOnly(true);
    m_summaryText->setFrameShape(QFrame::NoFrame);
    summaryLayout->addWidget(m_summaryText);
    m_summaryEmpty = new SummaryEmptyState(m_summaryLayer);
    connect(m_summaryEmpty, &SummaryEmptyState::sendRequested, this, [this] {
        if (m_ingest)
            m_ingest->ingestAndSummarize(m_meeting, m_model->entries());
    });
    summaryLayout->addWidget(m_summaryEmpty, 1);
    grid->addWidget(m_summaryLayer, 0, 0);
    m_summaryLayer->hide();
    return area;
}

void MeetingDetailView::buildOverlays()
{
    m_overlay = new QWidget(this);
    m_overlay->setObjectName(QStringLiteral("processingOverlay"));
    m_overlay->setAttribute(Qt::WA_StyledBackground);
    m_overlay->setStyleSheet(QStringLiteral("#processingOverlay { background: rgba(0, 0, 0, 40%); }"));
    auto* overlayLayout = new QVBoxLayout(m_overlay);
    auto* card = new QFrame(m_overlay);
    card->setObjectName(QStringLiteral("processingCard"));
    card->setStyleSheet(QStringLiteral("#processingCard { background: rgba(60, 60, 60, 85%); border-radius: 12px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(24, 24, 24, 24);
    cardLayout->setSpacing(12);
    auto* busy = new BusyIndicator(card);
    busy->setFixedSize(qRound(BusyIndicator::kSmallSize * 1.2), qRound(BusyIndicator::kSmallSize * 1.2));
    QPalette white = busy->palette();
    white.setColor(QPalette::Text, Qt::white);
    white.setColor(QPalette::WindowText, Qt::white);
    busy->setPalette(white);
    cardLayout->addWidget(busy, 0, Qt::AlignHCenter);
    m_overlayText = plainLabel(QString(), card);
    m_overlayText->setPalette(white);
    cardLayout->addWidget(m_overlayText, 0, Qt::AlignHCenter);
    overlayLayout->addWidget(card, 0, Qt::AlignCenter);
    m_overlay->hide();

    m_toast = plainLabel(QString(), this);
    m_toast->setObjectName(QStringLiteral("toast"));
    m_toast->setAttribute(Qt::WA_StyledBackground);
    m_toast->setStyleSheet(QStringLiteral(
        "#toast { background: rgba(52, 199, 89, 85%); color: white; padding: 8px 16px; border-radius: 15px; }"));
    m_toast->hide();
    m_toastTimer = new QTimer(this);
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer, &QTimer::timeout, this, [this] {
        m_toast->hide();
        emit toastHidden();
    });
}

void MeetingDetailView::setActiveTab(Tab tab)
{
    m_activeTab = tab;
    (tab == Tab::transcript ? m_transcriptTab : m_summaryTab)->setChecked(true);
    m_summaryLayer->setVisible(tab == Tab::summary);
    refreshSummary();
    refreshFindRow();
}

QPushButton* MeetingDetailView::tabButton(Tab tab) const
{
    return tab == Tab::transcript ? m_transcriptTab : m_summaryTab;
}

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

QColor MeetingDetailView::speakerColor(const QString& speaker) const
{
    return m_speakerColors->color(speaker, m_list->palette().color(QPalette::Window));
}

void MeetingDetailView::requestRename(const QUuid& entryID)
{
    const qsizetype row = m_listModel->rowOf(entryID);
    if (row < 0)
        return;
    const QString oldSpeaker = m_listModel->entryAt(static_cast<int>(row)).speaker;
    m_prompter->askRename(oldSpeaker,
        [screen = QPointer(this), entryID, oldSpeaker](const QString& typed, MeetingDetailPrompter::RenameScope scope) {
            const QString name = typed.trimmed();
            if (!screen || name.isEmpty())
                return;
            if (scope == MeetingDetailPrompter::RenameScope::allSegments)
                screen->m_model->renameAllSpeakers(oldSpeaker, name);
            else
                screen->m_model->renameSpeaker(entryID, name);
        });
}

void MeetingDetailView::requestDelete(const QUuid& entryID)
{
    const qsizetype row = m_listModel->rowOf(entryID);
    if (row < 0)
        return;
    m_prompter->confirm(QStringLiteral("Delete Segment?"),
        MeetingDetailPrompter::deleteMessage(m_listModel->entryAt(static_cast<int>(row)).speaker),
        QStringLiteral("Delete"), [screen = QPointer(this), entryID] {
            if (screen)
                screen->m_model->deleteSegment(entryID);
        });
}

void MeetingDetailView::requestReassignAll(const QUuid& entryID, const QString& newSpeaker)
{
    const qsizetype row = m_listModel->rowOf(entryID);
    if (row < 0)
        return;
    const QString from = m_listModel->entryAt(static_cast<int>(row)).speaker;
    m_prompter->confirm(QStringLiteral("Reassign All Segments?"),
        MeetingDetailPrompter::reassignAllMessage(from, newSpeaker), QStringLiteral("Reassign All"),
        [screen = QPointer(this), from, newSpeaker] {
            if (screen)
                screen->m_model->reassignAllSegments(from, newSpeaker);
        });
}

QWidget* MeetingDetailView::makeRowEditor(QWidget* parent, int row)
{
    auto* editor = new TranscriptRowEditor(m_listModel->entryAt(row), m_playerRow->isVisibleTo(this),
        TranscriptRowEditor::Hooks {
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
        parent);
    m_rowEditor = editor;
    return editor;
}

TranscriptDocumentEditDialog* MeetingDetailView::openDocumentEditor()
{
    auto* sheet = new TranscriptDocumentEditDialog(
        m_model->entries(),
        [screen = QPointer(this), waited = false](
            const QList<TranscriptEntry>& entries, const QList<TranscriptEntry>& madeFrom) mutable {
            if (!screen)
                return SheetSave::saved;
            return screen->saveFromSheet(waited, [&] {
                // The document holds every entry it was made from: saved over another transcript, it would put
                // back what the refinement changed, and drop what it added.
                if (screen->m_model->entries() != madeFrom)
                    return SheetSave::transcriptReplaced;
                screen->m_model->applyDocumentEdit(entries);
                return SheetSave::saved;
            });
        },
        *m_prompter, this);
    retryWhenFree(sheet);
    connect(sheet, &TranscriptDocumentEditDialog::currentTranscriptWanted, this,
        [this, sheet] { sheet->startOver(m_model->entries()); });
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

EditSegmentSheet* MeetingDetailView::openEditSheet(const TranscriptEntry& entry)
{
    auto* sheet = new EditSegmentSheet(
        entry,
        [screen = QPointer(this), id = entry.id, waited = false](const QString& text) mutable {
            if (!screen)
                return SheetSave::saved;
            return screen->saveFromSheet(waited, [&] {
                const QList<TranscriptEntry>& entries = screen->m_model->entries();
                if (std::none_of(entries.begin(), entries.end(), [&](const TranscriptEntry& e) { return e.id == id; }))
                    return SheetSave::entryGone;
                screen->m_model->updateSegmentText(id, text);
                return SheetSave::saved;
            });
        },
        this);
    retryWhenFree(sheet);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

SheetSave MeetingDetailView::saveFromSheet(bool& waited, const std::function<SheetSave()>& save)
{
    if (m_services.store.isBusy(m_meeting.folderURL)) {
        waited = true;
        return SheetSave::waitForMeeting;
    }
    // The work the sheet waited for may have rewritten the transcript: the save applies to the file as it is now,
    // and its undo step goes back to that.
    if (waited)
        m_model->loadTranscript();
    return save();
}

template <typename Sheet> void MeetingDetailView::retryWhenFree(Sheet* sheet)
{
    // Any meeting's mark counts: the sheet asks again, and keeps waiting while this one is still busy.
    connect(&m_services.store, &MeetingStore::busyChanged, sheet, &Sheet::retrySave);
}

EnrollSpeakerSheet* MeetingDetailView::openEnrollSheet(const TranscriptEntry& entry)
{
    auto* sheet = new EnrollSpeakerSheet(
        entry, m_services.model.enrolledVoices ? m_services.model.enrolledVoices() : QList<VoiceEmbedding> {},
        [screen = QPointer(this), entry](const QString& name, std::optional<qint64> colorIndex) {
            if (screen)
                screen->m_model->enrollSpeaker(entry, name, colorIndex);
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

void MeetingDetailView::revealFolder()
{
    // The file manager's own call shows the folder selected; without one, the folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    call << QStringList { m_meeting.folderURL.toString() } << QString();
    const QString folder = m_meeting.folderPath();
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, folder] {
        if (watcher->isError())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        watcher->deleteLater();
    });
}

void MeetingDetailView::hoverRow(int row)
{
    const QModelIndex index = m_listModel->index(row);
    if (index == m_hoveredIndex)
        return;
    if (m_hoveredIndex.isValid())
        m_list->closePersistentEditor(m_hoveredIndex);
    m_rowEditor = nullptr;
    m_hoveredIndex = index;
    if (index.isValid())
        m_list->openPersistentEditor(index);
    m_list->viewport()->update();
}

TranscriptMenuBuilder::Row MeetingDetailView::menuRow(const TranscriptEntry& entry) const
{
    return { entry.speaker, entry.end - entry.start, m_playerRow->isVisibleTo(this),
        m_services.model.enrolledVoices ? m_services.model.enrolledVoices() : QList<VoiceEmbedding> {},
        m_model->callSpeakers(), entry.stream,
        MeetingTranscriptModel::speakerSeconds(m_model->entries(), entry.speaker) };
}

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

void MeetingDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    load();
    if (m_services.undoGroup)
        m_services.undoGroup->setActiveStack(m_model->undoStack());
}

bool MeetingDetailView::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_services.undoGroup && isVisible())
        m_services.undoGroup->setActiveStack(m_model->undoStack());
    return QWidget::event(event);
}

void MeetingDetailView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOutOverlays();
}

void MeetingDetailView::load()
{
    m_model->loadTranscript();
    if (m_ingest) {
        m_ingest->loadState(m_meeting);
        // Said once as the meeting opens, also while the Summary tab cannot be chosen; the tab says it again.
        if (const auto problem = m_ingest->ingestedFileProblem())
            showToast(ingestedProblemText(*problem));
    }
    refreshRecording();
    refreshSummary();
}

QString MeetingDetailView::recordingPath() const
{
    return m_meeting.recordingURL().toLocalFile();
}

void MeetingDetailView::refreshRecording()
{
    const bool exists = QFile::exists(recordingPath());
    if (m_playerRow->isVisibleTo(this) == exists && m_playerRow->property("checked").toBool())
        return;
    m_playerRow->setProperty("checked", true);
    m_playerRow->setVisible(exists && m_playerBar);
    m_delegate->clearCache();
    m_list->doItemsLayout();
}

void MeetingDetailView::refreshContent()
{
    const ContentState state = contentState();
    m_errorDetail->setText(m_model->loadError());
    m_content->setCurrentIndex(static_cast<int>(state));
    m_editAsDocument->setVisible(!m_model->entries().isEmpty());
    refreshIngestControl();
    const bool listInView = state == ContentState::list;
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
    m_overlayText->setText(m_model->processingMessage());
    m_overlay->setVisible(m_model->isProcessing());
    layOutOverlays();
}

void MeetingDetailView::refreshSummary()
{
    const auto read = MeetingIngestService::readSummaryMarkdown(m_meeting);
    const std::optional<QString> markdown = read ? std::optional(*read) : std::nullopt;
    QStringList problems;
    if (!read && read.error().kind == MeetingIngestService::SummaryReadError::Kind::Refused)
        problems.append(QStringLiteral("%1, so the summary is not shown.").arg(read.error().message));
    if (const auto ingested = m_ingest ? m_ingest->ingestedFileProblem() : std::nullopt)
        problems.append(ingestedProblemText(*ingested));
    m_summaryProblem->setText(problems.join(u'\n'));
    m_summaryProblem->setVisible(!problems.isEmpty());
    // A summary the meeting has but that does not read goes to the summary view too, which says it failed to load
    // and offers a new run; "No summary yet" is only for a meeting without one.
    const bool stored = markdown.has_value()
        || (m_ingest ? m_ingest->hasSummary()
                     : FileOps::entryExists(
                         QDir(m_meeting.folderPath()).filePath(QLatin1StringView(MeetingIngestService::kSummaryFile))));
    const bool inView = stored && m_services.makeSummaryView;
    if (inView && !m_summaryEditor) {
        m_summaryEditor = m_services.makeSummaryView(
            m_meeting,
            [screen = QPointer(this)] {
                if (screen && screen->m_ingest)
                    screen->m_ingest->ingestAndSummarize(screen->m_meeting, screen->m_model->entries());
            },
            m_summaryLayer);
        m_summaryLayer->layout()->addWidget(m_summaryEditor);
    }
    m_summaryText->setPlainText(inView ? QString() : markdown.value_or(QString()));
    m_summaryText->setVisible(markdown.has_value() && !inView);
    if (m_summaryEditor)
        m_summaryEditor->setVisible(inView);
    if (stored)
        m_summaryEmpty->showProblem(QStringLiteral("Could not read summary.json"));
    else
        m_summaryEmpty->showNoSummary(m_ingest && !m_ingest->isIngested() && !m_model->entries().isEmpty());
    m_summaryEmpty->setVisible(!markdown.has_value() && !inView);
}

void MeetingDetailView::refreshIngestControl()
{
    if (!m_ingestControl)
        return;
    if (!m_ingest) {
        // Without a service nothing is known of a run: no control, and the tab shows what is stored.
        m_ingestControl->hide();
        m_summaryTab->setEnabled(true);
        static_cast<QGraphicsOpacityEffect*>(m_summaryTab->graphicsEffect())->setOpacity(1.0);
        return;
    }
    using Kind = IngestControlState::Kind;
    const IngestControlState shown = IngestControlState::of(*m_ingest, !m_model->entries().isEmpty());
    m_summaryTab->setEnabled(shown.summaryTabEnabled);
    static_cast<QGraphicsOpacityEffect*>(m_summaryTab->graphicsEffect())->setOpacity(shown.summaryTabOpacity);

    m_ingestControl->setVisible(shown.kind != Kind::none);
    m_ingestBusy->setVisible(shown.kind == Kind::progress);
    const bool failed = shown.kind == Kind::failed;
    const bool green
        = shown.kind == Kind::ingested || shown.kind == Kind::ingestedRetry || shown.kind == Kind::complete;
    const QColor red(255, 59, 48);
    const QColor greenColour(52, 199, 89);
    m_ingestIcon->setVisible(green || failed);
    if (green || failed)
        m_ingestIcon->setSymbol(
            failed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
            failed ? red : greenColour);
    QPalette labelPalette = palette();
    const QColor text = palette().color(QPalette::WindowText);
    labelPalette.setColor(QPalette::WindowText, failed ? red : green ? greenColour : withAlpha(text, 0.6F));
    m_ingestLabel->setPalette(labelPalette);
    m_ingestLabel->setVisible(!shown.text.isEmpty());
    // One line, cut at the end at a fixed width, so that a long error never pushes the tabs aside.
    m_ingestLabel->setText(shown.oneLine
            ? m_ingestLabel->fontMetrics().elidedText(
                QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, kIngestLineWidth)
            : shown.text);
    m_ingestButton->setVisible(!shown.buttonTitle.isEmpty());
    m_ingestButton->setText(shown.buttonTitle);
    if (shown.kind == Kind::send) {
        m_ingestButton->setIcon(
            QIcon(SymbolIcon::pixmap(QStringLiteral("brain"), palette().color(QPalette::ButtonText), 12)));
        m_ingestButton->setToolTip(
            QStringLiteral("Ingest this meeting's transcript for knowledge extraction and generate a summary"));
    } else {
        m_ingestButton->setIcon(QIcon());
        m_ingestButton->setToolTip(QString());
    }
}

void MeetingDetailView::showToast(const QString& text)
{
    m_toast->setText(text);
    // Only the toast's coming into view starts the delay; a new text while it shows keeps it.
    if (!m_toast->isVisibleTo(this)) {
        m_toast->show();
        m_toastTimer->start(m_services.clock.timerInterval(kToastTime));
    }
    layOutOverlays();
}

void MeetingDetailView::scrollTo(const QUuid& entryID)
{
    const int row = m_listModel->rowOf(entryID);
    if (row < 0)
        return;
    m_list->scrollTo(m_listModel->index(row), QAbstractItemView::PositionAtCenter);
}

void MeetingDetailView::layOutOverlays()
{
    m_overlay->setGeometry(rect());
    m_overlay->raise();
    m_toast->adjustSize();
    const QSize size = m_toast->sizeHint();
    m_toast->setGeometry((width() - size.width()) / 2, height() - 16 - size.height(), size.width(), size.height());
    m_toast->raise();
}

/*
 * Stacks three pages, two of them fixed messages and the third a list whose rows a delegate draws
 * from the callbacks in the Source. At most one row, the hovered one, has a real editor widget:
 * the list's entered signal leads to hoverRow, which closes the old editor and opens the next, and
 * the delegate gets the new widget through makeRowEditor. The hovered index and the editor pointer
 * change together, and both are dropped before the list model resets.
 */
#include "meeting/MeetingTranscriptPane.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include "meeting/MeetingDetailStyle.h"
#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowDelegate.h"
#include "transcript/TranscriptEntry.h"
#include "widgets/SymbolIcon.h"

using MeetingDetailStyle::plainLabel;
using MeetingDetailStyle::withAlpha;

namespace
{

/// The empty and error states: a symbol, a title and a detail line, centred.
QWidget* stateView(
    const QString& symbol, const QColor& symbolColour, const QString& title, QLabel* detail, QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(12);
    // This stretch and the one after the detail line share the spare height equally, which keeps
    // the block in the vertical middle.
    layout->addStretch();
    auto* icon = new SymbolIcon(symbol, symbolColour, 48, view);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* heading = plainLabel(title, view);
    QFont font = heading->font();
    // Scales with the label's own font, so a 13 point font gives a 20.8 point title.
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    QPalette secondary = heading->palette();
    secondary.setColor(QPalette::WindowText, withAlpha(secondary.color(QPalette::WindowText), 0.6F));
    heading->setPalette(secondary);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    // The caller makes the label without a parent; from here the page owns it and deletes it.
    detail->setParent(view);
    // Load errors may contain angle brackets or ampersands; as plain text they show literally
    // instead of being taken for markup.
    detail->setTextFormat(Qt::PlainText);
    QPalette tertiary = detail->palette();
    tertiary.setColor(QPalette::WindowText, withAlpha(tertiary.color(QPalette::WindowText), 0.45F));
    detail->setPalette(tertiary);
    layout->addWidget(detail, 0, Qt::AlignHCenter);
    layout->addStretch();
    return view;
}

} // namespace

MeetingTranscriptPane::MeetingTranscriptPane(Source source, QWidget* parent)
    : QStackedWidget(parent)
    , m_source(std::move(source))
{
    // Kept as a member because showState changes its text later. The pages must be added in the
    // order of State, since showState uses the enum value as the page index: error 0, empty 1,
    // list 2.
    m_errorDetail = new QLabel;
    addWidget(stateView(QStringLiteral("exclamationmark.triangle"), QColor(255, 204, 0),
        QStringLiteral("Failed to Load Transcript"), m_errorDetail, this));
    addWidget(stateView(QStringLiteral("text.bubble"), withAlpha(palette().color(QPalette::Text), 0.25F),
        QStringLiteral("No Transcript"), new QLabel(QStringLiteral("This meeting does not have a transcript file.")),
        this));
    buildList();
    addWidget(m_list);
}

void MeetingTranscriptPane::buildList()
{
    m_listModel = new TranscriptListModel(this);
    // The delegate gets copies of the callbacks, so replacing one in m_source later would not
    // reach it. hasEditor compares entry ids and answers false while no row has an editor.
    m_delegate = new TranscriptRowDelegate(
        TranscriptRowDelegate::Source {
            .speakerColor = m_source.speakerColor,
            .rowBackground = m_source.rowBackground,
            .hasRecording = m_source.hasRecording,
            .isPlaying = m_source.isPlaying,
            .currentTime = m_source.currentTime,
            .makeEditor = [this](QWidget* parent, int row) -> QWidget* { return makeRowEditor(parent, row); },
            .hasEditor = [this](const QUuid& id) { return m_rowEditor && m_rowEditor->entry().id == id; },
        },
        this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("transcriptList"));
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    // Without tracking, Qt emits entered only while a mouse button is held, and hovering would
    // open no editor.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setContentsMargins(0, 8, 0, 8);
    connect(m_list, &QListView::entered, this, [this](const QModelIndex& index) { hoverRow(index.row()); });
    // Done before the reset, while the persistent index still points at its row; afterwards it
    // would be invalid and the editor could not be closed through it.
    connect(m_listModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (m_hoveredIndex.isValid())
            m_list->closePersistentEditor(m_hoveredIndex);
        m_hoveredIndex = QPersistentModelIndex();
        m_rowEditor = nullptr;
    });
}

void MeetingTranscriptPane::showState(State state, const QString& loadError)
{
    m_errorDetail->setText(loadError);
    setCurrentIndex(static_cast<int>(state));
}

void MeetingTranscriptPane::setEntries(const QList<TranscriptEntry>& entries)
{
    m_listModel->setEntries(entries);
}

QWidget* MeetingTranscriptPane::makeRowEditor(QWidget* parent, int row)
{
    auto* editor
        = new TranscriptRowEditor(m_listModel->entryAt(row), m_source.hasRecording(), m_source.rowHooks, parent);
    m_rowEditor = editor;
    return editor;
}

void MeetingTranscriptPane::hoverRow(int row)
{
    const QModelIndex index = m_listModel->index(row);
    // Entering the same row again keeps its editor and whatever state it holds. Two invalid
    // indexes also compare equal, so a bad row with nothing hovered ends here.
    if (index == m_hoveredIndex)
        return;
    if (m_hoveredIndex.isValid())
        m_list->closePersistentEditor(m_hoveredIndex);
    // Cleared before the next open, which sets it again through makeRowEditor; clearing it
    // afterwards would lose the new editor. An invalid index opens nothing and leaves it null.
    m_rowEditor = nullptr;
    m_hoveredIndex = index;
    if (index.isValid())
        m_list->openPersistentEditor(index);
    m_list->viewport()->update();
}

void MeetingTranscriptPane::scrollTo(const QUuid& entryID)
{
    const int row = m_listModel->rowOf(entryID);
    if (row < 0)
        return;
    m_list->scrollTo(m_listModel->index(row), QAbstractItemView::PositionAtCenter);
}

void MeetingTranscriptPane::relayOutRows()
{
    // The cache goes first, so that the layout does not work from stale entries.
    m_delegate->clearCache();
    m_list->doItemsLayout();
}

void MeetingTranscriptPane::repaintRows()
{
    m_list->viewport()->update();
}

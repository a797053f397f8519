#pragma once

#include <functional>

#include <QColor>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStackedWidget>
#include <QUuid>

#include "meeting/TranscriptRowEditor.h"

struct TranscriptEntry;
class QLabel;
class QListView;
class TranscriptListModel;
class TranscriptRowDelegate;

// The Transcript tab's content, one page at a time: why the transcript did not load, that the meeting has none, or
// the list of its rows. The row under the pointer holds the live widgets (a TranscriptRowEditor); the others are
// drawn (TranscriptRowDelegate).
//
// Thread rule: GUI thread only. What the Source reads outlives the pane.
class MeetingTranscriptPane : public QStackedWidget
{
    Q_OBJECT

public:
    /// The pages, in their order.
    enum class State { error, empty, list };

    struct Source
    {
        std::function<QColor(const QString& speaker, const QColor& backdrop)> speakerColor;
        std::function<QColor(const QUuid& entryID)> rowBackground;
        /// The meeting's recording can be played (the rows then offer their play buttons).
        std::function<bool()> hasRecording;
        std::function<bool()> isPlaying;
        std::function<double()> currentTime;
        /// What the hovered row's live widgets act through.
        TranscriptRowEditor::Hooks rowHooks;
    };

    MeetingTranscriptPane(Source source, QWidget* parent);

    /// Shows the page of `state`; `loadError` is the error page's detail.
    void showState(State state, const QString& loadError);
    void setEntries(const QList<TranscriptEntry>& entries);
    /// Gives the live widgets to the row `row` (as the pointer entering it does).
    void hoverRow(int row);
    /// Brings `entryID`'s row to the middle of the list; nothing when it has none.
    void scrollTo(const QUuid& entryID);
    /// Lays every row out again (after the play buttons came or went).
    void relayOutRows();
    void repaintRows();

    QListView* list() const { return m_list; }
    TranscriptListModel* listModel() const { return m_listModel; }
    /// The live widgets of the hovered row; none when no row is hovered.
    TranscriptRowEditor* rowEditor() const { return m_rowEditor; }

private:
    void buildList();
    QWidget* makeRowEditor(QWidget* parent, int row);

    Source m_source;
    QLabel* m_errorDetail = nullptr;
    QListView* m_list = nullptr;
    TranscriptListModel* m_listModel = nullptr;
    TranscriptRowDelegate* m_delegate = nullptr;
    QPointer<TranscriptRowEditor> m_rowEditor;
    QPersistentModelIndex m_hoveredIndex;
};

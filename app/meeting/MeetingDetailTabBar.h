#pragma once

#include <QWidget>

struct IngestControlState;
class BusyIndicator;
class QLabel;
class QPushButton;
class SymbolIcon;

enum class MeetingDetailTab { transcript, summary };

// The row under a meeting's header: the "Transcript" and "Summary" tabs (the selected one semibold on a wash of the
// accent) and, at the far end, the ingest control: one status line and at most one button, each shown as the
// run's state asks (IngestControlState).
//
// Thread rule: GUI thread only.
class MeetingDetailTabBar : public QWidget
{
    Q_OBJECT

public:
    explicit MeetingDetailTabBar(QWidget* parent);

    QPushButton* tabButton(MeetingDetailTab tab) const;
    /// Marks `tab` as the selected one.
    void select(MeetingDetailTab tab);
    /// Without a service nothing is known of a run: no control, and the Summary tab can be chosen.
    void showNoIngest();
    void showIngest(const IngestControlState& shown);

    QWidget* ingestControl() const { return m_ingestControl; }
    QLabel* ingestLabel() const { return m_ingestLabel; }
    QPushButton* ingestButton() const { return m_ingestButton; }

signals:
    void tabClicked(MeetingDetailTab tab);
    /// The ingest control's button (each of its titles starts a run).
    void ingestClicked();

private:
    void buildTabs();
    void buildIngestControl();
    void showSummaryTab(bool enabled, double opacity);

    QPushButton* m_transcriptTab = nullptr;
    QPushButton* m_summaryTab = nullptr;
    QWidget* m_ingestControl = nullptr;
    SymbolIcon* m_ingestIcon = nullptr;
    BusyIndicator* m_ingestBusy = nullptr;
    QLabel* m_ingestLabel = nullptr;
    QPushButton* m_ingestButton = nullptr;
};

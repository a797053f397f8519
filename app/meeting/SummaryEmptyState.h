#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// What the Summary tab shows while the meeting has no summary in view: the summary symbol, a title, what a summary
// would hold and, where a run can start, "Send to Orvane AI". Centred in the tab.
//
// Thread rule: GUI thread.
class SummaryEmptyState : public QWidget
{
    Q_OBJECT

public:
    explicit SummaryEmptyState(QWidget* parent = nullptr);

    /// The meeting has no summary: the title and what a summary would hold; the button when `canSend`.
    void showNoSummary(bool canSend);
    /// A stored summary that cannot be shown: `text` alone.
    void showProblem(const QString& text);

    QLabel* titleLabel() const { return m_title; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* sendButton() const { return m_send; }

signals:
    void sendRequested();

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QPushButton* m_send = nullptr;
};

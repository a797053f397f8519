#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "meetings/SavedMeeting.h"

class BusyIndicator;
class Clock;
class QLabel;
class QPushButton;
class QStackedLayout;
class SummaryEditorWebView;

// A meeting's AI summary, the summary tab of the meeting screen: "Loading summary..." until the summary is read,
// the editor with its Markdown once it is, or "Failed to Load Summary" when "summary.json" cannot be read as
// one. The summary is read again each time the view comes on screen; once failed, the view stays failed (the
// meeting screen builds a new view when a new summary exists). Given `onRegenerate`, the failed state offers
// "Regenerate Summary", which calls it once (the button then stays disabled: the run shows its progress in the
// meeting screen's tab row, and a new summary brings a new view).
//
// The meeting screen embeds it as its summary tab: `new MeetingSummaryView(meeting, clock, regenerate, parent)`. It
// also works alone as a top-level window (tests show it so).
//
// Thread rule: GUI thread only.
class MeetingSummaryView : public QWidget
{
    Q_OBJECT

public:
    MeetingSummaryView(const SavedMeeting& meeting, Clock& clock, QWidget* parent = nullptr);
    MeetingSummaryView(
        const SavedMeeting& meeting, Clock& clock, std::function<void()> onRegenerate, QWidget* parent = nullptr);
    ~MeetingSummaryView() override;

    /// Reads the summary's Markdown; a text (even an empty one) shows the editor, none the error.
    void loadSummary();

    const std::optional<QString>& markdown() const { return m_markdown; }
    const std::optional<QString>& loadError() const { return m_loadError; }
    /// The editor, once a summary was read.
    SummaryEditorWebView* editor() const;
    /// What is shown: the loading state, the error state or the editor.
    QWidget* currentState() const;
    QWidget* loadingState() const { return m_loading; }
    QWidget* errorState() const { return m_error; }
    /// The failed state's "Regenerate Summary"; none without `onRegenerate`.
    QPushButton* regenerateButton() const { return m_regenerate; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showState();

    SavedMeeting m_meeting;
    Clock& m_clock;
    std::optional<QString> m_markdown;
    std::optional<QString> m_loadError;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_error = nullptr;
    QLabel* m_errorText = nullptr;
    QPushButton* m_regenerate = nullptr;
    QPointer<SummaryEditorWebView> m_editor;
};

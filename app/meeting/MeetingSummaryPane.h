#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "meetings/SavedMeeting.h"

class MeetingIngestService;
class QLabel;
class QPlainTextEdit;
class SummaryEmptyState;

// The Summary tab's layer, laid over the transcript: why a meeting file was not read, then the meeting's summary in
// its view (made once the meeting has one, readable or not, and again after a new one is written), or without a
// view its stored Markdown as read-only text, or the empty state ("No summary yet", with a run where one can start).
//
// Thread rule: GUI thread only.
class MeetingSummaryPane : public QWidget
{
    Q_OBJECT

public:
    /// The summary's view over the meeting; `regenerate` starts a new run. Empty: the Markdown is shown as text.
    using MakeView
        = std::function<QWidget*(const SavedMeeting& meeting, std::function<void()> regenerate, QWidget* parent)>;

    MeetingSummaryPane(SavedMeeting meeting, MakeView makeView, QWidget* parent);

    /// An "ingested.json" that was not read, as the screen says it.
    static QString ingestedProblemText(const QString& reason);

    /// Reads the stored summary again and shows it; `ingest` (none: the files alone are read) tells whether the
    /// meeting has a summary and was ingested, `hasEntries` whether it has a transcript to send.
    void refresh(const MeetingIngestService* ingest, bool hasEntries);
    /// Drops the old summary's view, which saves what it held as it goes; the next refresh makes a new one.
    void dropSummaryView();

    SummaryEmptyState* emptyState() const { return m_empty; }
    /// Why the meeting's summary or ingest record was not read; hidden when both were or are missing.
    QLabel* problem() const { return m_problem; }

signals:
    /// The empty state's run or the summary view's regeneration.
    void runRequested();

private:
    SavedMeeting m_meeting;
    MakeView m_makeView;
    QLabel* m_problem = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPointer<QWidget> m_view;
    SummaryEmptyState* m_empty = nullptr;
};

#pragma once

#include <chrono>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include "editor/PageAsyncCall.h"
#include "meetings/SavedMeeting.h"

class Clock;
class QWebEngineView;

// The application's end of a meeting summary's editor page. It loads the summary's Markdown into the page once
// the page is ready (or at once when it already is), and writes the edited text back to the meeting's
// "summary.json" 1.5 s after the user's last change. The page's own loads are no change, so a summary that nobody
// edits is never rewritten; an emptied summary is never written.
//
// Unlike the note editor it holds no key, runs no assistant requests, offers no find and does not reload its page.
//
// Thread rule: GUI thread only.
class SummaryEditorCoordinator : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kAutosaveDelay { 1500 };
    /// How long a closed editor's page is kept to answer the read-back of an edit not saved yet.
    static constexpr std::chrono::milliseconds kTeardownLimit { 2000 };

    explicit SummaryEditorCoordinator(Clock& clock, QObject* parent = nullptr);
    ~SummaryEditorCoordinator() override;

    /// The Markdown last handed to the page (not what the user typed since).
    const QString& markdown() const { return m_markdown; }
    const std::optional<SavedMeeting>& meeting() const { return m_meeting; }
    void setMarkdown(const QString& markdown) { m_markdown = markdown; }
    /// The Markdown this editor last wrote to "summary.json"; nothing before its first write.
    const std::optional<QString>& lastWritten() const { return m_lastWritten; }
    void setMeeting(const SavedMeeting& meeting) { m_meeting = meeting; }

    QWebEngineView* webView() const;
    void setWebView(QWebEngineView* view, PageAsyncCall* calls);
    bool isReady() const { return m_isReady; }
    bool pendingAutosave() const { return m_autosaveTimer.isActive(); }

    /// One body posted by the page: only its "type" is read ("ready", "contentChange"; the rest is ignored).
    void handleMessage(const QVariant& body);
    /// Sends the theme, loads the Markdown and lets the view fade in.
    virtual void applyTheme();
    /// Loads the Markdown into a ready page; an empty text leaves the page's empty document.
    virtual void loadMarkdownIntoEditor();
    /// (Re)starts the 1.5 s autosave.
    virtual void scheduleAutosave();
    /// Writes a read-back Markdown to "summary.json"; a failure prints "[Orvane] Summary autosave failed: ".
    void saveSummary(const PageAsyncCall::Result& markdown, const SavedMeeting& meeting);

    /// The view is closing: an autosave still pending reads back and writes at once, with the page (which
    /// `view` is, now this object's) kept until it answers, at most kTeardownLimit; then both go. Without a
    /// pending autosave both go at once.
    void finishAndDelete(QWebEngineView* view);

signals:
    /// The page became ready and got the theme and the Markdown.
    void editorReady();
    /// An autosave ended: `written` when "summary.json" was written.
    void autosaveFinished(bool written);

private:
    void readBackAndSave(const std::function<void()>& done);

    Clock& m_clock;
    QString m_markdown;
    std::optional<QString> m_lastWritten;
    std::optional<SavedMeeting> m_meeting;
    QPointer<QWebEngineView> m_webView;
    QPointer<PageAsyncCall> m_calls;
    bool m_isReady = false;
    bool m_closing = false;
    QTimer m_autosaveTimer;
};

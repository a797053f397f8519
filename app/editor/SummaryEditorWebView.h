#pragma once

#include <QPointer>
#include <QWidget>

#include "meetings/SavedMeeting.h"

class Clock;
class EditorPage;
class PageAsyncCall;
class QPropertyAnimation;
class QWebEngineView;
class SummaryEditorCoordinator;

// A meeting summary in the block editor: the editor page in a web view of its own (the note editor's profile,
// scheme, theme and cover), filled with the summary's Markdown and saved back by its coordinator.
//
// Closing it with an edit not saved yet saves that edit first (see SummaryEditorCoordinator::finishAndDelete).
//
// Thread rule: GUI thread only.
class SummaryEditorWebView : public QWidget
{
    Q_OBJECT

public:
    SummaryEditorWebView(const QString& markdown, const SavedMeeting& meeting, Clock& clock, QWidget* parent = nullptr);
    ~SummaryEditorWebView() override;

    /// Shows `markdown` of `meeting`: the same Markdown as last handed to the page, or as this editor last wrote,
    /// changes nothing; another one replaces the page's content once the page is ready.
    void setMarkdown(const QString& markdown, const SavedMeeting& meeting);

    SummaryEditorCoordinator* coordinator() const { return m_coordinator; }
    QWebEngineView* webView() const { return m_webView; }
    EditorPage* page() const { return m_page; }
    /// Whether the cover still hides the page (until the first fade-out ends).
    bool isCovered() const;

private:
    void fadeIn();

    SummaryEditorCoordinator* m_coordinator = nullptr;
    QWebEngineView* m_webView = nullptr;
    EditorPage* m_page = nullptr;
    QWidget* m_cover = nullptr;
    QPointer<QPropertyAnimation> m_fade;
};

#pragma once

#include <QPointer>
#include <QWidget>

class ApiKeyCache;
class AppState;
class BlockNoteDocument;
class BlockNoteEditorCoordinator;
class Clock;
class EditorPage;
class PageAsyncCall;
class QPropertyAnimation;
class QWebChannel;
class QWebEngineView;

// The note editor: the embedded block editor page in a web view of its own, under a cover in the theme's colour
// that fades out (0.15 s) once the page is ready. It shows AppState's current document and follows it when
// another note is opened; its coordinator (coordinator()) is the only path between the page and the application.
//
// The main window hosts it as the editor screen: `new BlockNoteEditorView(appState, apiKeys, clock)`.
// EditorWebEngine::prepare() must have run in main() before the application object was made.
//
// With no usable embedded page, "[Orvane] Could not find BlockNote index.html in app bundle" is printed and the
// web view stays hidden.
//
// Thread rule: GUI thread only.
class BlockNoteEditorView : public QWidget
{
    Q_OBJECT

public:
    BlockNoteEditorView(AppState& appState, ApiKeyCache& keys, Clock& clock, QWidget* parent = nullptr);
    ~BlockNoteEditorView() override;

    /// Shows `document`; the same object as before sends nothing to the page.
    void setDocument(BlockNoteDocument* document);

    QWebEngineView* webView() const { return m_webView; }
    EditorPage* page() const { return m_page; }
    BlockNoteEditorCoordinator* coordinator() const { return m_coordinator; }
    /// The page's asynchronous calls (the note exporter's conversions).
    PageAsyncCall* asyncCall() const { return m_asyncCall; }
    /// Whether the cover still hides the page (until the first fade-out ends).
    bool isCovered() const;

private:
    void fadeIn();

    AppState& m_appState;
    BlockNoteEditorCoordinator* m_coordinator = nullptr;
    QWebEngineView* m_webView = nullptr;
    EditorPage* m_page = nullptr;
    QWebChannel* m_channel = nullptr;
    PageAsyncCall* m_asyncCall = nullptr;
    QWidget* m_cover = nullptr;
    QPointer<QPropertyAnimation> m_fade;
};

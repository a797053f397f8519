#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWebEngineView>

#include "notes/BlockNoteDocument.h"
#include "notes/BridgeCommandToJS.h"
#include "notes/BridgeMessageFromJS.h"
#include "search/EditorFindPage.h"

class ApiKeyCache;
class PageAsyncCall;
class AppState;
class Clock;
class QNetworkAccessManager;
class QNetworkReply;

// The application's end of the bridge to one editor page, and the only path between the page and the rest of the
// application. It takes the page's messages, keeps the open document in step with the page, saves 0.8 s after the
// last content change of a burst, carries out the page's assistant requests, and reloads the page (at most three
// times in a row, 0.5 s apart) when its process dies or a load fails.
//
// Every document load carries a generation number that the page echoes in its content changes; a change of
// another generation (a late one of the note shown before) is dropped, so it can never be saved over the note now
// open. The page never sees the API key: it learns only that one is stored.
//
// The coordinator of the page that last became ready is active(); it empties itself when that coordinator goes.
//
// Thread rule: GUI thread only. Network replies arrive on it; the key is read by ApiKeyCache off it.
class BlockNoteEditorCoordinator : public QObject, public EditorFindPage
{
    Q_OBJECT

public:
    static constexpr int kMaxReloadAttempts = 3;
    static constexpr std::chrono::milliseconds kAutosaveDelay { 800 };
    static constexpr std::chrono::milliseconds kReloadDelay { 500 };
    static constexpr std::chrono::milliseconds kAIRequestTimeout { 60000 };
    /// What the page finds in window.AI_API_KEY when a key is stored (never the key itself).
    static constexpr const char* kStoredKeyMarker = "orvane-stored-key";

    BlockNoteEditorCoordinator(AppState& appState, ApiKeyCache& keys, Clock& clock, QObject* parent = nullptr);
    ~BlockNoteEditorCoordinator() override;

    /// The coordinator whose page last became ready; null when none or when it is gone.
    static BlockNoteEditorCoordinator* active();

    QWebEngineView* webView() const { return m_webView; }
    void setWebView(QWebEngineView* view);
    /// The page's asynchronous calls, which the ready sequence hands to the note exporter.
    void setAsyncCall(PageAsyncCall* call);
    BlockNoteDocument* document() const { return m_document; }
    /// Takes the document to show; another object than before (by identity) is loaded into the page once it is
    /// ready, the same object sends nothing.
    void setDocument(BlockNoteDocument* document);

    bool isEditorReady() const { return m_isEditorReady; }
    int reloadAttempts() const { return m_reloadAttempts; }
    bool pendingAutosave() const { return m_pendingAutosave; }
    const QTimer& autosaveTimer() const { return m_autosaveTimer; }

    /// One body posted by the page.
    void handleMessage(const QVariant& body);
    /// The ready sequence: flag, active, feature hooks, key marker, theme, document, fade-in.
    void handleEditorReady();
    /// Sends the document's blocks to a ready page; a note with no blocks at all (a new one) also takes the
    /// keyboard focus.
    void loadDocumentIntoEditor();
    void scheduleAutosave();
    void handleAIRequest(const QString& requestId, const QString& messages, const QString& options);
    /// A reload of the page after a failure, at most kMaxReloadAttempts in a row without a completed load.
    void attemptReload();

    /// Inserts plain text at the editor's cursor; a script error prints "[Orvane] insertTextAtCursor error: ...".
    void insertTextAtCursor(const QString& text);
    /// The page's selected text, "" when the page answers anything but text or is gone.
    void selectedText(QObject* context, std::function<void(const QString&)> completion);
    /// Runs a command in the page without a completion.
    void send(const BridgeCommandToJS& command);

    /// Whether the theme is dark: the palette's window colour is dark.
    static bool prefersDark();

    /// Find in page, called whenever the find bar's query changes: the trimmed query is highlighted in the page
    /// and its count published to InDocumentSearch; a blank query clears the find and publishes 0.
    void findInPage(const QString& query) override;
    /// The find script's answer: a count is published, a script error printed as "[Orvane] findInPage JS error: ".
    void handleFindResult(const QVariant& result);
    /// Puts `count` fresh identifiers and the index 0 into the shared InDocumentSearch.
    void publishFindResultCount(int count);
    /// The find bar's next, previous and close: step through the matches of the last find, or end it.
    void findNext() override;
    void findPrevious() override;
    void clearFind() override;
    /// Whether the page had no custom highlights at "ready", so finds go through the web engine's own find.
    bool usesFindTextFallback() const { return m_findTextFallback; }

signals:
    /// The page became ready; the view fades in its page.
    void editorReady();

protected:
    /// Step 4 of the ready sequence: the find feature's highlight style (and whether the page can show it).
    virtual void installFindStyle();
    /// Step 5: the note exporter's use of this page.
    virtual void registerWithExporter();

private:
    void focusEditor();
    void onLoadFinished(bool succeeded, const QString& errorText);
    void onRenderProcessTerminated();
    void sendStoredKeyMarker(const std::optional<QString>& key);
    void deliverAIResponse(const QString& requestId, QNetworkReply* reply);

    AppState& m_appState;
    ApiKeyCache& m_keys;
    Clock& m_clock;
    QPointer<BlockNoteDocument> m_document;
    QPointer<QWebEngineView> m_webView;
    QPointer<PageAsyncCall> m_asyncCall;
    QNetworkAccessManager* m_network = nullptr;
    QTimer m_autosaveTimer;
    int m_reloadAttempts = 0;
    bool m_pendingAutosave = false;
    bool m_isEditorReady = false;
    qint64 m_generation = 0;
    bool m_rendererGone = false; // from a renderer's death to the reload it asked for
    QMetaObject::Connection m_loadConnection;
    QMetaObject::Connection m_crashConnection;
    bool m_findTextFallback = false;
    QString m_fallbackQuery; // the query of the last find through the web engine's find
};

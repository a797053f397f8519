/*
 * Connects the web page that holds the note editor with the app's document, API key, autosave and
 * find. Messages from the page enter through handleMessage(), and most commands leave through
 * send() as JavaScript. A document is sent only after the page has reported ready, and each load
 * carries a new generation by which late content changes of an earlier load are told apart. Failed
 * loads and dead renderers draw on one count of reload attempts. Assistant requests are posted
 * from here, so that the page never needs the key itself. Answers from the page come
 * asynchronously, when the view or the coordinator may already be gone, hence the guards in the
 * callbacks.
 */
#include "editor/BlockNoteEditorCoordinator.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPalette>
#include <QWebEngineFindTextResult>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "agent/ApiKeyCache.h"
#include "agent/KeyedRequest.h"
#include "agent/StreamingChatService.h"
#include "base/Clock.h"
#include "base/Logging.h"
#include "editor/AiRequestRunner.h"
#include "editor/EditorWebEngine.h"
#include "editor/FindInPageScripts.h"
#include "editor/NoteExporter.h"
#include "editor/PageAsyncCall.h"
#include "search/InDocumentSearch.h"
#include "state/AppState.h"

namespace
{

constexpr int kAbortedByNextLoad = -3;

// The QPointer turns null when the coordinator it holds is destroyed, so active() gives null then
// and not a dangling pointer.
QPointer<BlockNoteEditorCoordinator>& activeCoordinator()
{
    static QPointer<BlockNoteEditorCoordinator> active;
    return active;
}

// Joins several lambdas into one visitor: std::visit picks the call operator that fits the
// payload's type, and a payload type that no lambda takes is a compile error.
template <class... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

BlockNoteEditorCoordinator::BlockNoteEditorCoordinator(
    AppState& appState, ApiKeyCache& keys, Clock& clock, QObject* parent)
    : QObject(parent)
    , m_appState(appState)
    , m_keys(keys)
    , m_clock(clock)
    , m_network(new QNetworkAccessManager(this))
{
    m_autosaveTimer.setSingleShot(true);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] {
        if (!m_pendingAutosave)
            return;
        // Cleared before the save: a change scheduled while saving sets it again, and clearing it
        // afterwards would lose that later save.
        m_pendingAutosave = false;
        m_appState.saveCurrentDocument();
    });
}

BlockNoteEditorCoordinator::~BlockNoteEditorCoordinator() = default;

BlockNoteEditorCoordinator* BlockNoteEditorCoordinator::active()
{
    return activeCoordinator().data();
}

bool BlockNoteEditorCoordinator::prefersDark()
{
    // Lightness runs from 0 to 255, so a window colour of 127 counts as dark and one of 128 as
    // light.
    return QApplication::palette().color(QPalette::Window).lightness() < 128;
}

void BlockNoteEditorCoordinator::setWebView(QWebEngineView* view)
{
    // The former page's signals are cut first, or its failures would still trigger reloads of the
    // new view. On the first call there is nothing to cut, which is harmless.
    disconnect(m_loadConnection);
    disconnect(m_crashConnection);
    m_webView = view;
    if (!view)
        return;
    m_loadConnection
        = connect(view->page(), &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
              // Only loads of the editor page count: a refused navigation elsewhere is no failure of the page.
              if (info.url().adjusted(QUrl::RemoveFragment) != EditorWebEngine::pageUrl())
                  return;
              if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus)
                  onLoadFinished(true, {});
              // A load that fails because its renderer died is the same failure as the death, and a load cut
              // short by the next one (Chromium's ERR_ABORTED) is none: one reload for each death.
              else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus && !m_rendererGone
                  && info.errorCode() != kAbortedByNextLoad)
                  onLoadFinished(false, info.errorString());
          });
    m_crashConnection = connect(view->page(), &QWebEnginePage::renderProcessTerminated, this,
        [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            // A renderer that ends normally is no crash and uses up no reload attempt.
            if (status != QWebEnginePage::NormalTerminationStatus)
                onRenderProcessTerminated();
        });
}

void BlockNoteEditorCoordinator::setAsyncCall(PageAsyncCall* call)
{
    m_asyncCall = call;
}

void BlockNoteEditorCoordinator::setDocument(BlockNoteDocument* document)
{
    // Setting the same document again must not load it again, as that would replace what the
    // editor holds and start a new generation.
    const bool changed = m_document.data() != document;
    m_document = document;
    if (changed)
        loadDocumentIntoEditor();
}

// Without a view the command is dropped, not kept for later. With one, the call returns before the
// page has run the script.
void BlockNoteEditorCoordinator::send(const BridgeCommandToJS& command)
{
    if (m_webView)
        m_webView->page()->runJavaScript(command.javaScript());
}

void BlockNoteEditorCoordinator::handleMessage(const QVariant& body)
{
    const auto message = BridgeMessageFromJS::parse(body);
    if (!message)
        return;
    std::visit(Overloaded {
                   [this](const BridgeMessageFromJS::ContentChange& change) {
                       // A change of another load than the last (or of the page before any load) is not of the
                       // document held now.
                       if (m_generation == 0 || change.generation != m_generation)
                           return;
                       if (m_document) {
                           m_document->updateBlocks(change.blocksJSON);
                           if (change.title) {
                               // The copy is taken after updateBlocks(), so that setFile() writes
                               // the new blocks back together with the title; an earlier copy
                               // would bring the old blocks back.
                               BlockNoteFile file = m_document->file();
                               file.title = *change.title;
                               m_document->setFile(std::move(file));
                               m_document->setHasUnsavedChanges(true);
                           }
                       }
                       scheduleAutosave();
                   },
                   [this](const BridgeMessageFromJS::TitleChange& change) {
                       if (!m_document)
                           return;
                       BlockNoteFile file = m_document->file();
                       file.title = change.title;
                       m_document->setFile(std::move(file));
                       m_document->setHasUnsavedChanges(true);
                   },
                   [this](const BridgeMessageFromJS::AiRequest& request) {
                       handleAIRequest(request.requestId, request.messages, request.options);
                   },
                   [this](const BridgeMessageFromJS::Ready&) {
                       qCInfo(lcApp).noquote() << QStringLiteral("BlockNote editor ready");
                       handleEditorReady();
                   },
               },
        message->payload());
}

void BlockNoteEditorCoordinator::handleEditorReady()
{
    m_isEditorReady = true;
    if (!m_webView)
        return;
    // With several coordinators, the one whose page became ready last is the active one.
    activeCoordinator() = this;
    installFindStyle();
    registerWithExporter();
    // The key is read off this thread; a keyring that does not answer delays only the marker.
    if (m_keys.isLoaded()) {
        sendStoredKeyMarker(m_keys.key());
    } else {
        // The callback is registered before load() starts, so the answer cannot come before there
        // is someone to take it.
        m_keys.whenLoaded(this, [this](const std::optional<QString>& key) { sendStoredKeyMarker(key); });
        m_keys.load();
    }
    // The theme goes to the page ahead of the document. editorReady() follows once the scripts are
    // handed over, which does not mean the page has run them.
    send(BridgeCommandToJS::SetTheme { prefersDark() });
    loadDocumentIntoEditor();
    emit editorReady();
}

// The page learns only that a key is stored: it gets a constant, none of the key's own characters.
// A missing key and an empty one both send nothing.
void BlockNoteEditorCoordinator::sendStoredKeyMarker(const std::optional<QString>& key)
{
    if (key && !key->isEmpty())
        send(BridgeCommandToJS::InjectAPIKey { QString::fromLatin1(kStoredKeyMarker) });
}

// Called when the page becomes ready and when the document changes. Whichever comes first returns
// early here, and the later one finds everything in place and loads.
void BlockNoteEditorCoordinator::loadDocumentIntoEditor()
{
    if (!m_isEditorReady || !m_webView || !m_document)
        return;
    const auto blocks = m_document->file().blocksJSONString();
    if (!blocks)
        return;
    // The first load is generation 1. When another document raises it to 2, a content change still
    // on its way with 1 is ignored by handleMessage() and cannot overwrite the new document. 0
    // stays free to mean that nothing was loaded yet.
    ++m_generation;
    send(BridgeCommandToJS::LoadDocument { *blocks, m_generation });
    // A note just made holds no blocks at all (one that was emptied keeps an empty paragraph): it was opened to be
    // written in, so the keyboard goes to it at once.
    if (m_document->file().blocks.empty())
        focusEditor();
}

// Needs a view; the caller has checked m_webView.
void BlockNoteEditorCoordinator::focusEditor()
{
    // Both ends: the web view takes the window's keyboard focus, and in the page the editor takes the DOM focus
    // (its caret in the first block), or the keys would reach the page and no editable element.
    m_webView->setFocus(Qt::OtherFocusReason);
    m_webView->page()->runJavaScript(u"if (window.blocknoteEditor) window.blocknoteEditor.focus();"_qs);
}

void BlockNoteEditorCoordinator::scheduleAutosave()
{
    m_pendingAutosave = true;
    // Starting a running timer again postpones it, so a burst of changes ends in one save,
    // kAutosaveDelay after the last of them.
    m_autosaveTimer.start(m_clock.timerInterval(kAutosaveDelay));
}

void BlockNoteEditorCoordinator::onLoadFinished(bool succeeded, const QString& errorText)
{
    if (succeeded) {
        qCInfo(lcApp).noquote() << QStringLiteral("BlockNote editor loaded");
        // Only failures with no successful load between them add up towards kMaxReloadAttempts.
        m_reloadAttempts = 0;
        return;
    }
    qCWarning(lcApp).noquote() << u"Navigation failed: "_qs + errorText;
    attemptReload();
}

void BlockNoteEditorCoordinator::onRenderProcessTerminated()
{
    qCWarning(lcApp).noquote() << QStringLiteral("WebProcess terminated - attempting recovery");
    // Set before the reload is scheduled: the load handler in setWebView() then ignores the failed
    // load that the same death can cause, which would otherwise cost a second attempt.
    m_rendererGone = true;
    attemptReload();
}

void BlockNoteEditorCoordinator::attemptReload()
{
    if (m_reloadAttempts >= kMaxReloadAttempts) {
        qCWarning(lcApp).noquote() << QStringLiteral("Max reload attempts reached");
        return;
    }
    // Counted when the reload is scheduled, not when it starts, so a further failure during the
    // delay counts as well.
    ++m_reloadAttempts;
    QTimer::singleShot(m_clock.timerInterval(kReloadDelay), this, [this] {
        // From here on a failed load is a new failure and counts again. The view is read only now,
        // because setWebView() may have changed it during the delay.
        m_rendererGone = false;
        if (m_webView && EditorWebEngine::pageAvailable())
            m_webView->load(EditorWebEngine::pageUrl());
    });
}

// Each check that fails answers the page with an error under the same requestId, so its request
// does not stay open. `messages` is posted unchanged as the body.
void BlockNoteEditorCoordinator::handleAIRequest(
    const QString& requestId, const QString& messages, const QString& options)
{
    // The texts are captured by value: the key may arrive after this method has returned, when its
    // reference parameters may no longer be valid.
    m_keys.whenLoaded(this, [this, requestId, messages, options](const std::optional<QString>& key) {
        if (!key || key->isEmpty()) {
            send(BridgeCommandToJS::AiRequestError { requestId, AiRequestRunner::noKeyText() });
            return;
        }
        const auto endpoint = AiRequestRunner::endpointFrom(options, QUrl(StreamingChatService::baseURL()));
        if (!endpoint) {
            send(BridgeCommandToJS::AiRequestError { requestId, AiRequestRunner::invalidConfigurationText() });
            return;
        }
        auto keyed = KeyedRequest::make(*endpoint, *key);
        // A refusal here reads to the page like a bad endpoint; nothing has been sent yet.
        if (!keyed) {
            send(BridgeCommandToJS::AiRequestError { requestId, AiRequestRunner::invalidConfigurationText() });
            return;
        }
        QNetworkRequest request = std::move(keyed).value();
        request.setRawHeader("Content-Type", "application/json");
        // This limits the time without any bytes moving, not the length of the whole exchange: a
        // slow reply that keeps arriving is not cut off.
        request.setTransferTimeout(int(m_clock.timerInterval(kAIRequestTimeout).count()));
        // The reply is the coordinator's child: a closed page aborts it, and nothing reaches any page.
        QNetworkReply* reply = m_network->post(request, messages.toUtf8());
        connect(
            reply, &QNetworkReply::finished, this, [this, requestId, reply] { deliverAIResponse(requestId, reply); });
    });
    m_keys.load();
}

void BlockNoteEditorCoordinator::deliverAIResponse(const QString& requestId, QNetworkReply* reply)
{
    // This runs inside the reply's own finished signal, so it must not be deleted directly. Asking
    // first frees it on the early return too.
    reply->deleteLater();
    if (!m_webView)
        return;
    // Without an HTTP response the attribute is missing and toInt() gives 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    std::optional<QString> transportError;
    // Qt reports an error for a status such as 404 too. Only status 0 counts as a transport error,
    // so a 404 reaches outcome() with its code and body.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        transportError = reply->errorString();
    // A reply that is no longer open cannot be read and counts as an empty body.
    send(
        AiRequestRunner::outcome(requestId, status, transportError, reply->isOpen() ? reply->readAll() : QByteArray()));
}

void BlockNoteEditorCoordinator::insertTextAtCursor(const QString& text)
{
    if (!m_webView)
        return;
    // runJavaScript reports no script errors: the script catches its own and answers with the message.
    const QString script = u"(function(){try{"_qs
        + BridgeCommandToJS(BridgeCommandToJS::InsertTextAtCursor { text }).javaScript()
        + u"return null;}catch(e){return String(e && e.message !== undefined ? e.message : e);}})()";
    // The script answers null on success and a string for a caught error, so only a string is
    // logged.
    m_webView->page()->runJavaScript(script, [](const QVariant& result) {
        // During the page's destruction the callback runs with no value; nothing else is touched here.
        if (result.typeId() == QMetaType::QString)
            qCWarning(lcApp).noquote() << u"insertTextAtCursor error: "_qs + result.toString();
    });
}

// Without a view `completion` runs before this method returns, otherwise later, when the page
// answers. It is skipped if `context` is gone by then; a null `context` counts as gone.
void BlockNoteEditorCoordinator::selectedText(QObject* context, std::function<void(const QString&)> completion)
{
    if (!m_webView) {
        completion(QString());
        return;
    }
    QPointer<QObject> guard(context);
    m_webView->page()->runJavaScript(QStringLiteral("window.getSelectedText ? window.getSelectedText() : ''"),
        [guard, completion = std::move(completion)](const QVariant& result) {
            if (!guard)
                return;
            completion(result.typeId() == QMetaType::QString ? result.toString() : QString());
        });
}

void BlockNoteEditorCoordinator::installFindStyle()
{
    // A page reload inserts the style again and can only gain support, never lose it.
    QPointer<BlockNoteEditorCoordinator> guard(this);
    m_webView->page()->runJavaScript(FindInPageScripts::style(), [guard](const QVariant& supported) {
        // An answer that is no bool tells nothing about support, so the earlier setting stays.
        if (!guard || supported.typeId() != QMetaType::Bool)
            return;
        const bool fallback = !supported.toBool();
        // Logged only when the fallback is switched on, not again at each reload of the page.
        if (fallback && !guard->m_findTextFallback)
            qCInfo(lcApp, "findInPage: the page has no custom highlights; using the web engine's find");
        guard->m_findTextFallback = fallback;
    });
}

void BlockNoteEditorCoordinator::registerWithExporter()
{
    if (NoteExporter::hasShared() && m_asyncCall)
        NoteExporter::shared().setPage(m_asyncCall);
}

// A blank query clears the find and publishes 0. Any other goes, trimmed, to the web engine's find
// or to the page's script, depending on what installFindStyle() learned; a usable count from
// either ends in publishFindResultCount().
void BlockNoteEditorCoordinator::findInPage(const QString& query)
{
    if (!m_webView)
        return;
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) {
        clearFind();
        publishFindResultCount(0);
        return;
    }
    QPointer<BlockNoteEditorCoordinator> guard(this);
    if (m_findTextFallback) {
        // Kept for findNext() and findPrevious(), which must give the engine the same text again
        // to step through its matches. The page's scripts take no query for that.
        m_fallbackQuery = trimmed;
        m_webView->page()->findText(trimmed, {}, [guard](const QWebEngineFindTextResult& result) {
            if (guard)
                guard->publishFindResultCount(result.numberOfMatches());
        });
        return;
    }
    m_webView->page()->runJavaScript(FindInPageScripts::find(trimmed), [guard](const QVariant& result) {
        if (guard)
            guard->handleFindResult(result);
    });
}

void BlockNoteEditorCoordinator::handleFindResult(const QVariant& result)
{
    if (result.typeId() != QMetaType::QString)
        return;
    const QJsonDocument json = QJsonDocument::fromJson(result.toString().toUtf8());
    const QJsonObject object = json.object();
    // After an error the count published last stays as it was.
    if (const QJsonValue error = object.value(u"error"); error.isString()) {
        qCWarning(lcApp).noquote() << u"findInPage JS error: "_qs + error.toString();
        return;
    }
    const QJsonValue count = object.value(u"count");
    // toInt() gives 0 for a number that is not a whole int: 2.5 is compared with 0 and refused,
    // while 3 equals 3 and passes.
    if (!count.isDouble() || count.toDouble() != double(count.toInt()))
        return;
    // Queued, so the count is published after the web engine's callback has returned, and not at
    // all if this object is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, count = count.toInt()] { publishFindResultCount(count); }, Qt::QueuedConnection);
}

// The shared search works on entry ids, which matches in the page do not have. Each gets a random
// one, so a count of 3 gives three ids that stand for nothing but their number.
void BlockNoteEditorCoordinator::publishFindResultCount(int count)
{
    if (!InDocumentSearch::hasShared())
        return;
    QList<QUuid> ids;
    ids.reserve(count);
    for (int i = 0; i < count; ++i)
        ids.append(QUuid::createUuid());
    InDocumentSearch& search = InDocumentSearch::shared();
    search.setMatchingEntryIDs(ids);
    // Set after the ids, so that it refers to the new list. It is 0 for an empty list too.
    search.setCurrentMatchIndex(0);
}

void BlockNoteEditorCoordinator::findNext()
{
    if (!m_webView)
        return;
    if (m_findTextFallback) {
        // The query is empty before the first search and after clearFind(). Passing an empty text
        // would clear the engine's find instead of stepping.
        if (!m_fallbackQuery.isEmpty())
            m_webView->page()->findText(m_fallbackQuery);
        return;
    }
    m_webView->page()->runJavaScript(FindInPageScripts::next());
}

void BlockNoteEditorCoordinator::findPrevious()
{
    if (!m_webView)
        return;
    if (m_findTextFallback) {
        if (!m_fallbackQuery.isEmpty())
            m_webView->page()->findText(m_fallbackQuery, QWebEnginePage::FindBackward);
        return;
    }
    m_webView->page()->runJavaScript(FindInPageScripts::previous());
}

void BlockNoteEditorCoordinator::clearFind()
{
    if (!m_webView)
        return;
    if (m_findTextFallback) {
        // Forgotten along with the highlights, or findNext() would bring the cleared search back.
        // An empty text makes the engine drop its highlights.
        m_fallbackQuery.clear();
        m_webView->page()->findText(QString());
        return;
    }
    // The highlights are gone only once the view repaints; it is asked to, whatever the script answered.
    QPointer<QWebEngineView> view(m_webView);
    m_webView->page()->runJavaScript(FindInPageScripts::clear(), [view](const QVariant&) {
        if (view)
            view->update();
    });
}

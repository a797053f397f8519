#include "editor/PageAsyncCall.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEngineNavigationRequest>
#include <QWebEnginePage>

#include "base/Clock.h"
#include "notes/BridgeCommandToJS.h"

PageAsyncCall::PageAsyncCall(QWebEnginePage& page, Clock& clock)
    : QObject(&page)
    , m_page(&page)
    , m_clock(clock)
{
    // A new document or a dead renderer has no one left to answer. The page reports no second loadStarted for a
    // load that begins before the last one finished (a reload while an image is still coming), so the accepted
    // request of the main frame's navigation is what ends the calls.
    connect(&page, &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest& request) {
        if (request.isMainFrame())
            failAll(reloadedText());
    });
    connect(&page, &QWebEnginePage::renderProcessTerminated, this, [this] { failAll(processEndedText()); });
}

PageAsyncCall::~PageAsyncCall()
{
    failAll(closedText());
}

QString PageAsyncCall::reloadedText()
{
    return QStringLiteral("The editor page was reloaded.");
}

QString PageAsyncCall::processEndedText()
{
    return QStringLiteral("The editor page's process ended.");
}

QString PageAsyncCall::closedText()
{
    return QStringLiteral("The editor page was closed.");
}

QString PageAsyncCall::timedOutText()
{
    return QStringLiteral("The editor page did not answer in time.");
}

QString PageAsyncCall::notRunText()
{
    return QStringLiteral("The editor page could not run the script.");
}

void PageAsyncCall::call(const QString& body, const QVariantMap& arguments, QObject* context, Completion completion)
{
    const qint64 id = m_nextId++;
    QJsonArray values;
    for (const QVariant& value : arguments)
        values.append(QJsonValue::fromVariant(value));
    // Parameter names are the caller's identifiers; values reach the page only as JSON.
    const QString valuesJSON
        = BridgeCommandToJS::stringLiteral(QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact)));
    const QString script = u"(function () {\n"
                           u"var id = "_qs
        + QString::number(id) + u";\nvar settle = function (body) { window.webkit.messageHandlers."_qs
        + QString::fromLatin1(kChannelName)
        + u".postMessage(body); };\n"
          u"Promise.resolve().then(function () { return (async function ("_qs
        + QStringList(arguments.keys()).join(u", ") + u") {\n"_qs + body + u"\n}).apply(null, JSON.parse("_qs
        + valuesJSON
        + u")); }).then(\n"
          u"  function (value) { settle({ id: id, ok: true, value: value === undefined ? null : value }); },\n"
          u"  function (e) { settle({ id: id, ok: false, error: String(e && e.message !== undefined ? e.message : "
          u"e) }); });\n"
          u"return true;\n})()"_qs;

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id] { finish(id, makeUnexpected(timedOutText())); });
    m_pending.emplace(id, Pending { context, std::move(completion), timer });
    timer->start(m_clock.timerInterval(kTimeout));

    QPointer<PageAsyncCall> guard(this);
    m_page->runJavaScript(script, [guard, id](const QVariant& started) {
        // A script that does not even start (a syntax error in the body) answers nothing but this. The page's
        // destruction answers every script so too, before its calls end as closed: the failure waits a turn.
        if (guard && started.typeId() != QMetaType::Bool)
            QMetaObject::invokeMethod(
                guard, [guard, id] { guard->finish(id, makeUnexpected(notRunText())); }, Qt::QueuedConnection);
    });
}

void PageAsyncCall::postMessage(const QVariant& body)
{
    const QVariantMap reply = body.toMap();
    const QVariant id = reply.value(QStringLiteral("id"));
    if (!id.canConvert<qint64>())
        return;
    if (reply.value(QStringLiteral("ok")).toBool())
        finish(id.toLongLong(), reply.value(QStringLiteral("value")));
    else
        finish(id.toLongLong(), makeUnexpected(reply.value(QStringLiteral("error")).toString()));
}

void PageAsyncCall::finish(qint64 id, const Result& result)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    // The timer may be the one firing now.
    pending.timer->stop();
    pending.timer->deleteLater();
    if (pending.context)
        pending.completion(result);
}

void PageAsyncCall::failAll(const QString& reason)
{
    while (!m_pending.empty())
        finish(m_pending.begin()->first, makeUnexpected(reason));
}

/*
 * Starts a page load in the constructor and turns what follows into one of two signals. The page's
 * ready message leads to ready(); a failed load, an ended renderer or the elapsed bound leads to
 * fail(). m_failed is final, whereas m_ready falls back to false if the renderer ends later.
 */
#include "editor/ExportPage.h"

#include "base/Clock.h"
#include "editor/EditorBridgeObject.h"
#include "editor/EditorPage.h"
#include "editor/EditorPageScripts.h"
#include "editor/EditorWebEngine.h"
#include "editor/PageAsyncCall.h"
#include "notes/BridgeMessageFromJS.h"

ExportPage::ExportPage(Clock& clock, QObject* parent)
    : QObject(parent)
{
    m_readyBound.setSingleShot(true);
    m_readyBound.setInterval(clock.timerInterval(PageAsyncCall::kTimeout));
    connect(&m_readyBound, &QTimer::timeout, this, [this] { fail(notLoadedText()); });
    if (!EditorWebEngine::pageAvailable()) {
        // Reported from the event loop, as every other outcome is.
        QMetaObject::invokeMethod(
            this, [this] { fail(missingPageText()); }, Qt::QueuedConnection);
        // m_page and m_calls stay null on this path, so calls() gives null.
        return;
    }
    m_page = new EditorPage(EditorWebEngine::profile(), this);
    const EditorPageScripts::Channel published = EditorPageScripts::attach(*m_page, clock, false);
    m_calls = published.calls;
    connect(published.bridge, &EditorBridgeObject::messagePosted, this, [this](const QVariant& body) {
        const auto message = BridgeMessageFromJS::parse(body);
        // A page counts as ready once; a ready message after a failure cannot revive it.
        if (m_ready || m_failed || !message || !message->as<BridgeMessageFromJS::Ready>())
            return;
        m_ready = true;
        m_readyBound.stop();
        emit ready();
    });
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            fail(notLoadedText());
    });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] { fail(notLoadedText()); });
    m_readyBound.start();
    m_page->load(EditorWebEngine::pageUrl());
}

ExportPage::~ExportPage() = default;

QString ExportPage::missingPageText()
{
    return QStringLiteral("The editor page is missing from this installation.");
}

QString ExportPage::notLoadedText()
{
    return QStringLiteral("The editor page for the conversion did not load.");
}

void ExportPage::fail(const QString& reason)
{
    // One breakdown can raise several signals, such as an ended renderer and a failed load; the
    // first reason stands.
    if (m_failed)
        return;
    m_failed = true;
    m_ready = false;
    m_readyBound.stop();
    emit failed(reason);
}

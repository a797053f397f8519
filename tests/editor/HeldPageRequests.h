#pragma once

#include <QList>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include "editor/EditorSchemeHandler.h"
#include "editor/EditorWebEngine.h"

namespace editortest
{

// While it lives, requests of the editor page for app://editor/hold get no answer, so a page that asks for one
// keeps loading; everything else is served as always. The page may reach nothing outside Orvane, so a held request
// has to be one of its own scheme.
class HeldPageRequests : public QWebEngineUrlSchemeHandler
{
public:
    static inline const QString kUrl = QStringLiteral("app://editor/hold");

    HeldPageRequests()
        : m_profile(EditorWebEngine::profile())
        , m_original(const_cast<QWebEngineUrlSchemeHandler*>(
              m_profile->urlSchemeHandler(EditorSchemeHandler::kScheme.toByteArray())))
    {
        m_profile->removeUrlSchemeHandler(m_original);
        m_profile->installUrlSchemeHandler(EditorSchemeHandler::kScheme.toByteArray(), this);
    }
    ~HeldPageRequests() override
    {
        for (QWebEngineUrlRequestJob* job : m_held) {
            if (job)
                job->fail(QWebEngineUrlRequestJob::RequestAborted);
        }
        m_profile->removeUrlSchemeHandler(this);
        m_profile->installUrlSchemeHandler(EditorSchemeHandler::kScheme.toByteArray(), m_original);
    }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        if (job->requestUrl() == QUrl(kUrl))
            m_held.append(job);
        else
            m_original->requestStarted(job);
    }

    int heldCount() const { return static_cast<int>(m_held.size()); }

private:
    QWebEngineProfile* m_profile;
    QWebEngineUrlSchemeHandler* m_original;
    QList<QPointer<QWebEngineUrlRequestJob>> m_held;
};

} // namespace editortest

/*
 * Answers the web engine's requests for the editor page's files. requestStarted() has resolve()
 * turn the address into a resource path and a MIME type, then streams that file; whatever
 * resolve() turns down ends as "not found". The page root is asked for on each request, so a
 * changed root applies from the next one.
 */
#include "editor/EditorSchemeHandler.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QWebEngineUrlRequestJob>

#include "editor/EditorWebEngine.h"

namespace
{

// An unlisted suffix gives an empty array, which resolve() takes as a refusal. The table is thus
// also the list of file types that can be served.
QByteArray mimeTypeFor(const QString& suffix)
{
    static const QHash<QString, QByteArray> types {
        { QStringLiteral("html"), "text/html" },
        { QStringLiteral("js"), "text/javascript" },
        { QStringLiteral("mjs"), "text/javascript" },
        { QStringLiteral("css"), "text/css" },
        { QStringLiteral("json"), "application/json" },
        { QStringLiteral("svg"), "image/svg+xml" },
        { QStringLiteral("png"), "image/png" },
        { QStringLiteral("woff2"), "font/woff2" },
        { QStringLiteral("woff"), "font/woff" },
        { QStringLiteral("ttf"), "font/ttf" },
        { QStringLiteral("wasm"), "application/wasm" },
    };
    return types.value(suffix.toLower());
}

} // namespace

std::optional<EditorSchemeHandler::Resolved> EditorSchemeHandler::resolve(const QUrl& url)
{
    if (url.scheme() != QLatin1StringView(kScheme) || url.host() != u"editor")
        return std::nullopt;
    // The encoded path, so that an escaped "%2e%2e" is refused as well as a plain "..".
    const QString path = url.path(QUrl::FullyDecoded);
    // Whole segments are compared: "/a/../b.js" is refused, "/a..b.js" is not. The leading slash
    // is required because the path is appended straight to the root, as in ":/editor" +
    // "/index.html".
    if (!path.startsWith(u'/') || path.split(u'/').contains(u".."_qs) || path.contains(u'\\'))
        return std::nullopt;
    const QString resource = EditorWebEngine::pageRoot() + path;
    const QFileInfo info(resource);
    if (!info.isFile())
        return std::nullopt;
    QByteArray mime = mimeTypeFor(info.suffix());
    if (mime.isEmpty())
        return std::nullopt;
    return Resolved { resource, std::move(mime) };
}

void EditorSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const auto resolved = resolve(job->requestUrl());
    if (!resolved) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The engine reads the file after this method has returned; as the job's child it lives until
    // the job goes.
    auto* file = new QFile(resolved->resourcePath, job);
    if (!file->open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    job->reply(resolved->mimeType, file);
}

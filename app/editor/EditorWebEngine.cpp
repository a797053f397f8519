#include "editor/EditorWebEngine.h"

#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

#include "editor/EditorSchemeHandler.h"

namespace
{

// Chromium 102 has :has() and custom highlights (find in page) only behind these features.
constexpr QByteArrayView kBlinkFlag = "--enable-blink-features=CSSPseudoHas,HighlightAPI";

QString& pageRootStorage()
{
    static QString root = QStringLiteral(":/editor");
    return root;
}

} // namespace

// Outside any namespace: the macro declares the resource's initialiser where it stands.
static void initPageResources()
{
    Q_INIT_RESOURCE(orvane_editor_page);
    Q_INIT_RESOURCE(scripts);
}

void EditorWebEngine::prepare()
{
    initPageResources();
    QWebEngineUrlScheme scheme(EditorSchemeHandler::kScheme.toByteArray());
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", mergedChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
}

QByteArray EditorWebEngine::mergedChromiumFlags(const QByteArray& existing)
{
    const QByteArray trimmed = existing.trimmed();
    if (trimmed.split(' ').contains(kBlinkFlag.toByteArray()))
        return trimmed;
    return trimmed.isEmpty() ? kBlinkFlag.toByteArray() : trimmed + ' ' + kBlinkFlag.toByteArray();
}

QWebEngineProfile* EditorWebEngine::profile()
{
    static QWebEngineProfile* profile = [] {
        // No storage name: off the record, nothing written to disk.
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        made->installUrlSchemeHandler(EditorSchemeHandler::kScheme.toByteArray(), new EditorSchemeHandler(made));
        return made;
    }();
    return profile;
}

QUrl EditorWebEngine::pageUrl()
{
    return QUrl(QStringLiteral("app://editor/index.html"));
}

bool EditorWebEngine::pageAvailable()
{
    QFile file(pageRoot() + u"/index.html");
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok) {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(file.readAll());
        ok = !decoder.hasError();
    }
    if (!ok)
        std::fputs("[Orvane] Could not find BlockNote index.html in app bundle\n", stdout);
    std::fflush(stdout);
    return ok;
}

QString EditorWebEngine::pageRoot()
{
    return pageRootStorage();
}

void EditorWebEngine::setPageRoot(const QString& root)
{
    pageRootStorage() = root;
}

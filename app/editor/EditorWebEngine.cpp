#include "editor/EditorWebEngine.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QStringDecoder>
#include <QWebEngineProfile>
#include <QWebEngineUrlScheme>

#include "base/Logging.h"
#include "base/OwnEnvironment.h"
#include "editor/EditorRequestInterceptor.h"
#include "editor/EditorSchemeHandler.h"

namespace
{

// Chromium 102 has :has() and custom highlights (find in page) only behind these features.
constexpr QByteArrayView kBlinkFlag = "--enable-blink-features=CSSPseudoHas,HighlightAPI";
// Chromium starts a second, unsandboxed zygote beside the renderers' for helper processes that bring sandboxes of
// their own (a GPU process, out-of-process services). The pages need none of them: the web engine composites in
// software and keeps its services in this process, so that zygote would only hold some 50 MB of memory. A helper
// that is ever needed is started directly instead; the renderers' sandbox is unchanged.
constexpr QByteArrayView kZygoteFlag = "--no-unsandboxed-zygote";

// Whether this process may make the namespaces Chromium's sandbox is built from. Tried in a child of its own:
// unshare() refuses a process with more than one thread, and the namespaces must not stay with this one.
bool userNamespacesUsable()
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The web engine's variables as this program set them, kept out of the environment from
// giveBackEnvironment() until the web engine reads them, as it makes the first profile.
constexpr const char* kWebEngineVariables[] = { "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX" };

std::vector<std::pair<const char*, QByteArray>>& heldWebEngineVariables()
{
    static std::vector<std::pair<const char*, QByteArray>> held;
    return held;
}

QString& pageRootStorage()
{
    static QString root = QStringLiteral(":/editor");
    return root;
}

} // namespace

// Exported by Qt GUI without a public declaration: the context that every context made afterwards shares with.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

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
    // The views draw the pages with Qt Quick's software renderer, into the window's own raster drawing: no OpenGL
    // driver is loaded (some 100 MB with the software one, which the pages would not draw faster with), and the
    // first view does not make Qt replace the window's native window for OpenGL drawing, which would lose its
    // place on the screen and whatever followed it. Chromium then composites in software, with no GPU process.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Chromium still asks for an OpenGL display at the first page, which on X11 loads the driver: without an
    // OpenGL integration (nothing else in Orvane draws with OpenGL) it falls back to its software output. A
    // choice of the user's own stands.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        OwnEnvironment::set("QT_XCB_GL_INTEGRATION", "none");
    // The web engine makes a shared OpenGL context with the application object unless one is set, and making it
    // loads the driver all the same: one that is never made stands in for it.
    if (!QOpenGLContext::globalShareContext())
        qt_gl_set_global_share_context(new QOpenGLContext);
    OwnEnvironment::set("QTWEBENGINE_CHROMIUM_FLAGS", mergedChromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
    // Without this, the first page would end the program (and a recording running in it) with exit code 1.
    if (const std::optional<QString> reason = sandboxUnavailableReason()) {
        OwnEnvironment::set("QTWEBENGINE_DISABLE_SANDBOX", "1");
        qCWarning(lcApp).noquote()
            << QStringLiteral("Editor pages run without the web engine's sandbox: %1").arg(*reason);
    }
}

void EditorWebEngine::giveBackEnvironment()
{
    // The xcb plugin reads QT_XCB_GL_INTEGRATION once, at the first question about OpenGL (here, or the web
    // engine's at its first page); asked now, it keeps the answer.
    QOpenGLContext::supportsThreadedOpenGL();
    OwnEnvironment::giveBack("QT_XCB_GL_INTEGRATION");
    for (const char* name : kWebEngineVariables) {
        if (std::optional<QByteArray> own = OwnEnvironment::giveBack(name))
            heldWebEngineVariables().emplace_back(name, std::move(*own));
    }
}

std::optional<QString> EditorWebEngine::sandboxUnavailableReason()
{
    if (qEnvironmentVariableIntValue("QTWEBENGINE_DISABLE_SANDBOX") != 0
        || qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox"))
        return std::nullopt;
    if (::geteuid() == 0)
        return QStringLiteral("Orvane runs as root, where the web engine refuses its sandbox.");
    if (!userNamespacesUsable())
        return QStringLiteral("this system does not let Orvane create user namespaces.");
    return std::nullopt;
}

QByteArray EditorWebEngine::mergedChromiumFlags(const QByteArray& existing)
{
    QByteArray merged = existing.trimmed();
    const QList<QByteArray> given = merged.split(' ');
    for (const QByteArrayView flag : { kBlinkFlag, kZygoteFlag }) {
        if (given.contains(flag.toByteArray()))
            continue;
        if (!merged.isEmpty())
            merged += ' ';
        merged += flag;
    }
    return merged;
}

QWebEngineProfile* EditorWebEngine::profile()
{
    static QWebEngineProfile* profile = [] {
        // The web engine reads its variables once, as it starts with the first profile; they are given back at once.
        for (const auto& [name, value] : heldWebEngineVariables())
            OwnEnvironment::set(name, value);
        // No storage name: off the record, nothing written to disk.
        auto* made = new QWebEngineProfile(QCoreApplication::instance());
        for (const auto& [name, value] : heldWebEngineVariables())
            OwnEnvironment::giveBack(name);
        heldWebEngineVariables().clear();
        made->installUrlSchemeHandler(EditorSchemeHandler::kScheme.toByteArray(), new EditorSchemeHandler(made));
        made->setUrlRequestInterceptor(new EditorRequestInterceptor(made));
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
        qCWarning(lcApp, "Could not find BlockNote index.html in app bundle");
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

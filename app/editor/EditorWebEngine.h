#pragma once

#include <optional>

#include <QString>
#include <QUrl>

class QWebEngineProfile;

// The web engine set-up shared by every editor page: the "app" scheme that serves the embedded page, the
// application attributes and Chromium flags the page needs, and the one off-the-record profile that serves it.
//
// Thread rule: prepare() in main() before the application object exists; the rest on the GUI thread.
class EditorWebEngine
{
public:
    /// Registers the "app" scheme, has the views drawn without OpenGL and adds the pages' flags (mergedChromiumFlags())
    /// to QTWEBENGINE_CHROMIUM_FLAGS (after the user's own flags). Where the renderers' sandbox cannot start, turns
    /// it off and logs why, once. Call before QApplication is made.
    static void prepare();
    /// Puts back the environment prepare() changed, as the program was given it, so that the programs Orvane
    /// starts inherit that: the OpenGL integration once the platform plugin has read it (asked here), the web
    /// engine's variables until the first profile, which takes them. Call once the application object exists.
    static void giveBackEnvironment();
    /// Why Chromium's sandbox cannot start in this process (it refuses to run as root and ends the whole program,
    /// and without user namespaces it has nothing to build its sandbox from); none when it can, or when the
    /// environment or the flags turn it off already.
    static std::optional<QString> sandboxUnavailableReason();
    /// The profile that serves the page: off the record, with the scheme handler installed and every request that
    /// would leave Orvane blocked (EditorRequestInterceptor). Made on first use, owned by the application object.
    static QWebEngineProfile* profile();
    /// "app://editor/index.html": the only page an editor view shows.
    static QUrl pageUrl();
    /// Whether the embedded index.html is present and UTF-8; otherwise prints "[Orvane] Could not find BlockNote
    /// index.html in app bundle".
    static bool pageAvailable();
    /// The resource folder served as app://editor/ (":/editor", the built page). Tests serve a stub page of
    /// their own at the same address by pointing it elsewhere before any view is made.
    static QString pageRoot();
    static void setPageRoot(const QString& root);
    /// QTWEBENGINE_CHROMIUM_FLAGS with the pages' flags merged in, for `existing` flags: each one once.
    static QByteArray mergedChromiumFlags(const QByteArray& existing);
};

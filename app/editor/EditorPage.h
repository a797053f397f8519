#pragma once

#include <QWebEnginePage>

// The editor's web page, locked to the embedded editor: the main frame shows app://editor/index.html and nothing
// else, so no other page ever gets the bridge. A clicked http, https or mailto link opens in the user's browser
// or mail program instead; every other navigation and every new window is refused.
//
// Thread rule: GUI thread.
class EditorPage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit EditorPage(QWebEngineProfile* profile, QObject* parent = nullptr);

signals:
    /// A console message of the page (level and text), for tests and the log.
    void consoleMessage(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(
        JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source) override;

private:
    static bool opensOutside(const QUrl& url);
};

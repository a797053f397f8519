#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

// Serves the embedded editor page on "app://editor/": the built files under the resource prefix /editor, each with
// its MIME type. Any other host, a path with a ".." segment, a file that is not embedded or of a type not listed
// is not found.
//
// Thread rule: GUI thread (the web engine calls it there).
class EditorSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT

public:
    static constexpr QByteArrayView kScheme = "app";

    struct Resolved
    {
        QString resourcePath;
        QByteArray mimeType;
    };

    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    /// The resource and MIME type served for `url`; nothing when it is not found.
    static std::optional<Resolved> resolve(const QUrl& url);

    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

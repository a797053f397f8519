#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "Expected.h"
#include "updater/UpdateError.h"

class Clock;
class QNetworkAccessManager;
class QSettings;

// The update manifest ("/downloads/updates-linux.json" on the update host) and when to ask for it: the request,
// its answer taken at most 1 MB, the manifest's checks, the date of the last check that got one, and the 6-hour
// timer of the periodic checks. What an answer means for the program is its owner's to decide.
//
// Thread rule: GUI thread only. The network access, the clock and the settings outlive it.
class UpdateCheck : public QObject
{
    Q_OBJECT

public:
    static constexpr double kInterval = 21600; // seconds
    static constexpr std::chrono::milliseconds kTimeout { 15000 };
    static constexpr qint64 kMaxManifestBytes = 1024 * 1024;
    static inline const QString kLastCheckKey = QStringLiteral("appUpdater_lastCheckDate");

    struct Manifest
    {
        QString version;
        QString notes;
        QUrl downloadURL;
        /// The archive's size in bytes as the manifest states it; 0 when it states none.
        qint64 size = 0;
    };
    using Answer = Expected<Manifest, UpdateError>;

    /// `due` runs each time the periodic timer fires.
    UpdateCheck(QNetworkAccessManager& network, QUrl manifestURL, std::optional<QSslConfiguration> tls, Clock& clock,
        QSettings& settings, std::function<void()> due, QObject* parent = nullptr);

    /// The manifest in `body`, or why it is refused (invalidManifest): "version", "notes", "downloadURL" and "tag"
    /// strings, an optional "size" in whole bytes up to UpdateDownload::kMaxArchiveBytes, a version fit for a file
    /// name and an https download address (http only to this machine).
    static Answer parseManifest(const QByteArray& body);

    /// Whether the last check that got a manifest is 6 hours old, or there was none.
    bool isDue() const;
    /// Starts the 6-hour timer from now.
    void startTimer();
    bool timerRuns() const { return m_timer.isActive(); }
    /// Manifest requests under way.
    int running() const { return m_running; }

    /// Asks for the manifest; `done` gets it, or why there is none (an HTTP status out of 2xx, the network's error,
    /// an answer over 1 MB, a refused manifest).
    void fetch(std::function<void(const Answer&)> done);
    /// Keeps now as the date of the last check that got a manifest.
    void recordCheck();

private:
    QNetworkAccessManager& m_network;
    QUrl m_manifestURL;
    std::optional<QSslConfiguration> m_tls;
    Clock& m_clock;
    QSettings& m_settings;
    QTimer m_timer;
    int m_running = 0;
};

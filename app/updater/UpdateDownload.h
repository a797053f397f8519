#pragma once

#include <chrono>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "Expected.h"
#include "base/UniqueFd.h"
#include "updater/UpdateError.h"

class QNetworkAccessManager;
class QNetworkReply;

// The download of an update archive and then its signature into the download folder, a private folder of the
// user's that no link can stand in for. Each file is written as "<name>.part" and renamed once whole; a failed or
// stopped transfer leaves no part behind. A transfer ends at the size the manifest states (or at the largest
// archive taken) and whenever the disk it writes to has less than the reserve free: recordings share it.
//
// Thread rule: GUI thread only. The network access outlives it.
class UpdateDownload : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kIdleTimeout { 60000 };
    static constexpr qint64 kMinimumArchiveBytes = 100000;
    /// The largest archive taken when the manifest states no size.
    static constexpr qint64 kMaxArchiveBytes = 1024LL * 1024 * 1024;
    /// What a download leaves free on its disk by default.
    static constexpr qint64 kDefaultFreeSpaceReserve = 1024LL * 1024 * 1024;

    UpdateDownload(QNetworkAccessManager& network, QString folder, qint64 freeSpaceReserve,
        std::optional<QSslConfiguration> tls, QObject* parent = nullptr);
    ~UpdateDownload() override;

    const QString& folder() const { return m_folder; }

    /// Stops a transfer under way, then downloads `url` as `fileName` and `url` + ".sig" as `fileName` + ".sig",
    /// replacing older files of that name. `size`: the size the manifest states, 0 for none. Ends with stored() or
    /// failed(), either of them possibly before it returns.
    void start(const QUrl& url, const QString& fileName, qint64 size);
    /// Stops the transfer under way and removes its partial file; no signal follows.
    void cancel();

signals:
    /// The archive's transfer moved on: the fraction of its announced length received (0 when none is announced).
    void progressed(double fraction);
    /// The archive and its signature are in the folder, under their names.
    void stored(const QString& archivePath);
    void failed(const UpdateError& error);

private:
    Expected<void, UpdateError> openFolder();
    Expected<UniqueFd, UpdateError> createPartFile(const QString& name);
    void startTransfer(const QUrl& url, bool isSignature);
    void refuseAnnouncedLength(QNetworkReply* reply, bool isSignature);
    void take(QNetworkReply* reply, bool isSignature);
    std::optional<UpdateError> tooMuch(qint64 stored, qint64 arriving);
    void onTransferFinished(QNetworkReply* reply);
    std::optional<UpdateError> storeRest(QNetworkReply* reply, bool isSignature);
    void fail(const UpdateError& error);
    void endTransfer(bool removePart);

    QNetworkAccessManager& m_network;
    QString m_folder;
    qint64 m_freeSpaceReserve;
    std::optional<QSslConfiguration> m_tls;

    QUrl m_url;
    QString m_archiveName;
    qint64 m_statedSize = 0;
    // The running transfer: the archive, then its signature.
    QPointer<QNetworkReply> m_reply;
    UniqueFd m_folderFd;
    UniqueFd m_partFile;
    QString m_partName;
    bool m_writeFailed = false;
    std::optional<UpdateError> m_transferRefused;
    qint64 m_nextSpaceCheck = 0;
};

/*
 * Fetches the update manifest and turns the answer into a checked Manifest or an UpdateError.
 * fetch() gathers the body under a size cap, judge() looks at how the transfer ended, and
 * parseManifest() checks the content before `done` gets the result. isDue() and recordCheck()
 * share one stored time; fetch() does not touch it, so the owner calls recordCheck() itself. The
 * timer does no more than run the owner's `due` callback.
 */
#include "updater/UpdateCheck.h"

#include <cmath>
#include <memory>
#include <utility>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSettings>

#include "base/Clock.h"
#include "base/JsonRecords.h"
#include "base/LoopbackHost.h"
#include "updater/UpdateDownload.h"
#include "updater/UpdateRequest.h"

namespace
{

double secondsSinceEpoch(const Clock& clock)
{
    return static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0;
}

// What a finished manifest request brought: its body when it stayed under the cap, judged by the reply's status
// and error.
UpdateCheck::Answer judge(QNetworkReply* reply, const std::optional<QByteArray>& body)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The length comes first: going over the cap aborts the transfer, which sets an error on the
    // reply that would otherwise hide the real reason.
    if (!body)
        return makeUnexpected(UpdateError::of(UpdateError::Kind::invalidManifest, QStringLiteral("it is too long")));
    // Qt also reports a status such as 404 as a reply error, so the status is examined before the
    // error to keep its number.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return makeUnexpected(UpdateError::http(status.toInt()));
    if (reply->error() != QNetworkReply::NoError)
        return makeUnexpected(UpdateError::of(UpdateError::Kind::other, reply->errorString()));
    if (!status.isValid())
        return makeUnexpected(UpdateError::http(0));
    return UpdateCheck::parseManifest(*body);
}

} // namespace

UpdateCheck::UpdateCheck(QNetworkAccessManager& network, QUrl manifestURL, std::optional<QSslConfiguration> tls,
    Clock& clock, QSettings& settings, std::function<void()> due, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_manifestURL(std::move(manifestURL))
    , m_tls(std::move(tls))
    , m_clock(clock)
    , m_settings(settings)
{
    m_timer.setSingleShot(false);
    // The timer belongs to the check: a firing after it went cannot happen.
    connect(&m_timer, &QTimer::timeout, this, std::move(due));
}

bool UpdateCheck::isDue() const
{
    // 0 stands for no recorded check, which makes a first start due at once.
    const double last = m_settings.value(kLastCheckKey, 0.0).toDouble();
    return last == 0.0 || secondsSinceEpoch(m_clock) - last >= kInterval;
}

void UpdateCheck::startTimer()
{
    // kInterval is in seconds, so 21600 becomes 21600000 ms. Starting a running timer begins the
    // interval anew.
    m_timer.start(m_clock.timerInterval(std::chrono::milliseconds(static_cast<qint64>(kInterval * 1000))));
}

void UpdateCheck::recordCheck()
{
    m_settings.setValue(kLastCheckKey, secondsSinceEpoch(m_clock));
}

void UpdateCheck::fetch(std::function<void(const Answer&)> done)
{
    QNetworkReply* reply = UpdateRequest::get(m_network, m_manifestURL, kTimeout, m_tls);
    ++m_running;
    // The body is taken as it arrives and the transfer ends at the cap: an endless answer costs 1 MB.
    reply->setReadBufferSize(64 * 1024);
    // Both handlers share the body and the flag, which must outlive this call.
    auto body = std::make_shared<QByteArray>();
    auto tooLong = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLong] {
        if (*tooLong)
            return;
        // Asks for at most one byte past the cap: a body of exactly 1048576 bytes is accepted, and
        // byte 1048577 shows that it is too long.
        body->append(reply->read(kMaxManifestBytes + 1 - body->size()));
        if (body->size() > kMaxManifestBytes) {
            *tooLong = true;
            // The flag is set before this call because abort() can run the finished handler before
            // it returns, and that handler reads the flag.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLong, done = std::move(done)] {
        // Deletion is deferred because the reply is still emitting this signal and is read below.
        reply->deleteLater();
        // Counted down before `done` runs, so the callback no longer sees this request as under
        // way.
        --m_running;
        // Takes what arrived without being read yet, under the same limit.
        if (!*tooLong && reply->bytesAvailable() > 0)
            body->append(reply->read(kMaxManifestBytes + 1 - body->size()));
        done(judge(reply, *tooLong || body->size() > kMaxManifestBytes ? std::nullopt : std::optional(*body)));
    });
}

UpdateCheck::Answer UpdateCheck::parseManifest(const QByteArray& body)
{
    const auto invalid = [](const QString& detail) {
        return makeUnexpected(UpdateError::of(UpdateError::Kind::invalidManifest, detail));
    };
    if (body.size() > kMaxManifestBytes)
        return invalid(QStringLiteral("it is too long"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Covers both text that does not parse and valid JSON of another kind, such as an array; the
    // detail tells them apart.
    if (!document.isObject())
        return invalid(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("it is not a JSON object"));
    const QJsonObject object = document.object();
    Manifest manifest;
    // All four must be strings. "tag" is required but not kept in the Manifest.
    for (const QString& key :
        { QStringLiteral("version"), QStringLiteral("notes"), QStringLiteral("downloadURL"), QStringLiteral("tag") }) {
        const auto value = JsonRecords::string(object, key);
        if (!value)
            return invalid(value.error().message);
        if (key == QStringLiteral("version"))
            manifest.version = *value;
        else if (key == QStringLiteral("notes"))
            manifest.notes = *value;
        else if (key == QStringLiteral("downloadURL"))
            manifest.downloadURL = QUrl(*value, QUrl::StrictMode);
    }
    // "size", the archive's length in bytes, is optional; a download stops past it.
    constexpr qint64 maxBytes = UpdateDownload::kMaxArchiveBytes;
    if (const QJsonValue size = object.value(QStringLiteral("size")); !size.isUndefined()) {
        const double bytes = size.toDouble(-1);
        // A stated size of 0 is refused, since 0 in the Manifest means that none was given. A
        // fraction such as 1.5 differs from its floor and is refused too.
        if (!size.isDouble() || bytes < 1 || bytes > double(maxBytes) || bytes != std::floor(bytes))
            return invalid(QStringLiteral("its size is not a number of bytes up to %1").arg(maxBytes));
        manifest.size = static_cast<qint64>(bytes);
    }
    // The version becomes part of a file name.
    static const QRegularExpression versionPattern(QStringLiteral("^[0-9A-Za-z.+-]{1,64}$"));
    // A slash does not match, so the version cannot add a folder to the path.
    if (!versionPattern.match(manifest.version).hasMatch())
        return invalid(QStringLiteral("its version is not a version"));
    const QUrl& url = manifest.downloadURL;
    const bool secure = url.scheme() == QStringLiteral("https")
        || (url.scheme() == QStringLiteral("http") && isLoopbackHost(url.host()));
    if (!url.isValid() || url.isRelative() || url.host().isEmpty() || !secure)
        return invalid(QStringLiteral("its download address is not an https address"));
    return manifest;
}

#pragma once

#include <QMetaType>
#include <QString>
#include <QUrl>

// What the updater is doing, with the values each case carries. Equal when the case and every value of it are.
//
// Thread rule: a plain value.
struct UpdateState
{
    enum class Kind { idle, checking, available, downloading, readyToInstall, failed, installing, upToDate };

    Kind kind = Kind::idle;
    QString version; ///< available
    QString notes; ///< available
    QUrl downloadURL; ///< available
    double progress = 0.0; ///< downloading, 0.0 to 1.0
    QString archivePath; ///< readyToInstall: the downloaded archive
    /// Shown to the user as it stands. failed: what failed; readyToInstall: why this installation cannot take the
    /// update itself (empty when it can); installing: what the install waits for (empty when it does not wait).
    QString message;
    /// readyToInstall: why an install asked for could not start yet (a recording runs), shown until it can; empty
    /// otherwise. The archive stays ready meanwhile.
    QString refusal;

    static UpdateState idle() { return {}; }
    static UpdateState checking() { return make(Kind::checking); }
    static UpdateState installing(QString waitingFor = {})
    {
        UpdateState state = make(Kind::installing);
        state.message = std::move(waitingFor);
        return state;
    }
    static UpdateState upToDate() { return make(Kind::upToDate); }
    static UpdateState available(QString version, QString notes, QUrl downloadURL)
    {
        UpdateState state = make(Kind::available);
        state.version = std::move(version);
        state.notes = std::move(notes);
        state.downloadURL = std::move(downloadURL);
        return state;
    }
    static UpdateState downloading(double progress)
    {
        UpdateState state = make(Kind::downloading);
        state.progress = progress;
        return state;
    }
    static UpdateState readyToInstall(QString archivePath, QString notInstallable = {})
    {
        UpdateState state = make(Kind::readyToInstall);
        state.archivePath = std::move(archivePath);
        state.message = std::move(notInstallable);
        return state;
    }
    static UpdateState failed(QString message)
    {
        UpdateState state = make(Kind::failed);
        state.message = std::move(message);
        return state;
    }

    bool operator==(const UpdateState&) const = default;

private:
    static UpdateState make(Kind kind)
    {
        UpdateState state;
        state.kind = kind;
        return state;
    }
};

Q_DECLARE_METATYPE(UpdateState)

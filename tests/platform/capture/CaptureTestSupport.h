#pragma once

#include <memory>

#include <QFile>
#include <QFuture>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>

#include "MeetingCaptureFakes.h"

// An object of type T made, used and destroyed on a thread of its own, as the capture objects live in the
// application.
template <typename T> class OnOwnThread
{
public:
    explicit OnOwnThread(const char* name)
    {
        m_thread.setObjectName(QString::fromLatin1(name));
        m_thread.start();
        QObject context;
        context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &context, [this] { m_object = new T; }, Qt::BlockingQueuedConnection);
    }
    ~OnOwnThread()
    {
        T* object = m_object;
        QMetaObject::invokeMethod(
            object, [object] { delete object; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    T& operator*() { return *m_object; }
    T* operator->() { return m_object; }

private:
    QThread m_thread;
    T* m_object = nullptr;
};

// A copy of pacat named `binary` in `folder`: a player the sound server lists as that application.
inline QString playerNamed(const QTemporaryDir& folder, const QString& binary)
{
    const QString path = folder.filePath(binary);
    QFile::copy(QStringLiteral("/usr/bin/pacat"), path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

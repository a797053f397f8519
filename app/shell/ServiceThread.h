#pragma once

#include <memory>

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

// A service object that lives on a named thread of its own (the capture services: their members are called on
// their thread, by queued calls). The object is made and destroyed on that thread; the thread ends with it.
// Making it waits for its constructor, which only the composition root does, before the event loop runs.
//
// Thread rule: construct and destroy on the composition root's thread; reach the object only by queued calls.
template <typename T> class ServiceThread
{
public:
    explicit ServiceThread(const QString& name)
    {
        m_thread.setObjectName(name);
        m_context.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_context, [this] { m_object = new T; }, Qt::BlockingQueuedConnection);
    }
    ~ServiceThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_object; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    T& operator*() const { return *m_object; }
    T* operator->() const { return m_object; }

private:
    QThread m_thread;
    QObject m_context; // lives on m_thread; destroyed after it has ended
    T* m_object = nullptr;
};

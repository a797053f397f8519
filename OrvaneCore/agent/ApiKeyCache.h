#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include "Expected.h"
#include "agent/ApiKeyStore.h"

// The application's copy of the API key, so that no user of the key waits on the keyring on the GUI thread: a
// keyring that does not answer (a Secret Service that hangs on D-Bus for its 25 s timeout) must not freeze the
// window. The store is read once, off this thread, the first time the key is needed; the key is then kept until
// it changes through save() or remove(). A read that fails counts as no key and is not kept: the next use reads
// again.
//
// Without a keyring service the user may keep a key for this run only (keepForSession()): it lives in this object's
// memory alone, is never written anywhere, and is gone when the program ends. Removing it needs no keyring.
//
// Every store call runs on the cache's own pool thread, one at a time in the order asked, and their results arrive
// in that order: a write asked while a read is under way lands after it and wins. The key is never logged.
//
// Thread rule: GUI thread (the thread the cache lives on); callbacks run on it. The destructor waits for a store
// call still under way, because the store may be destroyed right after the cache.
class ApiKeyCache : public QObject
{
    Q_OBJECT

public:
    using KeyReady = std::function<void(const std::optional<QString>&)>;
    using Written = std::function<void(Expected<void, KeychainError>)>;

    explicit ApiKeyCache(ApiKeyStore& store, QObject* parent = nullptr);
    ~ApiKeyCache() override;

    /// Whether the key (or its absence) is known without a read.
    bool isLoaded() const { return m_loaded; }
    /// The known key; absent while not loaded, when none is stored, or after a failed read.
    std::optional<QString> key() const { return m_key; }

    /// Starts reading the store unless the key is known or a read is under way.
    void load();
    /// Calls `ready` with the key: at once when it is known, else once the read ends (on this thread), unless
    /// `context` was destroyed first.
    void whenLoaded(QObject* context, KeyReady ready);
    /// Stores a new key; the cache holds it once the store succeeded, and keeps the old key when it failed.
    void save(const QString& key, QObject* context, Written done);
    /// Deletes the stored key; the cache holds no key once the store succeeded. A key kept for the session is
    /// dropped even when no keyring service answers.
    void remove(QObject* context, Written done);
    /// Holds `key` in memory for this run, in place of a keyring that cannot store it; a later successful save()
    /// ends that.
    void keepForSession(const QString& key);
    /// Whether the known key is one kept for this run only.
    bool isSessionOnly() const { return m_sessionOnly; }

signals:
    /// The known key changed: a read ended, or a write succeeded.
    void keyChanged();

private:
    struct Waiter
    {
        QPointer<QObject> context;
        KeyReady ready;
    };

    void startRead();
    void onReadFinished(const Expected<std::optional<QString>, KeychainError>& result);
    void write(std::function<Expected<void, KeychainError>()> job, std::optional<QString> newKey, QObject* context,
        Written done);

    ApiKeyStore& m_store;
    std::optional<QString> m_key;
    bool m_loaded = false;
    bool m_reading = false;
    bool m_sessionOnly = false;
    QList<Waiter> m_waiters;
    /// One thread: store calls run in the order they were asked.
    QThreadPool m_pool;
};

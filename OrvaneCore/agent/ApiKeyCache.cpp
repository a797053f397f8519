/*
 * Keeps a copy of the stored API key in memory and runs the store calls on one pool thread. Reads
 * and writes both go through runOn(), which brings each result back to the cache's own thread, so
 * the cached key and its flags need no lock. load() and whenLoaded() lead to startRead() and
 * onReadFinished(); save() and remove() share write().
 */
#include "agent/ApiKeyCache.h"

#include <utility>

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

namespace
{

// Calls `handle` with the job's result on `owner`'s thread once the job ran on `pool`.
template <typename T, typename Handle>
void runOn(QThreadPool& pool, QObject* owner, std::function<T()> job, Handle handle)
{
    // As a child of the owner the watcher dies with it, and a handler not yet called is dropped.
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, owner, [watcher, handle = std::move(handle)]() {
        // Deferred, because the watcher is still emitting this signal and its result is read next.
        watcher->deleteLater();
        handle(watcher->result());
    });
    // Set after connecting, so that a job that ends at once still finds its handler.
    watcher->setFuture(QtConcurrent::run(&pool, std::move(job)));
}

} // namespace

ApiKeyCache::ApiKeyCache(ApiKeyStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("app.orvane.Orvane.keyring"));
}

ApiKeyCache::~ApiKeyCache()
{
    // Queued jobs are waited for too: a save() asked just before still reaches the store, though
    // its callback no longer runs.
    m_pool.waitForDone();
}

void ApiKeyCache::load()
{
    if (m_loaded || m_reading)
        return;
    startRead();
}

void ApiKeyCache::whenLoaded(QObject* context, KeyReady ready)
{
    if (m_loaded) {
        ready(m_key);
        return;
    }
    // During a read load() does nothing and the waiter joins it, so two early callers cost one
    // store read.
    m_waiters.append({ context, std::move(ready) });
    load();
}

void ApiKeyCache::startRead()
{
    m_reading = true;
    // The local reference keeps `this` out of the job, which runs on the pool thread.
    ApiKeyStore& store = m_store;
    runOn<Expected<std::optional<QString>, KeychainError>>(
        m_pool, this, [&store]() { return store.getAPIKey(); },
        [this](const Expected<std::optional<QString>, KeychainError>& result) { onReadFinished(result); });
}

void ApiKeyCache::onReadFinished(const Expected<std::optional<QString>, KeychainError>& result)
{
    m_reading = false;
    if (result) {
        m_key = *result;
        m_loaded = true;
    } else if (!m_loaded) {
        // A failed read counts as no key and is tried again at the next use; a key written meanwhile stays.
        m_key.reset();
    }
    emit keyChanged();
    // The list is taken out first because a callback may call whenLoaded() again; after a failed
    // read that adds a waiter for the next read, which must not alter the list being walked.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter& waiter : waiters) {
        if (waiter.context)
            waiter.ready(m_key);
    }
}

void ApiKeyCache::save(const QString& key, QObject* context, Written done)
{
    ApiKeyStore& store = m_store;
    write([&store, key]() { return store.saveAPIKey(key); }, key, context, std::move(done));
}

void ApiKeyCache::remove(QObject* context, Written done)
{
    ApiKeyStore& store = m_store;
    // The nullopt is the state to hold afterwards and also how write() recognises a removal.
    write([&store]() { return store.deleteAPIKey(); }, std::nullopt, context, std::move(done));
}

void ApiKeyCache::keepForSession(const QString& key)
{
    m_key = key;
    m_loaded = true;
    m_sessionOnly = true;
    emit keyChanged();
}

void ApiKeyCache::write(
    std::function<Expected<void, KeychainError>()> job, std::optional<QString> newKey, QObject* context, Written done)
{
    const QPointer<QObject> target(context);
    runOn<Expected<void, KeychainError>>(m_pool, this, std::move(job),
        [this, newKey = std::move(newKey), target, done = std::move(done)](Expected<void, KeychainError> result) {
            // A key of this session only needs no keyring to go.
            if (!result && !newKey && m_sessionOnly && result.error().noService)
                result = {};
            if (result) {
                m_key = newKey;
                m_loaded = true;
                m_sessionOnly = false;
                emit keyChanged();
            }
            // The cache is updated even when the context is gone; only the callback is skipped, as
            // it is for a null context.
            if (target)
                done(result);
        });
}

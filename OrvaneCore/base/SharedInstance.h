#pragma once

#include <atomic>

#include <QtGlobal>

// The one way a service is reached without being passed in: the composition root constructs the service and
// installs it; X::shared() then returns it. A service derives from SharedInstance<Itself>; it never constructs
// itself lazily and never installs itself.
//
//     LogStore log;                                  // the composition root, in dependency order
//     LogStore::Installer installedLog(log);         // installed until the installer goes, before the service
//     ...
//     LogStore::shared().log(...);                   // where the service is not passed in
//
// Thread rule: shared() and hasShared() may be called from any thread; the pointer is an atomic, so a reader on
// another thread sees either no instance or a fully constructed one. Installing and removing belong to the thread
// of the composition root (or the test's fixture); the instance must outlive every caller of shared(), which the
// root ensures by installing it before and removing it after the services and threads that use it.
template <typename T> class SharedInstance
{
public:
    /// The installed instance; one must be installed.
    static T& shared()
    {
        T* instance = s_instance.load(std::memory_order_acquire);
        Q_ASSERT_X(instance, "SharedInstance::shared", "no instance installed");
        return *instance;
    }

    /// Whether an instance is installed.
    static bool hasShared() { return s_instance.load(std::memory_order_acquire) != nullptr; }

    /// Installs `instance` while the installer exists; made after the instance, it goes before it. One installer
    /// of a type at a time.
    class Installer
    {
    public:
        explicit Installer(T& instance)
            : m_instance(&instance)
        {
            T* expected = nullptr;
            [[maybe_unused]] const bool installed
                = s_instance.compare_exchange_strong(expected, m_instance, std::memory_order_acq_rel);
            Q_ASSERT_X(installed, "SharedInstance::Installer", "an instance is installed already");
        }
        ~Installer()
        {
            T* expected = m_instance;
            s_instance.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
        }
        Installer(const Installer&) = delete;
        Installer& operator=(const Installer&) = delete;

    private:
        T* m_instance;
    };

protected:
    SharedInstance() = default;
    ~SharedInstance() = default;
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

private:
    static inline std::atomic<T*> s_instance { nullptr };
};

#pragma once

#include <QObject>

class QSocketNotifier;

// Wakes a Qt thread from a real-time thread without a lock: wake() writes to an eventfd, which a socket notifier
// on the owner's thread turns into the woken() signal. Several wakes before the owner runs give one signal.
//
// Thread rule: wake() may be called from any thread at any time (it never blocks or allocates); everything else
// belongs to the thread the object lives on.
namespace audio::detail
{

class Wakeup : public QObject
{
    Q_OBJECT

public:
    explicit Wakeup(QObject* parent = nullptr);
    ~Wakeup() override;

    /// Asks for woken() on the owner's thread. Any thread; async-signal-safe.
    void wake() noexcept;

signals:
    void woken();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace audio::detail

#pragma once

#include <atomic>
#include <optional>

#include <pulse/pulseaudio.h>

#include <QList>
#include <QObject>
#include <QString>

#include "PlaybackStreamSource.h"
#include "detail/Wakeup.h"

// One connection to the sound server (PulseAudio, or PipeWire's pulse server) on a libpulse threaded main loop.
// Queries are answered synchronously: the caller holds the main-loop lock and waits for the answer; each item is
// copied on the caller's thread while the main-loop thread waits for it to be taken, so nothing is allocated on
// the main-loop thread. Server events (sources, the server's defaults, playback streams, loss of the connection)
// set bits and wake the owner's thread, where they become signals.
//
// Thread rule: every member is called on the thread the context lives on; its signals are emitted there. Only
// the libpulse callbacks run on the main-loop thread ("app.orvane.Orvane.pulse").
namespace orvane::audio
{

struct SourceInfo
{
    quint32 index = PA_INVALID_INDEX;
    QString name;
    QString description;
    int channels = 0;
    double sampleRate = 0;
    int sampleFormat = 0;
    bool isMonitor = false;
};

struct SinkInfo
{
    quint32 index = PA_INVALID_INDEX;
    QString name;
    QString monitorSourceName;
};

struct ServerInfo
{
    QString defaultSourceName;
    QString defaultSinkName;
};

class PulseAudioContext : public QObject
{
    Q_OBJECT

public:
    explicit PulseAudioContext(QObject* parent = nullptr);
    ~PulseAudioContext() override;

    /// Connects unless connected (never starting a server); returns 0 or the PulseAudio error code.
    int ensureConnected();
    bool isReady() const;

    std::optional<ServerInfo> serverInfo();
    QList<SourceInfo> sources();
    std::optional<SourceInfo> sourceByName(const QString& name);
    std::optional<SinkInfo> sinkByIndex(quint32 index);
    QList<PlaybackStreamInfo> playbackStreams();

    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    /// Valid while connected; use only under the main-loop lock.
    pa_context* context() const { return m_context; }

signals:
    /// A source appeared or went, or the server's default source or sink changed.
    void devicesChanged();
    /// A playback stream appeared, went or changed.
    void playbackStreamsChanged();
    /// The connection to the server was lost.
    void disconnected();

private:
    enum EventBit : unsigned { DevicesBit = 1, PlaybackBit = 2, DisconnectedBit = 4 };

    static void stateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(
        pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    void dispatchEvents();
    void dropContext();
    template <typename Info, typename Issue, typename Copy> bool query(Issue&& issue, Copy&& copy);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    detail::Wakeup* m_wakeup;
    std::atomic<unsigned> m_events { 0 };
};

// Holds the main-loop lock for a scope.
class MainloopLock
{
public:
    explicit MainloopLock(pa_threaded_mainloop* loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(m_loop); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

} // namespace orvane::audio

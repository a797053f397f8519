#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <pulse/pulseaudio.h>

#include <QList>
#include <QObject>
#include <QString>

#include "Expected.h"
#include "audio/PlaybackStreamSource.h"
#include "detail/Wakeup.h"

// One connection to the sound server (PulseAudio, or PipeWire's pulse server) on a libpulse threaded main loop.
// Queries are answered synchronously: the caller holds the main-loop lock and waits for the answer. Each item is
// copied by its callback into fixed-size records made beforehand on the caller's thread (an SPSC ring), and the
// callback only signals: the main-loop thread never waits for the caller and allocates nothing, so captures on
// the same connection go on during a listing. Every wait for the server (connecting, opening a stream, a query)
// ends after kServerTimeout; a server that does not answer by then is an error (PA_ERR_TIMEOUT), not a hang.
// Server events (sources, the server's defaults, playback streams, loss of the connection) set bits and wake
// the owner's thread, where they become signals.
//
// Thread rule: every member is called on the thread the context lives on; its signals are emitted there. Only
// the libpulse callbacks run on the main-loop thread ("app.orvane.Orvane.pulse").
namespace audio::detail
{
struct QueryState;
}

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

/// The monitor source of the server's default output, found by its name, or empty when it has none. Never
/// "@DEFAULT_MONITOR@": PipeWire resolves that to the microphone.
QString defaultSinkMonitorName(const ServerInfo& server, const QList<SourceInfo>& sources);

class PulseAudioContext : public QObject
{
    Q_OBJECT

public:
    /// The longest wait for the sound server; past it, the server counts as stuck.
    static constexpr std::chrono::milliseconds kServerTimeout { 3000 };
    /// More items than this in one answer fail the query (PA_ERR_TOOLARGE).
    static constexpr std::size_t kMaxItems = 128;

    explicit PulseAudioContext(QObject* parent = nullptr);
    ~PulseAudioContext() override;

    /// Connects unless connected (never starting a server); returns 0 or the PulseAudio error code
    /// (PA_ERR_TIMEOUT when the server did not answer within kServerTimeout).
    int ensureConnected();
    bool isReady() const;

    // Queries: the answer, or the PulseAudio error code (PA_ERR_TIMEOUT for a server that does not answer).
    Expected<ServerInfo, int> serverInfo();
    Expected<QList<SourceInfo>, int> sources();
    /// None when there is no such source.
    Expected<std::optional<SourceInfo>, int> sourceByName(const QString& name);
    /// None when there is no such sink.
    Expected<std::optional<SinkInfo>, int> sinkByIndex(quint32 index);
    Expected<QList<PlaybackStreamInfo>, int> playbackStreams();

    /// Asks for the source list and returns at once; sourcesListed() brings the answer. Asked again while an
    /// answer is due, the list is asked for once more after it. A server that does not answer sends nothing.
    void requestSources();

    /// Under the main-loop lock: waits until `done` holds; false when kServerTimeout passed first. `done` is
    /// checked whenever the main loop signals.
    bool waitForServer(const std::function<bool()>& done);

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
    /// The answer to requestSources().
    void sourcesListed(const QList<SourceInfo>& sources);

private:
    enum EventBit : unsigned { DevicesBit = 1, PlaybackBit = 2, DisconnectedBit = 4 };

    static void stateCallback(pa_context* context, void* userdata);
    static void subscribeCallback(
        pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata);
    void dispatchEvents();
    void collectSources();
    void dropContext();
    template <typename Issue, typename Take> int query(Issue&& issue, Take&& take);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;
    audio::detail::Wakeup* m_wakeup;
    std::atomic<unsigned> m_events { 0 };
    // The source list asked for by requestSources() (owner's thread, under the main-loop lock).
    std::unique_ptr<audio::detail::QueryState> m_listing;
    pa_operation* m_listingOp = nullptr;
    bool m_listAgain = false;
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

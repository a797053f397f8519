#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <pulse/pulseaudio.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include "audio/AudioBuffer.h"
#include "audio/AudioBufferStream.h"
#include "detail/CaptureDrain.h"
#include "detail/Wakeup.h"

// One record stream on the server, delivered as float buffers into an AudioBufferStream.
//
// The read callback runs on the main-loop thread: it copies the server's fragments (20 ms asked for) into a
// bounded SPSC ring (two seconds) and wakes the stream's drain thread; it allocates nothing, takes no lock and
// touches no QObject. The drain thread (audio::detail::CaptureDrain) turns the ring into buffers of whole frames and
// queues them for the owner's thread, so an owner that stalls loses nothing; if the drain thread itself falls
// two seconds behind, the loss is logged and zeros of its length take its place. The stream's length thus
// follows the clock. Each buffer carries its capture time: the stream's origin plus the audio before it.
//
// Thread rule: every member is called on the thread the stream lives on, which must be the context's.
class PulseAudioContext;

class PulseCaptureStream : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        /// The source to record; empty: the server's default.
        QString device;
        /// Float32 at any rate and channel count; the server converts the source's own format.
        AudioFormat format;
        /// Record only this playback stream (the device must then be its sink's monitor source).
        std::optional<quint32> monitorStreamIndex;
        /// Never let the server move the stream to another source.
        bool dontMove = false;
        /// When the stream must begin (steady clock): where the first audio comes more than two fragments later
        /// (the source was still suspended, say), silence of the difference goes ahead of it. None: it begins
        /// with its first audio.
        std::optional<std::chrono::steady_clock::time_point> startsAt;
    };

    static constexpr int kFragmentMilliseconds = 20;
    static constexpr int kRingMilliseconds = 2000;

    PulseCaptureStream(
        PulseAudioContext& context, Options options, AudioBufferStream* output, QObject* parent = nullptr);
    ~PulseCaptureStream() override;

    /// Connects the stream and waits (at most PulseAudioContext::kServerTimeout) until it records; returns 0 or
    /// the PulseAudio error code (PA_ERR_TIMEOUT for a server that does not answer).
    int open();
    /// Disconnects, delivers what is still in the ring, and leaves the output stream as it is.
    void close();

    AudioBufferStream* output() const { return m_output; }
    const Options& options() const { return m_options; }
    /// The source the server records from now (it changes when the server moves the stream).
    QString deviceName() const;
    qint64 framesDelivered() const { return m_framesDelivered; }
    /// Frames lost to overflows (and put back as silence).
    qint64 framesDropped() const { return m_drain->samplesLost() / m_options.format.channels; }
    /// Once the server ended the stream: when its audio ended, i.e. when its last sample was recorded (steady
    /// clock); none before.
    std::optional<std::chrono::steady_clock::time_point> endedAt() const;
    /// Test seam: holds the drain thread, as if the machine starved it (see CaptureDrain::setHeld()).
    void holdDrain(bool held) const { m_drain->setHeld(held); }
    /// The longest time between two read callbacks so far, in seconds.
    double largestCallbackGapSeconds() const { return double(m_largestGapNs.load()) / 1e9; }

signals:
    /// The server ended the stream (its source or playback stream went away); the owner decides what follows.
    void ended();
    /// The server moved the stream to another source.
    void moved();

private:
    static void readCallback(pa_stream* stream, size_t bytes, void* userdata);
    static void stateCallback(pa_stream* stream, void* userdata);
    static void movedCallback(pa_stream* stream, void* userdata);
    /// How long `samples` interleaved samples of the stream's format last, in nanoseconds.
    qint64 audioNs(std::uint64_t samples) const;
    void releaseStream(bool disconnect);
    void deliver();

    PulseAudioContext& m_context;
    Options m_options;
    QPointer<AudioBufferStream> m_output;
    pa_stream* m_stream = nullptr;
    std::unique_ptr<audio::detail::CaptureDrain> m_drain;
    audio::detail::Wakeup* m_wakeup;
    qint64 m_framesDelivered = 0;
    // Written on the main-loop thread, read on the owner's.
    std::atomic<bool> m_open { false };
    std::atomic<bool> m_ended { false };
    std::atomic<bool> m_moved { false };
    std::atomic<qint64> m_endedAt { 0 }; // steady clock, ns
    std::atomic<qint64> m_largestGapNs { 0 };
    // Main-loop thread only.
    qint64 m_lastCallbackNs = 0;
    std::uint64_t m_samplesRead = 0;
    qint64 m_startsAtNs = 0; // Options::startsAt until the first callback, else 0
    // When the stream's first sample was recorded (steady clock, ns): the earliest of (callback time less the
    // audio read so far) over the callbacks. A callback can only come late, never early, so this is the least
    // delayed callback's reckoning, whatever the scheduler did to the others. 0 before the first callback.
    // Written on the main-loop thread; the owner's thread reads it to give each buffer its capture time.
    std::atomic<qint64> m_originNs { 0 };
};

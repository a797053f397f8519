#pragma once

#include <chrono>
#include <optional>

#include <QPointer>
#include <QTimer>

#include "PulseAudioContext.h"
#include "PulseCaptureStream.h"
#include "audio/AudioInputStreamer.h"

// Microphone capture on the sound server. The server delivers the requested rate as one channel (it averages
// the device's channels and resamples), in 20 ms fragments. A capture is not pinned to its device: when the
// device goes away the server moves the stream to another source (or, where it ends it, the streamer reopens it
// on the default input), so the consumer's stream runs on; currentDevice() keeps naming the selected device.
// When no capture can be opened again (the sound server itself went away, or no input is left), the streamer
// tries again and again, kRetryFirst apart at first and at most kRetryLast, and puts silence into the stream for
// the time without a capture: the stream keeps the clock's length however long the server is gone.
// captureInterrupted() tells when that begins and ends.
//
// Every call that asks the server waits at most PulseAudioContext::kServerTimeout; a server that does not answer
// by then is an error (StartFailed with PA_ERR_TIMEOUT, or an empty list with a warning logged). The lists sent
// by devicesChanged() are asked for without waiting at all.
//
// Thread rule: every member is called on the thread the streamer lives on (see AudioInputStreamer); the capture
// callbacks run on the context's main-loop thread and only fill a ring.
class PulseAudioInputStreamer final : public AudioInputStreamer
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRetryFirst { 100 };
    static constexpr std::chrono::milliseconds kRetryLast { 1000 };

    explicit PulseAudioInputStreamer(QObject* parent = nullptr);
    ~PulseAudioInputStreamer() override;

    Expected<AudioBufferStream*, AudioInputStreamerError> start(double sampleRate) override;
    void stop() override;
    Expected<void, AudioInputStreamerError> selectDevice(const AudioDevice& device) override;
    QList<AudioDevice> listInputDevices() override;
    std::optional<AudioDevice> defaultInputDevice() override;

    /// The running capture, for diagnostics (frames delivered and dropped, callback gaps); null when idle.
    const PulseCaptureStream* capture() const { return m_capture; }

private:
    bool ensureServer();
    /// The default input, none when there is none; the PulseAudio error when the server did not answer.
    Expected<std::optional<AudioDevice>, int> queryDefaultInput();
    void haltCapture();
    Expected<void, AudioInputStreamerError> negotiateFormat();
    PulseCaptureStream* openCapture(const PulseCaptureStream::Options& options, AudioBufferStream* stream, int& error);
    void retireCapture();
    void followVanishedDevice();
    /// Opens a capture again after one ended; without success, tries again later.
    void resumeCapture();
    /// Puts silence into the stream for the time from m_gapFilledUntil up to `until`.
    void fillGap(std::chrono::steady_clock::time_point until);

    PulseAudioContext* m_context;
    PulseCaptureStream* m_capture = nullptr; // a child; replaced captures are deleted later
    QPointer<AudioBufferStream> m_stream;
    // While no capture runs in a running stream: what to reopen, when the last capture's audio ended, and up to
    // when silence stands in for it.
    QTimer m_retry;
    std::chrono::milliseconds m_retryDelay = kRetryFirst;
    PulseCaptureStream::Options m_resumeOptions;
    std::chrono::steady_clock::time_point m_gapStart;
    std::optional<std::chrono::steady_clock::time_point> m_gapFilledUntil;
    bool m_interrupted = false;
    bool m_isRunning = false;
    bool m_isInitialized = false;
    double m_requestedSampleRate = 16000;
};

#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <QHash>
#include <QTimer>

#include "PulseAudioContext.h"
#include "PulseCaptureStream.h"
#include "audio/PlaybackStreamSource.h"
#include "detail/SinkLatencyHold.h"

// The applications' playback streams on the sound server, and the capture of one of them alone through its
// sink's monitor (pa_stream_set_monitor_stream). Captures are pinned (DONT_MOVE): a capture whose playback
// stream ended would otherwise be moved to the default source and record the microphone without an error.
// When the connection to the server is lost (the server went away; every capture ends with it), the source
// connects again, kRetryFirst apart at first and at most kRetryLast, and then reports playbackStreamsChanged(),
// so its users find the streams of the new server.
//
// Thread rule: every member is called on the thread the source lives on; the capture callbacks run on the
// context's main-loop thread and only fill a ring.
class PulsePlaybackStreamSource final : public PlaybackStreamSource
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRetryFirst { 100 };
    static constexpr std::chrono::milliseconds kRetryLast { 1000 };

    explicit PulsePlaybackStreamSource(QObject* parent = nullptr);
    ~PulsePlaybackStreamSource() override;

    QList<PlaybackStreamInfo> listPlaybackStreams() override;
    Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> tryListPlaybackStreams() override;
    Expected<AudioBufferStream*, AudioInputStreamerError> startCapture(
        quint32 index, const AudioFormat& format) override;
    void stopCapture(AudioBufferStream* stream) override;
    /// Holds every output (and each that appears) to a short latency while on; see detail::SinkLatencyHold.
    void setWatchingNewStreams(bool watching) override;

    /// The monitor source of the server's default output; empty when there is none.
    QString defaultSinkMonitorSource();

private:
    /// 0 when connected, else the PulseAudio error code of the attempt.
    int ensureServer();
    void endCapture(AudioBufferStream* stream);
    void reconnect();
    /// Gives each output a latency hold while watching, and none otherwise.
    void updateLatencyHolds();

    PulseAudioContext* m_context;
    QHash<AudioBufferStream*, PulseCaptureStream*> m_captures; // both children of this
    bool m_watching = false;
    std::vector<std::unique_ptr<audio::detail::SinkLatencyHold>> m_latencyHolds;
    QTimer m_reconnect;
    std::chrono::milliseconds m_reconnectDelay = kRetryFirst;
};

#pragma once

#include <QHash>

#include "PulseAudioContext.h"
#include "PulseCaptureStream.h"
#include "audio/PlaybackStreamSource.h"

// The applications' playback streams on the sound server, and the capture of one of them alone through its
// sink's monitor (pa_stream_set_monitor_stream). Captures are pinned (DONT_MOVE): a capture whose playback
// stream ended would otherwise be moved to the default source and record the microphone without an error.
//
// Thread rule: every member is called on the thread the source lives on; the capture callbacks run on the
// context's main-loop thread and only fill a ring.
namespace orvane::audio
{

class PulsePlaybackStreamSource final : public PlaybackStreamSource
{
    Q_OBJECT

public:
    explicit PulsePlaybackStreamSource(QObject* parent = nullptr);
    ~PulsePlaybackStreamSource() override;

    QList<PlaybackStreamInfo> listPlaybackStreams() override;
    Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> tryListPlaybackStreams() override;
    Expected<AudioBufferStream*, AudioInputStreamerError> startCapture(
        quint32 index, const AudioFormat& format) override;
    void stopCapture(AudioBufferStream* stream) override;

    /// The monitor source of the server's default output; empty when there is none.
    QString defaultSinkMonitorSource();

private:
    /// 0 when connected, else the PulseAudio error code of the attempt.
    int ensureServer();
    void endCapture(AudioBufferStream* stream);

    PulseAudioContext* m_context;
    QHash<AudioBufferStream*, PulseCaptureStream*> m_captures; // both children of this
};

} // namespace orvane::audio

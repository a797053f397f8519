#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include "Expected.h"
#include "audio/AudioBuffer.h"
#include "audio/AudioBufferStream.h"
#include "audio/AudioInputStreamer.h"

// One application's playback stream as the sound server lists it. The application, process and binary are
// what the client says of itself.
struct PlaybackStreamInfo
{
    quint32 index = 0;
    quint32 sinkIndex = 0;
    QString name;
    QString applicationName;
    QString processBinary;
    qint64 processId = 0;
    bool corked = false;
    bool muted = false;
    AudioFormat format;

    bool operator==(const PlaybackStreamInfo&) const = default;
};

Q_DECLARE_METATYPE(PlaybackStreamInfo)

// The applications' playback streams and the capture of one of them alone (what the meeting-audio capture
// records). A capture ends when its playback stream ends or is moved away in a way the server cannot follow;
// the stream then finishes, and the owner lists again and re-attaches.
//
// Thread rule: every member is called on the thread the source lives on, where its signals and its streams'
// buffers arrive.
class PlaybackStreamSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    /// Every playback stream, in the server's order; empty when the server cannot be asked.
    virtual QList<PlaybackStreamInfo> listPlaybackStreams() = 0;
    /// Every playback stream, in the server's order; the server's error when it cannot be asked.
    virtual Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> tryListPlaybackStreams() = 0;
    /// Records playback stream `index` alone, delivered in `format`; the stream belongs to the source.
    virtual Expected<AudioBufferStream*, AudioInputStreamerError> startCapture(quint32 index, const AudioFormat& format)
        = 0;
    /// Ends a capture that startCapture() returned; its stream finishes.
    virtual void stopCapture(AudioBufferStream* stream) = 0;
    /// While on, a stream that starts can be captured from its first audio: the server is kept from rendering
    /// any output far ahead (what it rendered before a capture began never reaches that capture). A source whose
    /// server needs nothing for that ignores it.
    virtual void setWatchingNewStreams(bool) { }

signals:
    /// A playback stream appeared, ended or changed (corked, moved, renamed).
    void playbackStreamsChanged();
};

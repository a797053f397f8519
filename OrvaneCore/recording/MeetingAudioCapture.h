#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "audio/AudioBufferStream.h"
#include "audio/MeetingApplication.h"
#include "audio/PlaybackStreamSource.h"
#include "recording/MeetingAudioMixer.h"

class CaptureBufferRouter;
class Clock;

// The meeting-audio stream of one recording on Linux: records every playback stream of the meeting applications
// alone, now and as streams appear, and mixes them into one continuous 16 kHz mono stream (MeetingAudioMixer)
// that it hands to the router every 20 ms. The stream runs from the recording's start whether or not any
// application plays: silence holds the places before the first capture and between captures, so what is
// captured later lands at its time in the meeting. A capture that ends (its stream ended, was moved or killed)
// is dropped, and the streams are listed again about 200 ms later to attach to what replaced it. The
// applications may change while it runs (one that starts during the recording).
//
// The stream never falls silent without saying why: while no stream of the applications is captured, and when a
// matched stream is muted or plays (not paused) while its capture delivers only silence for about 10 s, it gives
// a warning (warningChanged(), empty once all is well again).
//
// Thread rule: lives on the playback-stream source's thread, where every member is called and every capture's
// buffers arrive. `pace` is called there too and gives the present position in 16 kHz frames.
class MeetingAudioCapture : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 20;
    static constexpr int kRelistDelayMs = 200;
    static constexpr std::chrono::milliseconds kSilenceWarningAfter { 10000 };

    MeetingAudioCapture(PlaybackStreamSource& source, QList<MeetingApplication> applications,
        CaptureBufferRouter& router, std::function<qint64()> pace, const Clock& clock);
    ~MeetingAudioCapture() override;

    /// Attaches to the applications' streams playing now and follows the list from here on.
    void start();
    /// Ends every capture and hands on the rest of the stream up to position `end` (the present when none).
    void stop(std::optional<qint64> end);
    /// The applications whose streams are captured from now on (those captured already go on to their end).
    void setApplications(QList<MeetingApplication> applications);
    /// Captured samples that could not be placed in the stream.
    qint64 droppedFrames() const { return m_mixer.droppedFrames(); }
    /// Whether any stream was captured since start().
    bool capturedAnyStream() const { return m_capturedAnyStream; }

signals:
    void warningChanged(const QString& warning);

private:
    struct Capture
    {
        QPointer<AudioBufferStream> stream;
        QString application;
        bool corked = false;
        bool muted = false;
        qint64 silentFrames = 0;
    };

    void attach();
    void onBuffer(quint32 index, const AudioBuffer& buffer);
    void onFinished(quint32 index);
    void tick();
    void updateWarning();
    const MeetingApplication* applicationOf(const PlaybackStreamInfo& stream) const;

    PlaybackStreamSource& m_source;
    QList<MeetingApplication> m_applications;
    CaptureBufferRouter& m_router;
    std::function<qint64()> m_pace;
    const qint64 m_silenceWarningFrames;
    MeetingAudioMixer m_mixer;
    std::map<quint32, Capture> m_captures;
    QTimer m_tick;
    QTimer m_relist;
    QString m_warning;
    bool m_running = false;
    bool m_capturedAnyStream = false;
};

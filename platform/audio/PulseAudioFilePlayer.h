#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <pulse/pulseaudio.h>

#include <QObject>
#include <QString>

#include "meetingaudio/AudioFilePlayer.h"

// Plays an Ogg Opus file on the sound server's default output, at 48 kHz in the file's channels.
//
// play() opens the file at once (so a file opusfile cannot read is refused with its reason) and one playback
// stream for it. A decoder thread reads the file into a bounded SPSC ring (half a second); the stream's write
// callback, on the main-loop thread, copies from the ring into the server's buffer and allocates nothing, takes
// no lock of its own and touches no QObject. The decoder hands its audio over itself too, under the main-loop
// lock, so an underrun ends as soon as it has decoded more. Pause corks the stream; seek flushes it and has the
// decoder call op_pcm_seek; the position is the last seek point plus the time the server has played since then.
// Once the decoder has reached the end, the stream is drained; after the drain the player reports "stopped".
//
// Thread rule: every member is called on the thread the player lives on; the state report is made there too.
// The decoder thread and the main-loop thread never touch the player's QObject side.
class PulseAudioContext;
namespace audio::detail
{
class Wakeup;
}

class PulseAudioFilePlayer final : public QObject, public AudioFilePlayer
{
    Q_OBJECT

public:
    explicit PulseAudioFilePlayer(QObject* parent = nullptr);
    ~PulseAudioFilePlayer() override;

    void setStateHandler(StateHandler handler) override;
    Expected<void, QString> play(const QString& path) override;
    void resume() override;
    void pause() override;
    void stop() override;
    bool seek(double seconds) override;
    std::optional<double> currentTime() const override;
    std::optional<double> totalTime() const override;

private:
    struct Session;

    void closeSession();
    void setCorked(bool corked);
    void reportEnd();
    static void writeCallback(pa_stream* stream, size_t bytes, void* userdata);
    static void stateCallback(pa_stream* stream, void* userdata);
    static void drainCallback(pa_stream* stream, int success, void* userdata);

    PulseAudioContext* m_context; // child
    audio::detail::Wakeup* m_wakeup; // child
    StateHandler m_stateHandler;
    std::unique_ptr<Session> m_session;
    // The stream is started once the caller's seek that follows play() has been made.
    bool m_startPending = false;
};

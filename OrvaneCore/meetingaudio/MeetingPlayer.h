#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "meetingaudio/AudioFilePlayer.h"

class Clock;
class QTimer;

// Plays a saved meeting's recording for the meeting screen: the whole file, from a time, or one segment that
// stops at its end. A small state machine over one AudioFilePlayer: it polls the player's position every 0.1 s
// while playing (the segment end is found by that poll, so a segment may run up to one poll past its end) and
// mirrors the player's own state reports. A file the player refuses is logged ("orvane.MeetingPlayer") and
// changes nothing.
//
// Thread rule: created, used and destroyed on the GUI thread; the player's state reports may come from any
// thread and are queued to it.
class MeetingPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(double currentTime READ currentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double totalTime READ totalTime NOTIFY totalTimeChanged)

public:
    static constexpr std::chrono::milliseconds kPollInterval { 100 };

    /// `clock` gives the poll's interval and must outlive the object.
    MeetingPlayer(std::unique_ptr<AudioFilePlayer> player, const Clock& clock, QObject* parent = nullptr);
    ~MeetingPlayer() override;

    bool isPlaying() const { return m_isPlaying; }
    bool isPaused() const { return m_isPaused; }
    double currentTime() const { return m_currentTime; }
    double totalTime() const { return m_totalTime; }
    /// The file the last accepted start opened; none before the first.
    const std::optional<QString>& loadedFile() const { return m_loadedFile; }
    std::optional<double> segmentEndTime() const { return m_segmentEndTime; }
    bool isPolling() const;

    /// Resumes the paused loaded file, or plays `path` from its beginning.
    void play(const QString& path);
    /// Plays from `start` and stops when the position reaches `end`.
    void playSegment(const QString& path, double start, double end);
    /// Plays from `start` to the end of the file.
    void playFrom(const QString& path, double start);
    /// pause() while playing, else play(path).
    void togglePlayPause(const QString& path);
    void pause();
    /// Stops and sets the position to 0.
    void stop();
    /// Moves the position; not clamped (the screen limits it to 0 and totalTime).
    void seek(double seconds);

signals:
    void isPlayingChanged();
    void isPausedChanged();
    void currentTimeChanged();
    void totalTimeChanged();

private:
    void startAt(const QString& path, double start, std::optional<double> segmentEnd, const char* failure);
    void setPlaying(bool playing, bool paused);
    void setCurrentTime(double seconds);
    void startPolling();
    void stopPolling();
    void tick();
    void applyState(AudioFilePlayer::PlaybackState state);
    bool isLoaded(const QString& path) const;

    std::unique_ptr<AudioFilePlayer> m_player;
    const Clock& m_clock;
    QTimer* m_pollTimer = nullptr; // child; at most one
    bool m_isPlaying = false;
    bool m_isPaused = false;
    double m_currentTime = 0;
    double m_totalTime = 0;
    std::optional<double> m_segmentEndTime;
    std::optional<QString> m_loadedFile;
};

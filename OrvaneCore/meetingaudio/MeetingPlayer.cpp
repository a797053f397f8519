/*
 * Drives one audio player and turns its position and reports into the state and signals the screen
 * shows. A successful start or resume sets the flags and starts a timer, whose tick() reads the
 * position and length and ends a segment. Pausing, stopping, or a report of either ends the timer.
 * The player's reports are queued, so they are applied from the event loop and not inside the call
 * that caused them.
 */
#include "meetingaudio/MeetingPlayer.h"

#include <utility>

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include "base/Clock.h"

namespace
{
Q_LOGGING_CATEGORY(lcMeetingPlayer, "orvane.MeetingPlayer")

// Two names of one file are the same file (a relative name, a "./" or a doubled slash do not count).
QString canonicalName(const QString& path)
{
    // Works on the name alone: symbolic links are not followed, so a link and its target count as
    // two files.
    return QFileInfo(path).absoluteFilePath();
}
} // namespace

MeetingPlayer::MeetingPlayer(std::unique_ptr<AudioFilePlayer> player, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_clock(clock)
{
    // Reports come from the player's thread; a queued call to this object is dropped if it is gone by then.
    m_player->setStateHandler([this](AudioFilePlayer::PlaybackState state) {
        QMetaObject::invokeMethod(
            this, [this, state] { applyState(state); }, Qt::QueuedConnection);
    });
}

MeetingPlayer::~MeetingPlayer()
{
    // Polling ends before the player is destroyed, because tick() calls it.
    stopPolling();
    m_player->stop();
    // The player's threads end with it, so no report can start after this object is gone.
    m_player.reset();
}

bool MeetingPlayer::isPolling() const
{
    return m_pollTimer != nullptr;
}

bool MeetingPlayer::isLoaded(const QString& path) const
{
    return m_loadedFile && canonicalName(*m_loadedFile) == canonicalName(path);
}

void MeetingPlayer::play(const QString& path)
{
    // Clears the end of an earlier segment, so that playback, resumed or new, runs on to the end
    // of the file.
    m_segmentEndTime.reset();
    // Being loaded is not enough to resume: after a stop the file is still remembered but not
    // paused, and it is opened again from its beginning.
    if (isLoaded(path) && m_isPaused) {
        m_player->resume();
    } else {
        if (auto played = m_player->play(path); !played) {
            qCCritical(lcMeetingPlayer, "Playback failed: %s", qUtf8Printable(played.error()));
            return;
        }
        m_loadedFile = path;
    }
    setPlaying(true, false);
    startPolling();
}

void MeetingPlayer::playSegment(const QString& path, double start, double end)
{
    startAt(path, start, end, "Segment playback failed: %s");
}

void MeetingPlayer::playFrom(const QString& path, double start)
{
    startAt(path, start, std::nullopt, "Play-from failed: %s");
}

// `failure` is the log's format string and must hold exactly one %s, for the player's reason. A
// file that is playing or paused is only moved; any other is opened, which starts it at its
// beginning, and then moved to `start`.
void MeetingPlayer::startAt(const QString& path, double start, std::optional<double> segmentEnd, const char* failure)
{
    // playFrom() passes no end, which also clears the end of an earlier segment.
    m_segmentEndTime = segmentEnd;
    if (isLoaded(path) && (m_isPlaying || m_isPaused)) {
        // The move comes before the resume, so nothing is heard from the old position.
        m_player->seek(start);
        if (m_isPaused)
            m_player->resume();
    } else {
        if (auto played = m_player->play(path); !played) {
            qCCritical(lcMeetingPlayer, failure, qUtf8Printable(played.error()));
            return;
        }
        m_loadedFile = path;
        m_player->seek(start);
    }
    setPlaying(true, false);
    // Shows the new position at once instead of at the first poll, 0.1 s later.
    setCurrentTime(start);
    startPolling();
}

void MeetingPlayer::togglePlayPause(const QString& path)
{
    if (m_isPlaying)
        pause();
    else
        play(path);
}

void MeetingPlayer::pause()
{
    m_player->pause();
    setPlaying(false, true);
    stopPolling();
}

void MeetingPlayer::stop()
{
    m_player->stop();
    setPlaying(false, false);
    m_segmentEndTime.reset();
    setCurrentTime(0);
    stopPolling();
}

void MeetingPlayer::seek(double seconds)
{
    m_player->seek(seconds);
    setCurrentTime(seconds);
}

void MeetingPlayer::setPlaying(bool playing, bool paused)
{
    // Both flags are written before either signal goes out, so a slot that reads the two never
    // sees a half-made change.
    const bool playingChanged = m_isPlaying != playing;
    const bool pausedChanged = m_isPaused != paused;
    m_isPlaying = playing;
    m_isPaused = paused;
    if (playingChanged)
        emit isPlayingChanged();
    if (pausedChanged)
        emit isPausedChanged();
}

void MeetingPlayer::setCurrentTime(double seconds)
{
    // Written even when unchanged: the rows redraw on every poll.
    m_currentTime = seconds;
    emit currentTimeChanged();
}

void MeetingPlayer::startPolling()
{
    // Drops a running timer first, which keeps it to one timer however often playback is started.
    stopPolling();
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(m_clock.timerInterval(kPollInterval));
    connect(m_pollTimer, &QTimer::timeout, this, &MeetingPlayer::tick);
    m_pollTimer->start();
}

void MeetingPlayer::stopPolling()
{
    // Also called from the timer's own tick (a segment's end): the timer goes once its signal has returned.
    if (QTimer* timer = std::exchange(m_pollTimer, nullptr)) {
        timer->stop();
        // deleteLater() frees the timer only on a later pass of the event loop; disconnecting
        // makes sure it cannot call tick() until then.
        timer->disconnect(this);
        timer->deleteLater();
    }
}

void MeetingPlayer::tick()
{
    if (const auto now = m_player->currentTime())
        setCurrentTime(*now);
    // An unknown or zero length keeps the last known one.
    if (const auto total = m_player->totalTime(); total && *total > 0) {
        m_totalTime = *total;
        emit totalTimeChanged();
    }
    // Checked after the position is refreshed. With an end at 12.0 s and polls at 11.95 and 12.05,
    // the second one stops playback and sets the position to 0.
    if (m_segmentEndTime && m_currentTime >= *m_segmentEndTime)
        stop();
}

void MeetingPlayer::applyState(AudioFilePlayer::PlaybackState state)
{
    switch (state) {
    case AudioFilePlayer::PlaybackState::Stopped:
        // Unlike stop(), this leaves the current time where it was, and the player is not called
        // again.
        setPlaying(false, false);
        m_segmentEndTime.reset();
        stopPolling();
        break;
    case AudioFilePlayer::PlaybackState::Paused:
        setPlaying(false, true);
        stopPolling();
        break;
    case AudioFilePlayer::PlaybackState::Playing:
        // The timer is left alone here: the methods that start playback start it themselves.
        setPlaying(true, false);
        break;
    }
}

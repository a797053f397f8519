#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "Expected.h"

// The playing half of the audio layer: one file at a time, started, paused, resumed, moved and stopped, with its
// position and length, and a report when playback changes state by itself (the end of the file).
//
// Thread rule: every member is called on the thread that owns the player; the state handler may be called on any
// thread (the player's own), never after the player's destructor has returned.
class AudioFilePlayer
{
public:
    enum class PlaybackState { Stopped, Paused, Playing };
    using StateHandler = std::function<void(PlaybackState)>;

    virtual ~AudioFilePlayer() = default;

    /// Where state reports go; set once, before the first play().
    virtual void setStateHandler(StateHandler handler) = 0;
    /// Opens `path` and plays it from its beginning, replacing whatever played before; the error says why the
    /// file cannot be played.
    virtual Expected<void, QString> play(const QString& path) = 0;
    /// Paused playback goes on where it halted.
    virtual void resume() = 0;
    /// Playback halts and keeps its position.
    virtual void pause() = 0;
    /// Playback ends.
    virtual void stop() = 0;
    /// Moves the position within the current file; false when there is none or it cannot move.
    virtual bool seek(double seconds) = 0;
    /// The position in seconds; none without a file.
    virtual std::optional<double> currentTime() const = 0;
    /// The file's length in seconds; none without a file.
    virtual std::optional<double> totalTime() const = 0;
};

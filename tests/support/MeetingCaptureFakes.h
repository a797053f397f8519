#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <QFuture>
#include <QList>
#include <QPointer>

#include "audio/MeetingApplicationSource.h"
#include "audio/PlaybackStreamSource.h"

// Stand-ins for the meeting applications' side of a recording, for tests of the audio engine.

// The meeting applications a test says are running; change() tells the watchers that they changed.
class FixedMeetingApplications final : public MeetingApplicationSource
{
public:
    QList<MeetingApplication> applications;
    int resets = 0;

    QFuture<QList<MeetingApplication>> runningMeetingApplications() override
    {
        return QtFuture::makeReadyFuture(applications);
    }
    void resetCache() override { ++resets; }
    void onMeetingApplicationsChanged(QObject* context, std::function<void()> changed) override
    {
        m_watchers.emplace_back(context, std::move(changed));
    }
    void change()
    {
        for (auto& [context, changed] : m_watchers) {
            if (context)
                changed();
        }
    }

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_watchers;
};

// A meeting application's handle that matches playback streams by their process binary.
inline MeetingApplication meetingApplication(const QString& name, const QString& binary)
{
    MeetingApplication application;
    application.bundleID = name.toLower();
    application.applicationName = name;
    application.processBinaries = { binary };
    return application;
}

// The sound server's playback streams as the test sets them; a capture is a stream the test feeds.
class ScriptedPlaybackStreams final : public PlaybackStreamSource
{
public:
    QList<PlaybackStreamInfo> streams;
    std::map<quint32, AudioBufferStream*> captures;

    QList<PlaybackStreamInfo> listPlaybackStreams() override { return streams; }
    Expected<QList<PlaybackStreamInfo>, AudioInputStreamerError> tryListPlaybackStreams() override { return streams; }
    Expected<AudioBufferStream*, AudioInputStreamerError> startCapture(quint32 index, const AudioFormat&) override
    {
        auto* stream = new AudioBufferStream(this);
        captures[index] = stream;
        return stream;
    }
    void stopCapture(AudioBufferStream* stream) override { stream->finish(); }
    void change() { emit playbackStreamsChanged(); }
};

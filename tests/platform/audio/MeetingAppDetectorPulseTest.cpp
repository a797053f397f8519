#include "audio/MeetingAppDetector.h"

#include <algorithm>

#include <QFile>
#include <QTemporaryDir>

#include "AudioTestSupport.h"
#include "PulsePlaybackStreamSource.h"
#include "Wait.h"
#include "base/Clock.h"

using testsupport::SoundServer;
using testsupport::waitUntil;

class MeetingAppDetectorPulseTest : public EveryServerTest
{ };

// A program named like a meeting application plays beside a plain player: the machine's process list and the
// sound server's streams make it the active application, and its handle matches its stream and not the other.
TEST_P(MeetingAppDetectorPulseTest, FindsAMeetingApplicationByItsProgramAndItsStream)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString zoom = folder.filePath(u"zoom"_qs);
    ASSERT_TRUE(QFile::copy(u"/usr/bin/pacat"_qs, zoom));
    ASSERT_TRUE(QFile::setPermissions(zoom, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    PulsePlaybackStreamSource source;
    MeetingAppDetector detector(ProcessLister::system(), source, Clock::system());
    detector.startMonitoring();

    const QString speaker = QString::fromLatin1(SoundServer::kSpeaker);
    // Long enough to outlast the test; both players are stopped at its end.
    auto meeting = daemon()->playWith(zoom, speaker, stereoTone(48000, 1000, 30, 0.3f, 0.3f), 48000, 2);
    auto music = daemon()->play(speaker, stereoTone(48000, 300, 30, 0.3f, 0.3f), 48000, 2);
    ASSERT_EQ(meeting->state(), QProcess::Running);
    ASSERT_EQ(music->state(), QProcess::Running);

    ASSERT_TRUE(waitUntil([&] { return detector.activeMeetingBundleIDs().contains(u"us.zoom.xos"_qs); }));
    EXPECT_EQ(detector.activeMeetingAppNames().value(u"us.zoom.xos"_qs), u"Zoom");
    QList<PlaybackStreamInfo> streams;
    ASSERT_TRUE(waitUntil([&] {
        streams = source.listPlaybackStreams();
        return streams.size() == 2;
    }));
    const auto meetingStream = std::find_if(
        streams.cbegin(), streams.cend(), [&](const auto& s) { return s.processId == meeting->processId(); });
    const auto musicStream = std::find_if(
        streams.cbegin(), streams.cend(), [&](const auto& s) { return s.processId == music->processId(); });
    ASSERT_NE(meetingStream, streams.cend());
    ASSERT_NE(musicStream, streams.cend());
    EXPECT_EQ(meetingStream->processBinary, u"zoom");

    const QFuture<QList<MeetingApplication>> resolved = detector.runningMeetingApplications();
    ASSERT_TRUE(waitUntil([&] { return resolved.isFinished(); }));
    // Meeting applications of this machine itself may be running too: only ours is looked at.
    const QList<MeetingApplication> handles = resolved.result();
    const auto handle
        = std::find_if(handles.cbegin(), handles.cend(), [](const auto& h) { return h.bundleID == u"us.zoom.xos"; });
    ASSERT_NE(handle, handles.cend());
    EXPECT_TRUE(handle->processIds.contains(meeting->processId()));
    EXPECT_TRUE(handle->matches(*meetingStream));
    for (const MeetingApplication& other : handles)
        EXPECT_FALSE(other.matches(*musicStream)) << qPrintable(other.bundleID);

    meeting->kill();
    music->kill();
    ASSERT_TRUE(
        waitUntil([&] { return meeting->state() == QProcess::NotRunning && music->state() == QProcess::NotRunning; }));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, MeetingAppDetectorPulseTest, kEveryServer, [](const auto& info) { return serverName(info.param); });

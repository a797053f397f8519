#include "base/Logging.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include <QString>

#include "base/LogStore.h"

Q_LOGGING_CATEGORY(lcApp, "orvane.App")
Q_LOGGING_CATEGORY(lcAudio, "orvane.Audio")
Q_LOGGING_CATEGORY(lcRecording, "orvane.Recording")
Q_LOGGING_CATEGORY(lcVoiceEnrollment, "orvane.VoiceEnrollment")
Q_LOGGING_CATEGORY(lcVoiceID, "orvane.VoiceID")
Q_LOGGING_CATEGORY(lcPipeline, "orvane.Pipeline")
Q_LOGGING_CATEGORY(lcDiarization, "orvane.Diarization")
Q_LOGGING_CATEGORY(lcMeeting, "orvane.Meeting")
Q_LOGGING_CATEGORY(lcTranscription, "orvane.Transcription")
Q_LOGGING_CATEGORY(lcMergeEngine, "orvane.MergeEngine")
Q_LOGGING_CATEGORY(lcWAVRecorder, "orvane.WAVRecorder")
Q_LOGGING_CATEGORY(lcMeetingStore, "orvane.MeetingStore")
Q_LOGGING_CATEGORY(lcMeetingIngest, "orvane.MeetingIngest")
Q_LOGGING_CATEGORY(lcModelPreloader, "orvane.ModelPreloader")
Q_LOGGING_CATEGORY(lcAppUpdater, "orvane.AppUpdater")
Q_LOGGING_CATEGORY(lcDocuments, "orvane.Documents")
Q_LOGGING_CATEGORY(lcChat, "orvane.Chat")
Q_LOGGING_CATEGORY(lcChatContent, "orvane.ChatContent", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSearch, "orvane.Search")
Q_LOGGING_CATEGORY(lcRefiner, "orvane.Refiner")
Q_LOGGING_CATEGORY(lcVoiceCommand, "orvane.VoiceCommand")
Q_LOGGING_CATEGORY(lcPermissions, "orvane.Permissions")
Q_LOGGING_CATEGORY(lcAudioInputStreamer, "orvane.AudioInputStreamer")
Q_LOGGING_CATEGORY(lcMeetingAppDetector, "orvane.MeetingAppDetector")
Q_LOGGING_CATEGORY(lcMeetingRecorder, "orvane.MeetingRecorder")

namespace
{

QtMessageHandler g_previousHandler = nullptr;

// The categories of the components that write to the in-app log: the application shell, the audio engine, the
// recording controller and voice enrolment. The log's other categories (its filter offers all of them) belong to
// components that log to the system log only.
constexpr LogStore::Category kInAppCategories[] = { LogStore::Category::App, LogStore::Category::Audio,
    LogStore::Category::Recording, LogStore::Category::VoiceEnrollment };

std::optional<LogStore::Category> inAppCategory(QLatin1StringView categoryName)
{
    constexpr QLatin1StringView kPrefix("orvane.");
    if (!categoryName.startsWith(kPrefix))
        return std::nullopt;
    const auto category = LogStore::categoryFromRawValue(QString(categoryName.mid(kPrefix.size())));
    if (!category
        || std::find(std::begin(kInAppCategories), std::end(kInAppCategories), *category) == std::end(kInAppCategories))
        return std::nullopt;
    return category;
}

LogStore::Level levelFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogStore::Level::Debug;
    case QtInfoMsg:
        return LogStore::Level::Info;
    case QtWarningMsg:
        return LogStore::Level::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return LogStore::Level::Error;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // While no shared log is installed (before the composition root made it, or after it went) the message reaches
    // the system log only.
    if (context.category && LogStore::hasShared()) {
        if (auto category = inAppCategory(QLatin1StringView(context.category)))
            LogStore::shared().log(message, *category, levelFor(type));
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

} // namespace

void installLogMessageHandler()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    g_previousHandler = qInstallMessageHandler(handleMessage);
}

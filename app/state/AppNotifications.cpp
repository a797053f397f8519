/*
 * Defines the notification names and sends them to observers through one signal, whose argument is
 * the name itself. The free function is the entry for callers that hold no center.
 */
#include "state/AppNotifications.h"

const QString AppNotifications::toggleChatPanel = QStringLiteral("orvane.toggleChatPanel");
const QString AppNotifications::newChatSession = QStringLiteral("orvane.newChatSession");
const QString AppNotifications::closeChatPanel = QStringLiteral("orvane.closeChatPanel");
const QString AppNotifications::toggleRecording = QStringLiteral("orvane.toggleRecording");
const QString AppNotifications::openSpeakerProfiles = QStringLiteral("orvane.openSpeakerProfiles");
const QString AppNotifications::activateSearch = QStringLiteral("orvane.activateSearch");
const QString AppNotifications::activateGlobalSearch = QStringLiteral("orvane.activateGlobalSearch");
const QString AppNotifications::showChatPanel = QStringLiteral("orvane.showChatPanel");

const QStringList& AppNotifications::allNames()
{
    // Built on the first call, so that call has to come after the constants above are initialised.
    // A new constant must be added here by hand too.
    static const QStringList names { toggleChatPanel, newChatSession, closeChatPanel, toggleRecording,
        openSpeakerProfiles, activateSearch, activateGlobalSearch, showChatPanel };
    return names;
}

AppNotifications::AppNotifications(QObject* parent)
    : QObject(parent)
{ }

void AppNotifications::post(const QString& name)
{
    emit posted(name);
}

void postAppNotification(const QString& name)
{
    // Tested first so that shared() is reached only with a center installed.
    if (AppNotifications::hasShared())
        AppNotifications::shared().post(name);
}

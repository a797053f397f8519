#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "base/SharedInstance.h"

// The process's in-process notifications: eight names through which menu commands and voice commands reach the
// main window. A name is the whole message; nothing else travels with it. Posting is synchronous: every observer
// runs before postAppNotification() returns. With no center installed, or no observer, a post reaches no one.
//
// Thread rule: GUI thread only (posts and observers alike).
class AppNotifications : public QObject, public SharedInstance<AppNotifications>
{
    Q_OBJECT

public:
    static const QString toggleChatPanel;
    static const QString newChatSession;
    static const QString closeChatPanel;
    static const QString toggleRecording;
    static const QString openSpeakerProfiles;
    static const QString activateSearch;
    static const QString activateGlobalSearch;
    static const QString showChatPanel;

    /// The eight names, in the order above.
    static const QStringList& allNames();

    explicit AppNotifications(QObject* parent = nullptr);

    /// Tells every observer of `name`, synchronously.
    void post(const QString& name);

signals:
    /// Connect directly (the default on one thread) so that observers run inside post().
    void posted(const QString& name);
};

/// Posts `name` on the installed center; reaches no one when none is installed.
void postAppNotification(const QString& name);

/*
 * Supplies the permission onboarding with its fixed list of cards, built on the first call and
 * handed out by reference from then on.
 */
#include "onboarding/PermissionStep.h"

#include <QCoreApplication>

const QList<PermissionStep>& PermissionStep::all()
{
    using Permission = PermissionManager::Permission;
    // Built once, so the texts keep the language whose translators are installed at the first
    // call; a translator installed later does not change them. The order matters as well: the
    // onboarding walks the steps by their index and expects the accessibility step at the end. The
    // closing flag of each entry is isOptional, true for that last one alone.
    static const QList<PermissionStep> steps {
        { Permission::microphone, QCoreApplication::translate("PermissionStep", "Microphone Access"),
            QCoreApplication::translate(
                "PermissionStep", "Orvane needs your microphone to record meetings and transcribe voice commands."),
            QStringLiteral("mic.fill"), QCoreApplication::translate("PermissionStep", "Allow Microphone"), false },
        { Permission::screenRecording, QCoreApplication::translate("PermissionStep", "Screen & Audio Capture"),
            QCoreApplication::translate("PermissionStep",
                "Orvane captures audio from meeting apps (Zoom, Teams, etc.) through the system's sound server. No "
                "video is recorded."),
            QStringLiteral("rectangle.dashed.badge.record"),
            QCoreApplication::translate("PermissionStep", "Open Sound Settings"), false },
        // An X11 session grants synthetic input by itself: there is no setting to turn it on later.
        { Permission::accessibility, QCoreApplication::translate("PermissionStep", "Accessibility (Optional)"),
            QCoreApplication::translate("PermissionStep",
                "Allows voice commands to read selected text from other apps. You can skip this: it needs an X11 "
                "session."),
            QStringLiteral("hand.raised.fill"), QCoreApplication::translate("PermissionStep", "Enable Accessibility"),
            true },
    };
    return steps;
}

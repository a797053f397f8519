#pragma once

#include <QList>
#include <QString>

#include "audio/PermissionManager.h"

// One card of the permission onboarding: which permission it asks for and what it says. The list is fixed.
struct PermissionStep
{
    PermissionManager::Permission permission;
    QString title;
    QString subtitle;
    QString systemImage;
    QString buttonLabel;
    bool isOptional = false;

    /// The three steps, in the order the onboarding walks them: microphone, screen and audio capture, accessibility.
    static const QList<PermissionStep>& all();
};

/*
 * Stores the names of the permissions missing when the user went on, and later tests whether those
 * missing now are all among them.
 */
#include "onboarding/OnboardingChoice.h"

#include <QSettings>
#include <QStringList>

namespace OnboardingChoice
{

namespace
{

using Status = PermissionManager::Status;

QStringList missing(Status microphone, Status screenRecording)
{
    QStringList names;
    if (microphone != Status::granted)
        names << QStringLiteral("microphone");
    if (screenRecording != Status::granted)
        names << QStringLiteral("screenRecording");
    return names;
}

} // namespace

void rememberContinued(Status microphone, Status screenRecording)
{
    QSettings().setValue(kSettingsKey, missing(microphone, screenRecording));
}

// With "microphone" stored, a missing microphone alone gives true; a missing screenRecording as
// well gives false. Without a stored value the list is empty, so only two granted statuses give
// true.
bool continuedWithout(Status microphone, Status screenRecording)
{
    const QStringList before = QSettings().value(kSettingsKey).toStringList();
    for (const QString& name : missing(microphone, screenRecording)) {
        if (!before.contains(name))
            return false;
    }
    return true;
}

} // namespace OnboardingChoice

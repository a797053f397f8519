#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

namespace testsupport
{

/// Keeps `widget` as it draws itself, as `name` (a PNG) in the folder the environment's ORVANE_TEST_SCREENSHOTS
/// names, when it names one: pictures for a developer to look at. Nothing otherwise.
inline void keepScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("ORVANE_TEST_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name));
}

} // namespace testsupport

#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace testsupport
{

// What RecordingChild had reported when it was killed.
struct KilledRecording
{
    QString journal; // empty when the child reported nothing
    int segments = 0; // journalled by then
};

/// Runs RecordingChild for `seconds` in `mode` ("mic" or "both"), waits for its report, kills it with SIGKILL while
/// it goes on writing, and gives the report.
inline KilledRecording recordUntilKilled(int seconds, const QString& mode)
{
    QProcess child;
    child.start(QStringLiteral(RECORDING_CHILD), { QString::number(seconds), mode });
    if (!child.waitForStarted())
        return {};
    QByteArray output;
    while (output.count('\n') < 2 && child.waitForReadyRead(10000))
        output += child.readAll();
    child.kill(); // SIGKILL
    child.waitForFinished();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    const QList<QByteArray> lines = output.trimmed().split('\n');
    if (lines.size() != 2)
        return {};
    return { QString::fromUtf8(lines[0]), lines[1].toInt() };
}

} // namespace testsupport

#pragma once

#include <algorithm>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace testsupport
{

// Every process below `root` whose name is the web engine's helper ("QtWebEngineProcess", cut to 15 characters
// in /proc/PID/comm), through the parent ids of /proc/PID/stat.
inline std::vector<qint64> webEngineProcesses(qint64 root)
{
    struct Process
    {
        qint64 pid;
        qint64 parent;
        QByteArray name;
    };
    std::vector<Process> all;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses, so cut at the last ")".
        const QByteArray text = stat.readAll();
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() < 2)
            continue;
        all.push_back({ pid, rest[1].toLongLong(), text.mid(open + 1, close - open - 1) });
    }
    std::vector<qint64> below { root };
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process& process : all) {
            if (std::find(below.begin(), below.end(), process.parent) != below.end()
                && std::find(below.begin(), below.end(), process.pid) == below.end()) {
                below.push_back(process.pid);
                grew = true;
            }
        }
    }
    std::vector<qint64> helpers;
    for (const Process& process : all) {
        if (process.pid != root && process.name.startsWith("QtWebEngineProc")
            && std::find(below.begin(), below.end(), process.pid) != below.end())
            helpers.push_back(process.pid);
    }
    return helpers;
}

} // namespace testsupport

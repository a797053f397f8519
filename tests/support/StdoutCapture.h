#pragma once

#include <cstdio>
#include <unistd.h>

#include <QString>
#include <QTemporaryFile>

namespace testsupport
{

// Captures what the code under test writes to standard output (the "[Orvane] " lines) from construction to
// finish(), through a temporary file in place of file descriptor 1.
//
// Thread rule: the test thread; output of every thread is captured meanwhile.
class StdoutCapture
{
public:
    StdoutCapture()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }
    /// What was written so far; the capture goes on.
    QString text()
    {
        std::fflush(stdout);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromUtf8(reader.readAll());
    }
    /// Restores standard output and returns everything captured.
    QString finish()
    {
        if (m_saved < 0)
            return m_text;
        m_text = text();
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        return m_text;
    }

private:
    QTemporaryFile m_file;
    QString m_text;
    int m_saved = -1;
};

} // namespace testsupport

/*
 * Collects the merge engine's log messages by installing a process-wide Qt message handler, and
 * passes other messages to the handler it replaced. The lines and the saved handler are file-level
 * state, so only one capture may exist at a time.
 */
#include "live/MergeEngineFixture.h"

#include <mutex>

namespace
{

std::mutex g_mutex;
QList<MergeLogCapture::Line> g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (context.category && qstrcmp(context.category, "orvane.MergeEngine") == 0) {
        std::lock_guard lock(g_mutex);
        g_lines.append({ type, message });
        return;
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

MergeLogCapture::MergeLogCapture()
{
    clear();
    g_previous = qInstallMessageHandler(capture);
}

MergeLogCapture::~MergeLogCapture()
{
    qInstallMessageHandler(g_previous);
}

QList<MergeLogCapture::Line> MergeLogCapture::lines() const
{
    std::lock_guard lock(g_mutex);
    return g_lines;
}

QStringList MergeLogCapture::matching(const QString& fragment) const
{
    QStringList out;
    // Loops over a copy; lines() locks the non-recursive mutex itself, so it must not be held
    // here.
    for (const Line& line : lines()) {
        if (line.text.contains(fragment))
            out.append(line.text);
    }
    return out;
}

void MergeLogCapture::clear()
{
    std::lock_guard lock(g_mutex);
    g_lines.clear();
}

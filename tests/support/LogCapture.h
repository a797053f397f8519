#pragma once

#include <mutex>

#include <QList>
#include <QStringList>
#include <QtGlobal>

// Records what the given logging categories ("orvane.Pipeline", ...) say while it exists, in order, and keeps it
// off the console; other categories go on to the handler installed before. One capture at a time; any thread
// may log.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    explicit LogCapture(QStringList categories)
    {
        std::lock_guard lock(state().mutex);
        state().categories = std::move(categories);
        state().lines.clear();
        state().previous = qInstallMessageHandler(&LogCapture::capture);
    }
    ~LogCapture() { qInstallMessageHandler(state().previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QList<Line> lines() const
    {
        std::lock_guard lock(state().mutex);
        return state().lines;
    }
    /// Every message so far, each ended by a newline, in order.
    QString text() const
    {
        QString out;
        for (const Line& line : lines())
            out += line.text + u'\n';
        return out;
    }
    /// The messages containing `fragment`, in order.
    QStringList matching(const QString& fragment) const
    {
        QStringList out;
        for (const Line& line : lines()) {
            if (line.text.contains(fragment))
                out.append(line.text);
        }
        return out;
    }
    void clear()
    {
        std::lock_guard lock(state().mutex);
        state().lines.clear();
    }

private:
    struct State
    {
        std::mutex mutex;
        QStringList categories;
        QList<Line> lines;
        QtMessageHandler previous = nullptr;
    };
    static State& state()
    {
        static State shared;
        return shared;
    }
    static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        State& s = state();
        {
            std::lock_guard lock(s.mutex);
            const QString category = QString::fromLatin1(context.category ? context.category : "");
            if (s.categories.contains(category)) {
                s.lines.append({ type, category, message });
                return;
            }
        }
        if (s.previous)
            s.previous(type, context, message);
    }
};

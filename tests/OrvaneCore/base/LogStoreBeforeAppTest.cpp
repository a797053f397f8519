// The in-app log is used before the application object exists (early start-up, a worker thread that logs while
// main() is still setting up): entries logged then must not crash and must reach the log on the GUI thread once it
// runs, whichever thread made the log or used it first. main() here does what the composition root does: it makes
// the shared log first and installs it.
#include <cstdio>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QStringList>

#include "base/LogStore.h"

namespace
{

QStringList g_warnings;

void recordWarning(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings.append(message);
}

QStringList messagesOf(LogStore& store)
{
    QStringList messages;
    for (const LogStore::Entry& entry : store.entries())
        messages.append(entry.message);
    return messages;
}

bool check(bool ok, const char* what, const QStringList& seen = {})
{
    if (!ok)
        std::printf("FAILED: %s [%s]\n", what, qUtf8Printable(seen.join(u", ")));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(recordWarning);
    LogStore store;
    const LogStore::Installer installedLog(store);
    // The shared log's first use, and a log of its own, on worker threads that end before the application exists.
    std::unique_ptr<LogStore> own;
    std::thread([&own] {
        LogStore::shared().log(QStringLiteral("worker"), LogStore::Category::App, LogStore::Level::Info);
        own = std::make_unique<LogStore>();
        own->log(QStringLiteral("own worker"), LogStore::Category::Audio, LogStore::Level::Info);
    }).join();
    LogStore::shared().log(QStringLiteral("before"), LogStore::Category::App, LogStore::Level::Info);

    QCoreApplication app(argc, argv);
    LogStore::shared().log(QStringLiteral("after"), LogStore::Category::App, LogStore::Level::Info);
    std::thread([] {
        LogStore::shared().log(QStringLiteral("worker after"), LogStore::Category::App, LogStore::Level::Info);
    }).join();
    QCoreApplication::processEvents();

    const QStringList shared = messagesOf(store);
    const QStringList ownMessages = messagesOf(*own);
    bool ok = check(shared == QStringList { u"worker"_qs, u"before"_qs, u"after"_qs, u"worker after"_qs },
        "the shared log holds every entry in order", shared);
    ok = check(ownMessages == QStringList { u"own worker"_qs }, "a log made on a worker delivers", ownMessages) && ok;
    ok = check(store.thread() == app.thread() && own->thread() == app.thread(), "both logs live on the GUI thread")
        && ok;
    ok = check(g_warnings.isEmpty(), "no warnings", g_warnings) && ok;
    std::puts(ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}

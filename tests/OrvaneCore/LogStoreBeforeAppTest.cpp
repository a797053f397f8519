// The in-app log is used before the application object exists (early start-up, static initialisers): entries
// logged then must not crash and must reach the log once the GUI thread runs.
#include <cstdio>

#include <QCoreApplication>

#include "LogStore.h"

int main(int argc, char** argv)
{
    LogStore& store = LogStore::shared();
    store.log(QStringLiteral("before"), LogStore::Category::App, LogStore::Level::Info);
    QCoreApplication app(argc, argv);
    store.log(QStringLiteral("after"), LogStore::Category::App, LogStore::Level::Info);
    QCoreApplication::processEvents();
    const auto& entries = store.entries();
    const bool ok = entries.size() == 2 && entries[0].message == u"before" && entries[1].message == u"after";
    std::puts(ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}

/*
 * Exercises the in-app log. A call to log() returns before its entry is in the list; the entry
 * arrives later through the event loop, so the tests drain events or wait before they read the
 * store. They check the cap, the order per logging thread, the combined filters and the text
 * export. The last test comes in from Qt's side: qCWarning goes through the message handler into
 * the store, for as long as an Installer keeps that store shared.
 */
#include "base/LogStore.h"

#include <optional>
#include <thread>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "Wait.h"
#include "base/Logging.h"

namespace
{

using Level = LogStore::Level;
using Category = LogStore::Category;

// log() alone leaves the entry pending; draining the events lets the caller read it straight away.
void logAndDeliver(LogStore& store, const QString& message, Category category, Level level)
{
    store.log(message, category, level);
    testsupport::drainEvents();
}

TEST(LogStore, EnumerationsAndRawValues)
{
    QStringList levels, categories;
    for (Level level : LogStore::allLevels())
        levels << LogStore::rawValue(level);
    for (Category category : LogStore::allCategories())
        categories << LogStore::rawValue(category);
    EXPECT_EQ(levels.join(u','), u"DEBUG,INFO,WARN,ERROR");
    EXPECT_EQ(categories.join(u','), u"Audio,Recording,VoiceEnrollment,VoiceID,Pipeline,Diarization,App,Meeting");
    EXPECT_EQ(LogStore::levelFromRawValue(QStringLiteral("WARN")), Level::Warning);
    // The lookup is case-sensitive: the raw value is "Audio", so "audio" finds nothing.
    EXPECT_EQ(LogStore::categoryFromRawValue(QStringLiteral("audio")), std::nullopt);
}

TEST(LogStore, EntriesArriveOnTheGuiThreadAfterLogReturns)
{
    LogStore store;
    QSignalSpy changed(&store, &LogStore::entriesChanged);
    store.log(QStringLiteral("App launched"), Category::App, Level::Info);
    // Nothing has run the event loop since log(), so no signal may have come yet. wait() below
    // runs it, for at most 2 s.
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(changed.wait(2000));
    ASSERT_EQ(store.entries().size(), 1);
    EXPECT_EQ(store.entries().front().message, u"App launched");
}

TEST(LogStore, CapKeepsTheNewest5000)
{
    LogStore store;
    for (int i = 0; i < LogStore::kMaxEntries; ++i)
        store.log(QString::number(i), Category::Audio, Level::Debug);
    testsupport::drainEvents();
    ASSERT_EQ(store.entries().size(), 5000);
    EXPECT_EQ(store.entries().front().message, u"0");

    // The 5000 entries so far fill the cap exactly and drop nothing. One more pushes out just the
    // oldest, so the front moves from "0" to "1".
    logAndDeliver(store, QStringLiteral("5000"), Category::Audio, Level::Debug);
    ASSERT_EQ(store.entries().size(), 5000);
    EXPECT_EQ(store.entries().front().message, u"1");
    EXPECT_EQ(store.entries().back().message, u"5000");
}

TEST(LogStore, EntriesFromWorkerThreadsKeepTheirOrder)
{
    LogStore store;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&store, t] {
            for (int i = 0; i < kEach; ++i)
                store.log(QStringLiteral("%1:%2").arg(t).arg(i), Category::Pipeline, Level::Info);
        });
    }
    for (auto& worker : workers)
        worker.join();
    // Joined workers have only finished calling log(); their entries may still be on the way. The
    // 4 * 500 = 2000 entries stay below the cap of 5000; above it the oldest would be dropped and
    // this size never reached.
    ASSERT_TRUE(testsupport::waitUntil([&] { return store.entries().size() == kThreads * kEach; }));

    // Threads may interleave, so each has its own counter. With next[2] at 17 the entry "2:17"
    // passes and the counter goes to 18; a lost or swapped entry breaks the match.
    std::vector<int> next(kThreads, 0);
    for (const auto& entry : store.entries()) {
        const auto parts = entry.message.split(u':');
        const int thread = parts[0].toInt();
        EXPECT_EQ(parts[1].toInt(), next[thread]++) << "thread " << thread;
    }
}

TEST(LogStore, FiltersAndExport)
{
    LogStore store;
    logAndDeliver(store, QStringLiteral("Mic opened"), Category::Audio, Level::Info);
    logAndDeliver(store, QStringLiteral("Buffer late"), Category::Audio, Level::Warning);
    logAndDeliver(store, QStringLiteral("Save failed: ERROR 5"), Category::Recording, Level::Error);
    logAndDeliver(store, QStringLiteral("first line\nsecond line"), Category::App, Level::Debug);

    const struct
    {
        const char* name;
        // An empty optional turns the filter off. A level matches exactly: Warning does not let
        // the Error entry through.
        std::optional<Level> level;
        std::optional<Category> category;
        const char* search;
        QStringList messages;
    } cases[] = {
        { "none", {}, {}, "",
            { u"Mic opened"_qs, u"Buffer late"_qs, u"Save failed: ERROR 5"_qs, u"first line\nsecond line"_qs } },
        { "exact level", Level::Warning, {}, "", { u"Buffer late"_qs } },
        { "category", {}, Category::Audio, "", { u"Mic opened"_qs, u"Buffer late"_qs } },
        { "case-insensitive search", {}, {}, "mic OPEN", { u"Mic opened"_qs } },
        { "level name searches messages only", {}, {}, "error", { u"Save failed: ERROR 5"_qs } },
        { "all three", Level::Info, Category::Audio, "late", {} },
    };
    // Each row sets all three filters, so nothing is left over from the row before. An entry has
    // to pass all of them: in the last row "Mic opened" fails the search and "Buffer late" fails
    // the level, so nothing remains.
    for (const auto& c : cases) {
        store.setFilterLevel(c.level);
        store.setFilterCategory(c.category);
        store.setSearchText(QString::fromUtf8(c.search));
        QStringList messages;
        for (const auto& entry : store.filteredEntries())
            messages << entry.message;
        EXPECT_EQ(messages, c.messages) << c.name;
    }

    store.setFilterLevel(Level::Warning);
    store.setFilterCategory(std::nullopt);
    store.setSearchText({});
    const auto& late = store.entries()[1];
    EXPECT_EQ(store.exportText(), u'[' + late.formattedTimestamp() + u"] [WARN] [Audio] Buffer late");
    EXPECT_EQ(late.formattedTimestamp(), late.timestamp.toLocalTime().time().toString(u"HH:mm:ss.zzz"));

    store.setFilterLevel(Level::Debug);
    EXPECT_TRUE(store.exportText().endsWith(u"[DEBUG] [App] first line\nsecond line"));
    // The one line break belongs to the message; the export puts none after its last line.
    EXPECT_EQ(store.exportText().count(u'\n'), 1);

    store.setFilterLevel(std::nullopt);
    EXPECT_EQ(store.exportText().count(u'\n'), 4); // four lines joined, one message holds a newline

    store.setSearchText(QStringLiteral("keep"));
    store.clear();
    EXPECT_TRUE(store.entries().isEmpty());
    EXPECT_EQ(store.exportText(), QString());
    EXPECT_EQ(store.searchText(), u"keep");
    EXPECT_EQ(store.filterLevel(), std::nullopt);
}

TEST(LogStore, MessageHandlerFeedsTheInAppCategories)
{
    LogStore store;
    // Held in an optional so that reset() can end the installation while the store itself lives
    // on.
    std::optional<LogStore::Installer> installedLog(store);
    installLogMessageHandler();
    // Only the shell, the recording controller, the audio engine and voice enrolment write to the in-app log; every
    // other category, also one the log's category filter offers, stays in the system log.
    const struct
    {
        const QLoggingCategory& category;
        bool inApp;
    } cases[] = {
        { lcVoiceID(), false },
        { lcPipeline(), false },
        { lcDiarization(), false },
        { lcMeeting(), false },
        { lcMergeEngine(), false },
        { lcMeetingStore(), false },
        { lcApp(), true },
        { lcAudio(), true },
        { lcRecording(), true },
        { lcVoiceEnrollment(), true },
    };
    QStringList expected;
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.category.categoryName());
        // The message is the category's own name, so each entry tells where it came from.
        // qPrintable() gives a char pointer, which QDebug writes without the quotes it puts around
        // a QString.
        qCWarning(c.category) << qPrintable(name);
        if (c.inApp)
            expected.append(name);
    }
    // Entries of one thread arrive in order: once the last one is there, every earlier one is too.
    ASSERT_TRUE(testsupport::waitUntil([&] { return store.entries().size() >= expected.size(); }));
    // The wait can end at four entries while a fifth is still on its way; draining brings in any
    // such extra, so the comparison below sees it.
    testsupport::drainEvents();
    QStringList reached;
    for (const auto& entry : store.entries())
        reached.append(entry.message);
    EXPECT_EQ(reached.join(u", ").toStdString(), expected.join(u", ").toStdString());
    EXPECT_EQ(store.entries().front().category, Category::App);
    EXPECT_EQ(store.entries().back().category, Category::VoiceEnrollment);
    EXPECT_EQ(store.entries().front().level, Level::Warning);

    // With no shared log installed a message goes to the system log only.
    installedLog.reset();
    qCWarning(lcApp) << "after the log went";
    testsupport::drainEvents();
    EXPECT_EQ(store.entries().size(), expected.size());
}

} // namespace

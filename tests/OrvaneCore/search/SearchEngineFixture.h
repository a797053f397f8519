/*
 * Gives search tests a real engine working on real files: the fixture builds the note and meeting
 * stores, puts an engine on top of them, and offers helpers that write notes and transcripts to
 * disk. A test writes its files first and then calls search(), which commits a query and blocks
 * until results are published. The stores, the engine and the manual clock are shared by all
 * helpers of one test and are built anew for the next.
 */
#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStore.h"
#include "notes/BlockNoteFile.h"
#include "notes/DocumentManager.h"
#include "search/SearchEngine.h"
#include "transcript/TranscriptEntry.h"

// A search engine over a notes tree and a meetings folder in the test's own home folder. The clock runs an hour
// ahead of the files' times, so every file counts as settled and the file cache keeps it.
class SearchEngineTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Removes any stored choice of data folder before the stores below are asked for their
        // root folders.
        QSettings().remove(SettingsKeys::kDataFolder.name());
        clock.setNow(QDateTime::currentDateTimeUtc().addSecs(3600));
        documents = std::make_unique<DocumentManager>(dataFolder);
        meetings = std::make_unique<MeetingStore>(clock, dataFolder);
        // Built last, because it is given both stores and the clock.
        engine = std::make_unique<SearchEngine>(*documents, *meetings, clock);
        notes = QDir(documents->rootFolder());
        meetingsRoot = QDir(meetings->rootFolder());
    }

    static JSONValue paragraph(const QString& text)
    {
        return JSONValue::object({
            { QStringLiteral("type"), JSONValue::string(QStringLiteral("paragraph")) },
            { QStringLiteral("content"),
                JSONValue::array({ JSONValue::object({
                    { QStringLiteral("type"), JSONValue::string(QStringLiteral("text")) },
                    { QStringLiteral("text"), JSONValue::string(text) },
                }) }) },
        });
    }

    // Creates missing parent folders and replaces an existing file. The file closes when the
    // function returns, so the bytes are written out before the caller goes on. A failed assertion
    // leaves only this helper, not the calling test.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        file.write(bytes);
    }

    // Opening for reading and writing keeps the content. Call this after the last write to the
    // file, since a later write sets a new time.
    static void setModified(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    /// Writes a note at `relative` (below the notes folder) whose blocks are one paragraph per text, with no stored
    /// title; returns its path.
    QString writeNote(const QString& relative, const QStringList& texts, const QString& storedTitle = {})
    {
        // The title stored inside the file is separate from the file's name, and is empty unless
        // the caller passes one.
        BlockNoteFile file { 1, storedTitle, {} };
        for (const QString& text : texts)
            file.blocks.push_back(paragraph(text));
        const QString path = notes.filePath(relative);
        writeFile(path, *file.toJSON());
        return path;
    }

    /// Makes a meeting folder holding `entries` as its transcript and lists it.
    SavedMeeting writeMeeting(const QString& name, const QList<TranscriptEntry>& entries)
    {
        writeFile(
            meetingsRoot.filePath(name + QStringLiteral("/transcript.json")), TranscriptEntry::encodeFile(entries));
        // The store has to list its folder again before the new meeting can be found in it.
        meetings->refresh();
        // A meeting's id is the name of its folder.
        for (const SavedMeeting& meeting : meetings->meetings()) {
            if (meeting.id == name)
                return meeting;
        }
        // ASSERT macros work only in functions returning void, so this records the failure and
        // returns an empty meeting.
        ADD_FAILURE() << "meeting not listed: " << qPrintable(name);
        return {};
    }

    static TranscriptEntry line(const QString& speaker, const QString& text)
    {
        TranscriptEntry entry;
        entry.id = QUuid::createUuid();
        entry.speaker = speaker;
        entry.text = text;
        entry.stream = QStringLiteral("Local");
        entry.isFinal = true;
        return entry;
    }

    /// Commits `query` and waits for its results.
    QList<SearchResult> search(SearchEngine& on, const QString& query)
    {
        // The spy comes before the commit because some queries publish at once. Waiting after that
        // would look for a second signal and run into the timeout of 20 seconds.
        QSignalSpy published(&on, &SearchEngine::resultsChanged);
        on.search(query);
        if (published.isEmpty()) {
            EXPECT_TRUE(published.wait(20000)) << "no results for " << qPrintable(query);
        }
        return on.results();
    }
    QList<SearchResult> search(const QString& query) { return search(*engine, query); }

    static QStringList snippets(const QList<SearchResult>& results)
    {
        QStringList list;
        for (const SearchResult& result : results)
            list.append(result.snippet);
        return list;
    }
    static QStringList titles(const QList<SearchResult>& results)
    {
        QStringList list;
        for (const SearchResult& result : results)
            list.append(result.title);
        return list;
    }

    // Members are destroyed in reverse order, so the engine goes first, then the stores, then the
    // folder settings and the clock it was built from.
    ManualClock clock;
    DataFolder dataFolder;
    std::unique_ptr<DocumentManager> documents;
    std::unique_ptr<MeetingStore> meetings;
    std::unique_ptr<SearchEngine> engine;
    QDir notes;
    QDir meetingsRoot;
};

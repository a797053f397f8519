#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStringList>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStore.h"

// A meeting store rooted in the test's own home folder, with a clock that stands still.
class MeetingStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // QSettings keeps the first test's configuration file for the whole process: start from no setting.
        QSettings().remove(SettingsKeys::kDataFolder.name());
        store = std::make_unique<MeetingStore>(clock, dataFolder);
        root = QDir(store->rootFolder());
    }

    /// Makes the folder `name` under the meetings folder holding `files` (each containing its own name).
    QString makeMeeting(const QString& name, const QStringList& files = { QStringLiteral("transcript.json") })
    {
        return makeFolder(root.filePath(name), files);
    }

    static QString makeFolder(const QString& path, const QStringList& files)
    {
        EXPECT_TRUE(QDir().mkpath(path));
        for (const QString& file : files)
            writeFile(QDir(path).filePath(file), file.toUtf8());
        return path;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << qPrintable(path);
        out.write(bytes);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    /// The listed meeting named `id`, or an empty one.
    SavedMeeting listed(const QString& id) const
    {
        for (const SavedMeeting& meeting : store->meetings()) {
            if (meeting.id == id)
                return meeting;
        }
        return {};
    }

    QStringList listedIds() const
    {
        QStringList ids;
        for (const SavedMeeting& meeting : store->meetings())
            ids.append(meeting.id);
        ids.sort();
        return ids;
    }

    ManualClock clock;
    DataFolder dataFolder;
    std::unique_ptr<MeetingStore> store;
    QDir root;
};

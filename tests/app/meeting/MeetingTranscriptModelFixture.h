#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "RemoveTree.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"
#include "meeting/MeetingTranscriptModel.h"
#include "meetings/MeetingStore.h"

// One meeting folder in a real meeting store under the test's home, and the screen's model of it, with spies on
// its toasts and alerts. Tests that enrol voices replace `services` before makeModel().
class MeetingTranscriptModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().remove(SettingsKeys::kDataFolder.name());
        store = std::make_unique<MeetingStore>(clock, dataFolder);
        // Each test has a fresh home: the folder is new, and TearDown removes only what got this far.
        const QString folder = QDir(store->rootFolder()).filePath(QStringLiteral("Standup"));
        madeFolder = folder;
        ASSERT_TRUE(QDir().mkpath(folder));
        meeting = { QStringLiteral("Standup"), QUrl::fromLocalFile(folder), QStringLiteral("Standup"), {}, true, true };
    }

    void TearDown() override
    {
        model.reset();
        if (!madeFolder.isEmpty())
            testsupport::removeTree(madeFolder);
    }

    static TranscriptEntry entry(
        const QString& speaker, double start, double end, const QString& text, const QString& stream = u"Local"_s)
    {
        return { QUuid::createUuid(), speaker, start, end, text, stream, true };
    }

    /// Writes `entries` as the meeting's transcript, makes the model and loads it.
    void load(const QList<TranscriptEntry>& entries)
    {
        ASSERT_TRUE(store->saveTranscriptEntries(meeting, entries));
        makeModel();
        model->loadTranscript();
        ASSERT_EQ(model->entries(), entries);
    }

    void makeModel()
    {
        model = std::make_unique<MeetingTranscriptModel>(meeting, *store, services);
        toasts = std::make_unique<QSignalSpy>(model.get(), &MeetingTranscriptModel::toast);
        errors = std::make_unique<QSignalSpy>(model.get(), &MeetingTranscriptModel::error);
    }

    QString transcriptPath() const { return QDir(meeting.folderPath()).filePath(QStringLiteral("transcript.json")); }

    QByteArray transcriptBytes() const
    {
        QFile file(transcriptPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// What "transcript.json" holds now, as the store reads it.
    QList<TranscriptEntry> stored() const { return store->loadTranscript(meeting).value_or(QList<TranscriptEntry> {}); }

    QStringList texts(const QSignalSpy& spy) const
    {
        QStringList out;
        for (const QList<QVariant>& call : spy)
            out.append(call.at(0).toString());
        return out;
    }

    QStringList speakers() const
    {
        QStringList out;
        for (const TranscriptEntry& e : model->entries())
            out.append(e.speaker);
        return out;
    }

    ManualClock clock;
    DataFolder dataFolder;
    std::unique_ptr<MeetingStore> store;
    SavedMeeting meeting;
    /// The meeting folder SetUp made; empty when SetUp stopped (or was skipped) before.
    QString madeFolder;
    MeetingTranscriptModel::Services services;
    std::unique_ptr<MeetingTranscriptModel> model;
    std::unique_ptr<QSignalSpy> toasts;
    std::unique_ptr<QSignalSpy> errors;
};

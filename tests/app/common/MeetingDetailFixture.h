#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "RemoveTree.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/MeetingIngestService.h"
#include "agent/MeetingIngestServicePool.h"
#include "agent/StreamingChatService.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meeting/MeetingDetailPrompter.h"
#include "meeting/MeetingDetailView.h"
#include "meetingaudio/AudioFilePlayer.h"
#include "meetings/MeetingStore.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"

// The alerts of a meeting screen, held for the test to answer.
class RecordingPrompter final : public MeetingDetailPrompter
{
public:
    struct Confirmation
    {
        QString title;
        QString message;
        QString confirmTitle;
        std::function<void()> onConfirm;
        QString cancelTitle;
    };
    struct Rename
    {
        QString oldSpeaker;
        std::function<void(const QString&, RenameScope)> onAnswer;
    };

    void showError(const QString& message) override { errors.append(message); }
    void confirm(const QString& title, const QString& message, const QString& confirmTitle,
        std::function<void()> onConfirm, const QString& cancelTitle) override
    {
        confirmations.push_back({ title, message, confirmTitle, std::move(onConfirm), cancelTitle });
    }
    void askRename(const QString& oldSpeaker, std::function<void(const QString&, RenameScope)> onAnswer) override
    {
        renames.push_back({ oldSpeaker, std::move(onAnswer) });
    }

    QStringList errors;
    std::vector<Confirmation> confirmations;
    std::vector<Rename> renames;
};

// The sound server's side of the player for the bar's logic: it records the calls and reports what it is told.
class ScriptedFilePlayer final : public AudioFilePlayer
{
public:
    struct Shared
    {
        QStringList calls;
        std::optional<double> position;
        std::optional<double> total;
        StateHandler handler;
    };
    explicit ScriptedFilePlayer(std::shared_ptr<Shared> shared)
        : m(std::move(shared))
    { }
    void setStateHandler(StateHandler handler) override { m->handler = std::move(handler); }
    Expected<void, QString> play(const QString& path) override
    {
        m->calls.append(QStringLiteral("play ") + path);
        return {};
    }
    void resume() override { m->calls.append(QStringLiteral("resume")); }
    void pause() override { m->calls.append(QStringLiteral("pause")); }
    void stop() override { m->calls.append(QStringLiteral("stop")); }
    bool seek(double seconds) override
    {
        m->calls.append(QStringLiteral("seek %1").arg(seconds));
        m->position = seconds;
        return true;
    }
    std::optional<double> currentTime() const override { return m->position; }
    std::optional<double> totalTime() const override { return m->total; }

private:
    std::shared_ptr<Shared> m;
};

// One meeting folder in a real store under the test's home and its screen, with a recording prompter and a
// scripted player backend.
class MeetingDetailTest : public testing::Test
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
        audio = std::make_shared<ScriptedFilePlayer::Shared>();
    }

    void TearDown() override
    {
        view.reset();
        if (!madeFolder.isEmpty())
            testsupport::removeTree(madeFolder);
    }

    static TranscriptEntry entry(const QString& speaker, double start, double end, const QString& text)
    {
        return { QUuid::createUuid(), speaker, start, end, text, QStringLiteral("Local"), true };
    }

    void write(const QString& name, const QByteArray& bytes)
    {
        QFile file(QDir(meeting.folderPath()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    /// The screen of the meeting, shown (which loads it).
    void open(const QList<TranscriptEntry>& entries, std::optional<QUuid> highlight = std::nullopt)
    {
        if (!entries.isEmpty()) {
            ASSERT_TRUE(store->saveTranscriptEntries(meeting, entries));
        }
        auto* prompts = new RecordingPrompter;
        prompter = prompts;
        view = std::make_unique<MeetingDetailView>(meeting, highlight,
            MeetingDetailView::Services {
                .store = *store,
                .inDocSearch = search,
                .refinement = refinement,
                .clock = clock,
                .model = {},
                .speakerColors = speakerColors,
                .makeAudioPlayer
                = [this]() -> std::unique_ptr<AudioFilePlayer> { return std::make_unique<ScriptedFilePlayer>(audio); },
                .undoGroup = nullptr,
                .makeIngestService = withIngest
                    ? std::function<MeetingIngestService*(const SavedMeeting&, QObject*)>(
                        [this](const SavedMeeting& shown, QObject* holder) { return pool.service(shown, holder); })
                    : std::function<MeetingIngestService*(const SavedMeeting&, QObject*)> {},
                .makePrompter = [prompts](QWidget*) { return std::unique_ptr<MeetingDetailPrompter>(prompts); },
                .makeSummaryView = makeSummaryView,
            });
        view->resize(700, 500);
        view->show();
    }

    QStringList speakers() const
    {
        QStringList out;
        for (const TranscriptEntry& e : view->model().entries())
            out.append(e.speaker);
        return out;
    }

    /// Whether the screen gets its meeting's service from the pool (with no API key stored unless the test stores
    /// one, so a run fails before any request).
    bool withIngest = false;
    /// The summary editor the screen makes; empty: none.
    std::function<QWidget*(const SavedMeeting&, std::function<void()>, QWidget*)> makeSummaryView;
    ManualClock clock;
    InMemoryApiKeyStore apiKeys;
    ApiKeyCache apiKeyCache { apiKeys };
    StreamingChatService chatService { apiKeyCache };
    MeetingIngestServicePool pool { chatService, apiKeyCache, clock };
    DataFolder dataFolder;
    std::unique_ptr<MeetingStore> store;
    SavedMeeting meeting;
    /// The meeting folder SetUp made; empty when SetUp stopped (or was skipped) before.
    QString madeFolder;
    InDocumentSearch search;
    RefinementProgress refinement;
    std::shared_ptr<ScriptedFilePlayer::Shared> audio;
    RecordingPrompter* prompter = nullptr; // owned by the view
    /// What the screen colours speakers by; none: their labels alone.
    const SpeakerColorPalette* speakerColors = nullptr;
    std::unique_ptr<MeetingDetailView> view;
};

#pragma once

#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "settings/VoiceSettingsTab.h"
#include "voiceid/VoiceEmbedding.h"
#include "voiceid/VoiceID.h"

// The Voice page over a real voice store in a temporary folder, filled through its file before the store opens it.
// Engine changes and enrolment requests are counted; the device list is the one the test gives.
class SettingsVoiceTabTest : public testing::Test
{
protected:
    SettingsVoiceTabTest() { clock.setNow(QDateTime(QDate(2026, 3, 14), QTime(9, 0), Qt::UTC)); }

    /// Enrolled `minutesAgo` minutes before now, by the embedding of `version` (none: a voice of an older Orvane).
    void addVoice(const QString& userID, qint64 clips, std::optional<qint64> colorIndex, int minutesAgo = 3,
        std::optional<qint64> version = std::nullopt)
    {
        m_table.insert(userID,
            VoiceEmbedding::create(
                userID, { 0.6f, 0.8f }, clips, colorIndex, clock.now().addSecs(-60 * qint64(minutesAgo)), version));
    }

    VoiceSettingsTab& makeTab()
    {
        tab.reset();
        tab = std::make_unique<VoiceSettingsTab>(openStore());
        return *tab;
    }

    /// Writes the voices added so far, opens the store over them and gives the page's services.
    VoiceSettingsTab::Services openStore()
    {
        const auto bytes = VoiceEmbedding::encodeFile(m_table);
        EXPECT_TRUE(bytes.hasValue());
        QFile file(QDir(folder.path()).filePath(QStringLiteral("enrolledVoices.json")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*bytes);
        file.close();
        voices = std::make_unique<VoiceID>(clock, nullptr, folder.path(), embeddingVersion);
        return VoiceSettingsTab::Services {
            .voices = *voices,
            .clock = clock,
            .listInputDevices = devices,
            .diarizationModeChanged = [this] { ++modeChanges; },
            .openEnrollment = [this](QWidget*, std::function<void()> done) { onEnrolled = std::move(done); },
        };
    }

    QTemporaryDir folder;
    ManualClock clock;
    int embeddingVersion = diarizer::builtinEmbeddingVersion(); // the store's running one
    std::function<QList<AudioDevice>()> devices;
    std::unique_ptr<VoiceID> voices;
    std::unique_ptr<VoiceSettingsTab> tab;
    int modeChanges = 0;
    std::function<void()> onEnrolled;

private:
    QMap<QString, VoiceEmbedding> m_table;
};

/*
 * Builds the application for a test on a temporary data folder and records what it does. SetUp
 * creates documents, state and application in that order, as each is built from the ones before.
 * Posted notifications and launch steps end up in two string lists that tests compare.
 */
#pragma once

#include <memory>
#include <optional>

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "notes/DocumentManager.h"
#include "refinement/RefinementProgress.h"
#include "shell/OrvaneApp.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"

// The application on a temporary data folder, with launch steps that only count, and a record of every posted
// notification.
class ShellFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the document manager is created, so that notes land in the temporary folder.
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        m_documents = std::make_unique<DocumentManager>(m_dataFolder);
        m_state = std::make_unique<AppState>(*m_documents, Clock::system());
        QObject::connect(&m_notifications, &AppNotifications::posted, &m_notifications,
            [this](const QString& name) { m_posted << name; });
        QList<OrvaneApp::LaunchStep> steps;
        // The name is captured by value because each step runs long after the loop variable is
        // gone.
        for (const QString& name : { QStringLiteral("monitoring"), QStringLiteral("models"), QStringLiteral("log") })
            steps.append({ name, [this, name] { m_launched << name; } });
        m_app = std::make_unique<OrvaneApp>(*m_state, *m_documents, steps);
    }
    // The application goes first, while the state and documents it was built from still exist.
    void TearDown() override { m_app.reset(); }

    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    std::unique_ptr<DocumentManager> m_documents;
    std::unique_ptr<AppState> m_state;
    RefinementProgress m_refinement;
    AppNotifications m_notifications;
    AppNotifications::Installer m_installedNotifications { m_notifications };
    QStringList m_posted;
    QStringList m_launched;
    std::unique_ptr<OrvaneApp> m_app;
};

#pragma once

#include <memory>

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Gives every test its own empty HOME and XDG_* folders, so no test reads or writes the user's data or settings.
// Installed by the test mains as a GoogleTest event listener.
class TestEnvironment : public testing::EmptyTestEventListener
{
public:
    /// Points HOME and the XDG variables at a fresh folder; called before the application object exists too.
    static void resetHome();
    /// The current test's home folder.
    static QString home();

    void OnTestStart(const testing::TestInfo&) override { resetHome(); }

private:
    static std::unique_ptr<QTemporaryDir>& current();
};

/// Runs every test with TestEnvironment in place; the mains call it after creating their application object.
int runAllTests();

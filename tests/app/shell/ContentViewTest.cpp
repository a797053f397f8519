/*
 * Checks what the content view does with commands and application state when little else is
 * attached. Commands go in through m_notifications, screens through m_state, and the effects are
 * read from the state, the documents and the fixture's own records.
 */
#include "common/ContentViewFixture.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{

using Screen = AppState::DetailScreen;

TEST_F(ContentViewTest, ToggleRecordingWithoutAControllerDoesNothing)
{
    ContentView& content = makeWindow();
    m_notifications.post(AppNotifications::toggleRecording);
    EXPECT_FALSE(m_holder.hasMeetingToSave());
    EXPECT_FALSE(content.liveBanner());
    // m_made holds the names of the views built so far, so this shows that no recording view was
    // even created.
    EXPECT_FALSE(m_made.contains(u"record"_s));
    EXPECT_EQ(m_state->activeScreen(), Screen::home());
}

TEST_F(ContentViewTest, SpeakerProfilesAsksTheShellForTheSettingsWindow)
{
    makeWindow();
    m_notifications.post(AppNotifications::openSpeakerProfiles);
    EXPECT_EQ(m_settingsOpened, 1);
}

TEST_F(ContentViewTest, TheWindowKeepsItsMinimumSize)
{
    makeWindow();
    m_window->show();
    // The request is far below the minimum, so the window has to stop at 800 by 500 or more.
    m_window->resize(100, 100);
    EXPECT_GE(m_window->width(), 800);
    EXPECT_GE(m_window->height(), 500);
}

struct ReappearCase
{
    const char* name;
    QStringList notes; // made in this order before the window shows
    QString opened; // the file name the editor then has
};

class ContentViewReappears : public ContentViewTest, public testing::WithParamInterface<ReappearCase>
{ };

TEST_P(ContentViewReappears, TheEditorWithoutAFileOpensTheLatestNote)
{
    for (const QString& title : GetParam().notes)
        ASSERT_TRUE(m_documents->createNewDocument(title));
    m_state->setActiveScreen(Screen::editor());
    // Creating notes must not have opened one already, or the check after show() would prove
    // nothing.
    ASSERT_FALSE(m_state->currentFileURL());
    makeWindow();
    m_window->show();
    ASSERT_TRUE(m_state->currentFileURL());
    EXPECT_EQ(QFileInfo(*m_state->currentFileURL()).completeBaseName(), GetParam().opened);
}

// With an empty list no note is created, so the window has to make "Untitled" itself; with "Plans"
// present it opens that one.
INSTANTIATE_TEST_SUITE_P(Table, ContentViewReappears,
    testing::Values(ReappearCase { "NoNotesMakesUntitled", {}, u"Untitled"_s },
        ReappearCase { "OneNote", { u"Plans"_s }, u"Plans"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, AWindowShowingHomeOpensNoNote)
{
    makeWindow();
    m_window->show();
    EXPECT_FALSE(m_state->currentFileURL());
    // An empty result also rules out that an "Untitled" note was created without being opened.
    EXPECT_TRUE(m_documents->mostRecentDocument().isEmpty());
}

} // namespace

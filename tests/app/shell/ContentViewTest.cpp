#include "common/ContentViewFixture.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "agent/StreamingChatService.h"
#include "onboarding/OnboardingChoice.h"
#include "shell/DetailColumn.h"
#include "shell/HomeView.h"

namespace
{

using Status = PermissionManager::Status;
using Screen = AppState::DetailScreen;

SavedMeeting standup()
{
    SavedMeeting meeting;
    meeting.id = u"Standup"_s;
    meeting.folderURL = QUrl::fromLocalFile(u"/nonexistent/Standup"_s);
    return meeting;
}

const SavedMeeting kMeeting = standup();
const QUuid kEntry = QUuid::fromString(u"11111111-2222-3333-4444-555555555555"_s);
const QUuid kOtherEntry = QUuid::fromString(u"66666666-2222-3333-4444-555555555555"_s);

struct ScreenCase
{
    const char* name;
    Screen screen;
    QString widget; // empty: the home view
};

class ContentViewScreens : public ContentViewTest, public testing::WithParamInterface<ScreenCase>
{ };

TEST_P(ContentViewScreens, EachScreenShowsItsView)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(GetParam().screen);
    QWidget* screen = content.currentScreen();
    ASSERT_TRUE(screen);
    if (GetParam().widget.isEmpty()) {
        auto* home = qobject_cast<HomeView*>(screen);
        ASSERT_TRUE(home);
        EXPECT_EQ(home->cards().size(), DetailColumn::kHomeCardCount);
    } else {
        EXPECT_EQ(screen->objectName(), GetParam().widget);
    }
    EXPECT_GE(screen->minimumWidth(), 500);
    EXPECT_GE(screen->minimumHeight(), 400);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewScreens,
    testing::Values(ScreenCase { "Home", Screen::home(), {} },
        ScreenCase { "MeetingRecorderIsHome", Screen::meetingRecorder(), {} },
        ScreenCase { "Meeting", Screen::meetingDetail(kMeeting), u"meeting Standup"_s },
        ScreenCase { "Highlight", Screen::meetingDetailHighlight(kMeeting, kEntry),
            u"meeting Standup 11111111-2222-3333-4444-555555555555"_s },
        ScreenCase { "Editor", Screen::editor(), u"editor"_s },
        ScreenCase { "Results", Screen::searchResults(), u"results"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, MeetingRecorderTurnsIntoHomeAtOnce)
{
    makeWindow();
    m_state->setLastSearchQuery(u"budget"_s);
    m_state->setActiveScreen(Screen::meetingRecorder());
    EXPECT_EQ(m_state->activeScreen(), Screen::home());
    EXPECT_FALSE(m_state->lastSearchQuery());
}

TEST_F(ContentViewTest, ScreensAreRebuiltOnlyWhenTheirIdentityChanges)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(Screen::meetingDetail(kMeeting));
    QPointer<QWidget> first = content.currentScreen();
    m_state->setActiveScreen(Screen::meetingDetail(kMeeting));
    EXPECT_EQ(content.currentScreen(), first.data());
    EXPECT_EQ(m_made.count(u"meeting Standup"_s), 1);

    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kEntry));
    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kOtherEntry));
    EXPECT_EQ(m_made.filter(u"meeting Standup "_s).size(), 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
}

TEST_F(ContentViewTest, TheBackBannerShowsOffTheResultsScreen)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(Screen::searchResults());
    m_state->setLastSearchQuery(u"budget"_s);
    EXPECT_FALSE(content.backToSearchBanner());
    m_state->setActiveScreen(Screen::meetingDetailHighlight(kMeeting, kEntry));
    ASSERT_TRUE(content.backToSearchBanner());
    EXPECT_EQ(content.backToSearchBanner()->objectName(), u"back budget"_s);
    m_state->setLastSearchQuery(std::nullopt);
    EXPECT_FALSE(content.backToSearchBanner());
}

struct FindCase
{
    const char* name;
    Screen screen;
    bool findBarOpen; // before, with the query "abc"
    QString command;
    bool findBarAfter;
    QString queryAfter;
    bool searchFieldAfter;
};

class ContentViewFind : public ContentViewTest, public testing::WithParamInterface<FindCase>
{ };

TEST_P(ContentViewFind, FindActsOnTheScreen)
{
    ContentView& content = makeWindow();
    m_state->setActiveScreen(GetParam().screen);
    if (GetParam().findBarOpen) {
        m_inDocSearch.setActive(true);
        m_inDocSearch.setQuery(u"abc"_s);
    }
    m_notifications.post(GetParam().command);
    EXPECT_EQ(m_inDocSearch.isActive(), GetParam().findBarAfter);
    EXPECT_EQ(m_inDocSearch.query(), GetParam().queryAfter);
    EXPECT_EQ(content.isSearchActive(), GetParam().searchFieldAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewFind,
    testing::Values(
        FindCase { "EditorOpens", Screen::editor(), false, AppNotifications::activateSearch, true, {}, false },
        FindCase { "EditorAgainCloses", Screen::editor(), true, AppNotifications::activateSearch, false, {}, false },
        FindCase {
            "MeetingOpens", Screen::meetingDetail(kMeeting), false, AppNotifications::activateSearch, true, {}, false },
        FindCase { "HighlightCloses", Screen::meetingDetailHighlight(kMeeting, kEntry), true,
            AppNotifications::activateSearch, false, {}, false },
        FindCase { "HomeExpandsTheField", Screen::home(), false, AppNotifications::activateSearch, false, {}, true },
        FindCase { "ResultsExpandTheField", Screen::searchResults(), false, AppNotifications::activateSearch, false, {},
            true },
        FindCase { "GlobalOnTheEditorLeavesTheBar", Screen::editor(), true, AppNotifications::activateGlobalSearch,
            true, u"abc"_s, true }),
    [](const auto& info) { return std::string(info.param.name); });

// What each meeting screen shows once the meeting "Alpha" is deleted or renamed to "Gamma".
enum class Shown { plainAlpha, highlightAlpha, plainBeta };

struct StoreCase
{
    const char* name;
    Shown shown;
};

class ContentViewMeetingStore : public ContentViewTest, public testing::WithParamInterface<StoreCase>
{
protected:
    Screen screenFor(Shown shown, const SavedMeeting& alpha, const SavedMeeting& beta) const
    {
        switch (shown) {
        case Shown::plainAlpha:
            return Screen::meetingDetail(alpha);
        case Shown::highlightAlpha:
            return Screen::meetingDetailHighlight(alpha, kEntry);
        case Shown::plainBeta:
            break;
        }
        return Screen::meetingDetail(beta);
    }
};

TEST_P(ContentViewMeetingStore, DeleteLeavesEitherScreenOfTheMeeting)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);

    EXPECT_TRUE(content.sidebarActions().deleteMeeting(alpha));
    EXPECT_FALSE(QDir(alpha.folderPath()).exists());
    EXPECT_EQ(m_state->activeScreen(), GetParam().shown == Shown::plainBeta ? before : Screen::home());
}

TEST_P(ContentViewMeetingStore, RenameShowsTheMeetingAgainOnTheSameKindOfScreen)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);

    const auto renamed = content.sidebarActions().renameMeeting(alpha, u"Gamma"_s);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->id, u"Gamma"_s);
    const Screen& after = m_state->activeScreen();
    if (GetParam().shown == Shown::plainBeta) {
        EXPECT_EQ(after, before);
        return;
    }
    EXPECT_EQ(after.kind, before.kind);
    ASSERT_TRUE(after.meeting);
    EXPECT_EQ(after.meeting->folderURL, renamed->folderURL);
    EXPECT_EQ(after.highlightEntryID, before.highlightEntryID);
    EXPECT_TRUE(content.currentScreen()->objectName().startsWith(u"meeting Gamma"_s));
}

TEST_P(ContentViewMeetingStore, AFailedRenameChangesNothing)
{
    ContentView& content = makeWindow();
    const SavedMeeting alpha = saveMeeting(u"Alpha"_s);
    const SavedMeeting beta = saveMeeting(u"Beta"_s);
    const Screen before = screenFor(GetParam().shown, alpha, beta);
    m_state->setActiveScreen(before);
    QWidget* screen = content.currentScreen();

    EXPECT_FALSE(content.sidebarActions().renameMeeting(alpha, u"a/b"_s));
    EXPECT_EQ(m_state->activeScreen(), before);
    EXPECT_EQ(content.currentScreen(), screen);
    EXPECT_TRUE(QDir(alpha.folderPath()).exists());
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewMeetingStore,
    testing::Values(StoreCase { "ShownPlain", Shown::plainAlpha },
        StoreCase { "ShownHighlighted", Shown::highlightAlpha }, StoreCase { "AnotherShown", Shown::plainBeta }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, TheCoverStaysUntilTheRefreshAnswers)
{
    m_probes.close();
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    EXPECT_TRUE(content.cover()->isVisible());
    EXPECT_EQ(content.cover()->geometry(), content.rect());
    EXPECT_FALSE(content.permissionCheckDone());

    m_probes.open();
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(content.cover()->isVisible());
    EXPECT_FALSE(content.showPermissionOnboarding());
    EXPECT_FALSE(content.onboardingWidget());
}

struct LaunchCase
{
    const char* name;
    Status microphone;
    Status screen;
    Status accessibility;
    bool onboarding;
};

class ContentViewLaunch : public ContentViewTest, public testing::WithParamInterface<LaunchCase>
{ };

TEST_P(ContentViewLaunch, OnboardingOnlyForARequiredPermission)
{
    m_probes.microphone = GetParam().microphone;
    m_probes.screen = GetParam().screen;
    m_probes.accessibility = GetParam().accessibility;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    EXPECT_FALSE(content.cover()->isVisible());
    EXPECT_EQ(content.showPermissionOnboarding(), GetParam().onboarding);
    EXPECT_EQ(content.onboardingWidget() && content.onboardingWidget()->isVisible(), GetParam().onboarding);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewLaunch,
    testing::Values(LaunchCase { "AllGranted", Status::granted, Status::granted, Status::granted, false },
        LaunchCase { "NoMicrophone", Status::denied, Status::granted, Status::granted, true },
        LaunchCase { "NoScreenRecording", Status::granted, Status::denied, Status::granted, true },
        LaunchCase { "NoAccessibilityAlone", Status::granted, Status::granted, Status::denied, false }),
    [](const auto& info) { return std::string(info.param.name); });

struct WentOnCase
{
    const char* name;
    Status microphoneThen, screenThen; // when the user chose to go on
    Status microphone, screen; // at this launch
    bool onboarding;
};

class ContentViewWentOn : public ContentViewTest, public testing::WithParamInterface<WentOnCase>
{ };

// "Continue without ..." holds at later launches until something is missing that was there when it was chosen.
TEST_P(ContentViewWentOn, TheOnboardingComesBackOnlyForWhatTheUserHadThen)
{
    OnboardingChoice::rememberContinued(GetParam().microphoneThen, GetParam().screenThen);
    m_probes.microphone = GetParam().microphone;
    m_probes.screen = GetParam().screen;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(content.showPermissionOnboarding(), GetParam().onboarding);
    EXPECT_EQ(content.onboardingWidget() != nullptr, GetParam().onboarding);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewWentOn,
    testing::Values(
        WentOnCase { "NoServerStillNone", Status::denied, Status::denied, Status::denied, Status::denied, false },
        WentOnCase { "NoServerNowNoInputOnly", Status::denied, Status::denied, Status::denied, Status::granted, false },
        WentOnCase { "NoMeetingAudioStillSo", Status::granted, Status::denied, Status::granted, Status::denied, false },
        WentOnCase {
            "NoMeetingAudioNowNoMicrophone", Status::granted, Status::denied, Status::denied, Status::denied, true },
        WentOnCase {
            "NoInputNowNoMeetingAudio", Status::denied, Status::granted, Status::granted, Status::denied, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, ARefreshThatNeverAnswersLiftsTheCoverAfterTheBound)
{
    m_probes.close();
    m_clock.setTimerSpeedUp(1000); // the window's bound, not the manager's own probe limit
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    // Well before the manager's own limit for a probe.
    ASSERT_TRUE(finished.wait(2000));
    EXPECT_FALSE(content.cover()->isVisible());
    // The statuses as they stand are unknown: the required ones count as missing.
    EXPECT_TRUE(content.showPermissionOnboarding());
    ASSERT_TRUE(content.onboardingWidget());
    EXPECT_TRUE(content.onboardingWidget()->isVisible());
}

TEST_F(ContentViewTest, CompletingTheOnboardingFadesItOut)
{
    m_probes.microphone = Status::denied;
    ContentView& content = makeWindow();
    QSignalSpy finished(&content, &ContentView::permissionCheckFinished);
    m_window->show();
    ASSERT_TRUE(finished.wait());
    QPointer<QWidget> overlay = content.onboardingWidget();
    ASSERT_TRUE(overlay);
    (*overlay->property("complete").value<std::shared_ptr<std::function<void()>>>())();
    EXPECT_FALSE(content.showPermissionOnboarding());
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay.isNull(); }));
}

TEST_F(ContentViewTest, ChatToggleTwiceLeavesTheToolbarAsItWas)
{
    ContentView& content = makeWindow();
    m_window->show();
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.bottomEdgeDetector().isNearBottom());
    EXPECT_TRUE(content.chatToolbarWidget()->isVisible());
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_FALSE(content.chatToolbarVisible());
    EXPECT_FALSE(content.bottomEdgeDetector().isNearBottom());
    EXPECT_FALSE(content.chatToolbarWidget()->isVisible());
}

TEST_F(ContentViewTest, NewChatSessionWithoutAKeyShowsTheToolbarAnyway)
{
    InMemoryApiKeyStore store;
    ApiKeyCache keys(store);
    StreamingChatService service(keys);
    ChatSessionManager sessions(service, keys, m_clock);
    ContentView& content = makeWindow(&sessions);
    m_notifications.post(AppNotifications::newChatSession);
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.bottomEdgeDetector().isNearBottom());
    m_notifications.post(AppNotifications::closeChatPanel);
    EXPECT_FALSE(content.chatToolbarVisible());
    m_window.reset(); // before the chat services
}

TEST_F(ContentViewTest, ToggleRecordingWithoutAControllerDoesNothing)
{
    ContentView& content = makeWindow();
    m_notifications.post(AppNotifications::toggleRecording);
    EXPECT_FALSE(m_holder.hasMeetingToSave());
    EXPECT_FALSE(content.liveBanner());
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
    m_window->resize(100, 100);
    EXPECT_GE(m_window->width(), 800);
    EXPECT_GE(m_window->height(), 500);
}

TEST_F(ContentViewTest, CollapsingTheSidebarArmsTheLeftEdge)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QWindow* handle = m_window->windowHandle();
    SidebarEdgeDetector& detector = content.sidebarEdgeDetector();

    QTest::mouseMove(handle, QPoint(5, 300));
    EXPECT_FALSE(detector.isNearLeftEdge());
    content.toggleSidebarAction()->trigger();
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::detailOnly);
    EXPECT_TRUE(detector.sidebarCollapsedByUser());
    EXPECT_EQ(content.splitter()->sizes().value(0), 0);

    QTest::mouseMove(handle, QPoint(5, 310));
    EXPECT_TRUE(detector.isNearLeftEdge());
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::all);
    EXPECT_TRUE(detector.sidebarCollapsedByUser()); // revealed, still collapsed by the user

    content.toggleSidebarAction()->trigger(); // shut again by hand while revealed: the detector is left alone
    content.setColumnVisibility(ContentView::ColumnVisibility::all);
    EXPECT_TRUE(detector.sidebarCollapsedByUser());
}

TEST_F(ContentViewTest, APointerNearTheBottomShowsTheChatToolbar)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QWindow* handle = m_window->windowHandle();
    QTest::mouseMove(handle, QPoint(400, 100));
    EXPECT_FALSE(content.chatToolbarVisible());
    QTest::mouseMove(handle, QPoint(400, handle->height() - 30));
    EXPECT_TRUE(content.chatToolbarVisible());
    EXPECT_TRUE(content.chatToolbarWidget()->isVisible());
}

} // namespace

namespace
{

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
    ASSERT_FALSE(m_state->currentFileURL());
    makeWindow();
    m_window->show();
    ASSERT_TRUE(m_state->currentFileURL());
    EXPECT_EQ(QFileInfo(*m_state->currentFileURL()).completeBaseName(), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(Table, ContentViewReappears,
    testing::Values(ReappearCase { "NoNotesMakesUntitled", {}, u"Untitled"_s },
        ReappearCase { "OneNote", { u"Plans"_s }, u"Plans"_s }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ContentViewTest, AWindowShowingHomeOpensNoNote)
{
    makeWindow();
    m_window->show();
    EXPECT_FALSE(m_state->currentFileURL());
    EXPECT_TRUE(m_documents->mostRecentDocument().isEmpty());
}

} // namespace

namespace
{

TEST_F(ContentViewTest, DraggingTheHandleShutArmsTheLeftEdgeAndOpeningItResets)
{
    ContentView& content = makeWindow();
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QSplitterHandle* handle = content.splitter()->handle(1);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    auto dragTo = [&](int splitterX) {
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        const QPoint target = handle->mapFromGlobal(content.splitter()->mapToGlobal(QPoint(splitterX, 10)));
        QTest::mouseMove(handle, QPoint(target.x(), grip.y()));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(target.x(), grip.y()));
    };

    dragTo(0);
    EXPECT_EQ(content.splitter()->sizes().value(0), 0);
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::detailOnly);
    EXPECT_TRUE(content.sidebarEdgeDetector().sidebarCollapsedByUser());

    dragTo(200);
    EXPECT_GT(content.splitter()->sizes().value(0), 0);
    EXPECT_EQ(content.columnVisibility(), ContentView::ColumnVisibility::all);
    EXPECT_FALSE(content.sidebarEdgeDetector().sidebarCollapsedByUser());
}

} // namespace

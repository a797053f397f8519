/*
 * Builds a ContentView in a MainWindow on real stores over a temporary data folder, with plain
 * named widgets in place of its views. A test calls makeWindow(); the view factories then add each
 * name they make to m_made, which shows what was created and in which order. Permission answers
 * come from ScriptedProbes, whose gate lets a test hold the probes back, change an answer and let
 * them go on. SetUp() makes the services a window needs, and TearDown() drops the window before
 * them.
 */
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ManualClock.h"
#include "audio/PermissionManager.h"
#include "audio/PermissionProbes.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "onboarding/OnboardingChoice.h"
#include "refinement/RefinementProgress.h"
#include "search/InDocumentSearch.h"
#include "shell/ContentView.h"
#include "shell/MainWindow.h"
#include "shell/RecorderHolder.h"
#include "state/AppNotifications.h"
#include "state/AppState.h"
#include "transcript/TaggedSegment.h"
#include "widgets/BottomEdgeDetector.h"
#include "widgets/SidebarEdgeDetector.h"

// Permission probes that answer what the test sets, once the gate opens (it starts open). What they read is shared
// with every probe made, so a probe the manager started late still finds it after the test is gone.
struct ScriptedProbes
{
    struct State
    {
        std::atomic<PermissionManager::Status> microphone { PermissionManager::Status::granted };
        std::atomic<PermissionManager::Status> screen { PermissionManager::Status::granted };
        std::atomic<PermissionManager::Status> accessibility { PermissionManager::Status::granted };
        std::mutex lock;
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        bool gateOpen = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    std::atomic<PermissionManager::Status>& microphone = state->microphone;
    std::atomic<PermissionManager::Status>& screen = state->screen;
    std::atomic<PermissionManager::Status>& accessibility = state->accessibility;

    /// The probes wait from now on until open().
    void close()
    {
        const std::lock_guard guard(state->lock);
        state->gateOpen = false;
        // A promise can be fulfilled only once, so an opened gate cannot be shut again. A new
        // promise and its future replace it, and probes that start later wait on those.
        state->gate = {};
        state->opened = state->gate.get_future().share();
    }
    void open()
    {
        const std::lock_guard guard(state->lock);
        // Opening twice does nothing the second time, where set_value() would throw; TearDown()
        // relies on this, as the gate is usually open by then.
        if (!std::exchange(state->gateOpen, true))
            state->gate.set_value();
    }
    PermissionProbes probes()
    {
        auto answer = [shared = state](std::atomic<PermissionManager::Status> State::*status) {
            return [shared, status] {
                std::shared_future<void> opened;
                {
                    // Only the copy of the future is made under the lock. Waiting with the lock
                    // held would keep open() from ever getting it, and the probe would never end.
                    const std::lock_guard guard(shared->lock);
                    opened = shared->opened;
                }
                opened.wait();
                // Read after the wait, so a status set while the gate was shut is the one
                // reported.
                return ((*shared).*status).load();
            };
        };
        return PermissionProbes { answer(&State::microphone), answer(&State::screen), answer(&State::accessibility) };
    }
};

// The window on a temporary data folder, with a recording fake in every view slot: each makes a plain widget
// named after what it was given, and counts.
class ContentViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The setting has to name the temporary folder before the stores are built on
        // m_dataFolder.
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        QSettings().remove(OnboardingChoice::kSettingsKey);
        m_documents = std::make_unique<DocumentManager>(m_dataFolder);
        m_meetings = std::make_unique<MeetingStore>(m_clock, m_dataFolder);
        m_state = std::make_unique<AppState>(*m_documents, Clock::system());
        m_permissions = std::make_unique<PermissionManager>(m_probes.probes(), Clock::system());
        // The gate is shut when ScriptedProbes is made, so any probe the manager has already
        // started waits until here.
        m_probes.open();
    }
    void TearDown() override
    {
        // The window goes first, while the services it was built on still exist. Opening the gate
        // then frees the probes of a test that left it shut.
        m_window.reset();
        m_probes.open();
        // The manager's pending probes end before it goes.
        m_permissions.reset();
    }

    static QWidget* fake(const QString& name, QWidget* parent)
    {
        auto* widget = new QWidget(parent);
        widget->setObjectName(name);
        return widget;
    }

    ContentView::Views fakeViews()
    {
        ContentView::Views views;
        // Copied into each factory together with the fixture's pointer, so the factories must not
        // be called once the fixture is gone.
        auto made = [this](const QString& name, QWidget* parent) {
            m_made << name;
            return fake(name, parent);
        };
        views.updateBanner = [made](QWidget* parent) { return made(u"update"_s, parent); };
        views.sidebar
            = [made](const ContentView::SidebarActions&, QWidget* parent) { return made(u"sidebar"_s, parent); };
        views.liveBanner = [made](MeetingRecorderController&, QWidget* parent) { return made(u"live"_s, parent); };
        // The name tells which meeting was opened and at which entry: "meeting", the id and, if an
        // entry is given, its UUID without braces.
        views.meetingDetail = [made](const SavedMeeting& meeting, const std::optional<QUuid>& entry, QWidget* parent) {
            return made(
                u"meeting "_s + meeting.id + (entry ? u" "_s + entry->toString(QUuid::WithoutBraces) : QString()),
                parent);
        };
        views.editor = [made](BlockNoteDocument&, QWidget* parent) { return made(u"editor"_s, parent); };
        views.searchResults = [made](ContentView&, QWidget* parent) { return made(u"results"_s, parent); };
        views.backToSearchBanner
            = [made](const QString& query, ContentView&, QWidget* parent) { return made(u"back "_s + query, parent); };
        views.toolbarSearch = [made](ContentView&, QWidget* parent) { return made(u"search"_s, parent); };
        views.recordButton = [made](MeetingRecorderController&, QWidget* parent) { return made(u"record"_s, parent); };
        views.chatToolbar
            = [made](BottomEdgeDetector&, ContentView&, QWidget* parent) { return made(u"chat"_s, parent); };
        views.onboarding = [made](std::function<void()> onComplete, QWidget* parent) {
            QWidget* widget = made(u"onboarding"_s, parent);
            // Keeps the completion callback on the widget, so a test can read the property back
            // and call it as if the user had finished onboarding.
            widget->setProperty("complete", QVariant::fromValue(std::make_shared<std::function<void()>>(onComplete)));
            return widget;
        };
        return views;
    }

    /// The window's services on this fixture's parts, none of the optional ones set: a test sets those it needs.
    ContentView::Services makeContentViewServices()
    {
        // Dereferences what SetUp() made, so it cannot be called before that or after TearDown().
        return ContentView::Services {
            .appState = *m_state,
            .documents = *m_documents,
            .meetings = *m_meetings,
            .inDocSearch = m_inDocSearch,
            .permissions = *m_permissions,
            .notifications = m_notifications,
            .refinement = m_refinement,
            .recorder = m_holder,
            .clock = m_clock,
            .preloader = nullptr,
            .chatSessions = nullptr,
            .searchEngine = nullptr,
            .editorFindPage = {},
            .showSettingsWindow = {},
        };
    }

    // A second call replaces the window and m_content, but m_made and m_settingsOpened go on from
    // where they were.
    ContentView& makeWindow(ChatSessionManager* chat = nullptr)
    {
        ContentView::Services services = makeContentViewServices();
        services.chatSessions = chat;
        services.showSettingsWindow = [this] { ++m_settingsOpened; };
        m_window = std::make_unique<MainWindow>();
        m_content = new ContentView(std::move(services), fakeViews());
        m_window->setContentView(m_content);
        return *m_content;
    }

    SavedMeeting saveMeeting(const QString& name)
    {
        TaggedSegment segment;
        segment.id = QUuid::createUuid();
        segment.speaker = u"Alice"_s;
        segment.end = 1;
        segment.text = u"hello"_s;
        auto saved = m_meetings->saveMeeting(name, std::nullopt, std::nullopt, std::nullopt, { segment });
        EXPECT_TRUE(saved);
        return saved->meeting;
    }

    // Declared first and so destroyed last: the folder outlives the stores that work in it.
    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    ManualClock m_clock;
    ScriptedProbes m_probes;
    std::unique_ptr<DocumentManager> m_documents;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<PermissionManager> m_permissions;
    InDocumentSearch m_inDocSearch;
    AppNotifications m_notifications;
    RefinementProgress m_refinement;
    RecorderHolder m_holder { nullptr };
    int m_settingsOpened = 0;
    QStringList m_made;
    std::unique_ptr<MainWindow> m_window;
    ContentView* m_content = nullptr;
};

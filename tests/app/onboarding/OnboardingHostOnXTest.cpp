#include <memory>

#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "OnboardingFixture.h"
#include "common/WindowOnX.h"
#include "shell/OrvaneApp.h"

namespace
{

using Status = PermissionManager::Status;

// The application's main window on the private X server, with its menus and the real onboarding over the content,
// on a machine with no sound server: both required permissions are missing and nothing in Orvane can grant them.
class OnboardingHostOnX : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ContentViewTest::SetUp();
        m_probes.microphone = Status::denied;
        m_probes.screen = Status::denied;
    }
    void TearDown() override
    {
        m_app.reset();
        ContentViewTest::TearDown();
    }

    ContentView& showApp()
    {
        m_app = std::make_unique<OrvaneApp>(*m_state, *m_documents, QList<OrvaneApp::LaunchStep> {});
        ContentView::Views views = fakeViews();
        views.onboarding = [this](std::function<void()> onComplete, QWidget* parent) -> QWidget* {
            return new PermissionOnboardingView(*m_permissions, m_fastClock, std::move(onComplete), parent);
        };
        auto* content = new ContentView(
            ContentView::Services {
                .appState = *m_state,
                .documents = *m_documents,
                .meetings = *m_meetings,
                .inDocSearch = m_inDocSearch,
                .permissions = *m_permissions,
                .notifications = m_notifications,
                .refinement = m_refinement,
                .recorder = m_holder,
                .clock = m_clock,
            },
            views);
        MainWindow& window = m_app->mainWindow();
        window.setContentView(content);
        window.setGeometry(0, 0, 1000, 760);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return *content;
    }

    PermissionOnboardingView* onboarding(ContentView& content) const
    {
        return qobject_cast<PermissionOnboardingView*>(content.onboardingWidget());
    }

    int noteCount() const
    {
        int count = 0;
        QDirIterator notes(m_documents->rootFolder(), { u"*.blocknote"_s }, QDir::Files, QDirIterator::Subdirectories);
        while (notes.hasNext()) {
            notes.next();
            ++count;
        }
        return count;
    }

    void pressCtrlN() { QTest::keyClick(&m_app->mainWindow(), Qt::Key_N, Qt::ControlModifier); }

    // The window as the X server shows it, kept in the build tree for a look.
    QImage screenshot(const QString& name) const
    {
        testsupport::drainEvents();
        const QWidget& window = m_app->mainWindow();
        const QRect frame(window.mapToGlobal(QPoint(0, 0)), window.size());
        const QImage image = QGuiApplication::primaryScreen()
                                 ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                                 .toImage();
        QDir().mkpath(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
        image.save(QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(name));
        return image;
    }

    OnboardingClock m_fastClock;
    std::unique_ptr<OrvaneApp> m_app;
};

TEST_F(OnboardingHostOnX, WithoutASoundServerCtrlNWaitsAndContinueLeadsToTheNotes)
{
    ContentView& content = showApp();
    ASSERT_TRUE(testsupport::waitUntil([&] { return onboarding(content) && onboarding(content)->initialCheckDone(); }));
    PermissionOnboardingView& view = *onboarding(content);
    QPushButton* goOn = view.continueButton();
    ASSERT_TRUE(goOn->isVisible());
    EXPECT_EQ(goOn->text(), u"Continue without microphone"_s);
    EXPECT_TRUE(view.noticeLabel()->isVisible());
    EXPECT_TRUE(view.noticeLabel()->text().contains(u"No sound server"_s));
    // The button lies inside the window, where the user can reach it.
    EXPECT_TRUE(QRect(QPoint(0, 0), view.size()).contains(QRect(goOn->mapTo(&view, QPoint(0, 0)), goOn->size())));
    screenshot(u"onboarding-no-sound-server.png"_s);

    // A note made now would be made out of sight, under the onboarding.
    const int before = noteCount();
    const QString openBefore = m_state->currentFileURL().value_or(QString());
    pressCtrlN();
    testsupport::drainEvents();
    EXPECT_EQ(noteCount(), before);
    EXPECT_EQ(m_state->currentFileURL().value_or(QString()), openBefore);
    // So are the commands that would change what it covers.
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_FALSE(content.chatToolbarVisible());

    const QPointer<PermissionOnboardingView> overlay(&view);
    QTest::mouseClick(goOn, Qt::LeftButton);
    EXPECT_FALSE(content.showPermissionOnboarding());
    // Gone once its fade has run.
    ASSERT_TRUE(testsupport::waitUntil([&] { return overlay.isNull(); }));
    pressCtrlN();
    ASSERT_TRUE(testsupport::waitUntil([&] { return noteCount() == before + 1; }));
    EXPECT_NE(m_state->currentFileURL().value_or(QString()), openBefore);
    m_notifications.post(AppNotifications::toggleChatPanel);
    EXPECT_TRUE(content.chatToolbarVisible());
    screenshot(u"onboarding-continued.png"_s);
}

} // namespace

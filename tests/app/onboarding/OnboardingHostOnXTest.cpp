#include <algorithm>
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
#include <QTemporaryDir>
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

    ContentView& showApp(int height = 760)
    {
        m_app = std::make_unique<OrvaneApp>(*m_state, *m_documents, QList<OrvaneApp::LaunchStep> {});
        ContentView::Views views = fakeViews();
        views.onboarding = [this](std::function<void()> onComplete, QWidget* parent) -> QWidget* {
            return new PermissionOnboardingView(*m_permissions, m_fastClock, std::move(onComplete), parent);
        };
        auto* content = new ContentView(makeContentViewServices(), views);
        MainWindow& window = m_app->mainWindow();
        window.setContentView(content);
        window.setGeometry(0, 0, 1000, height);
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

// The window at its first size, with no sound server and no sound settings program: after "Allow Microphone" the
// notice grows by a paragraph, and every card still shows its whole text.
TEST_F(OnboardingHostOnX, TheLongestNoticeLeavesEveryCardWhole)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const RestoredPath restored;
    qputenv("PATH", bin.path().toLocal8Bit());

    ContentView& content = showApp(680);
    ASSERT_TRUE(testsupport::waitUntil([&] { return onboarding(content) && onboarding(content)->initialCheckDone(); }));
    PermissionOnboardingView& view = *onboarding(content);
    view.card(0)->requestButton()->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return view.noticeLabel()->text().contains(u"No sound settings program was found"_s); }));
    testsupport::drainEvents();
    screenshot(u"onboarding-longest-notice.png"_s);

    const QRect inside(QPoint(0, 0), view.size());
    for (int i = 0; i < 3; ++i) {
        for (const QLabel* label : view.card(i)->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&view) || label->text().isEmpty())
                continue;
            const QRect shown(label->mapTo(&view, QPoint(0, 0)), label->size());
            EXPECT_TRUE(inside.contains(shown)) << qPrintable(label->text());
            // A card's subtitle is capped at three lines, which its texts fill.
            if (label->wordWrap())
                EXPECT_GE(label->height(), std::min(label->heightForWidth(label->width()), label->maximumHeight()))
                    << qPrintable(label->text());
            else
                EXPECT_GE(label->height(), label->sizeHint().height()) << qPrintable(label->text());
        }
    }
    const QLabel* notice = view.noticeLabel();
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
    const QPushButton* goOn = view.continueButton();
    EXPECT_TRUE(inside.contains(QRect(goOn->mapTo(&view, QPoint(0, 0)), goOn->size())));
}

} // namespace

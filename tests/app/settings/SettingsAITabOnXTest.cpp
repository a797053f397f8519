#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "common/AppTestSupport.h"
#include "common/WindowOnX.h"
#include "settings/AISettingsTab.h"
#include "settings/SettingsWindow.h"

namespace
{

using Kind = AISettingsTab::Status::Kind;
using testsupport::waitUntil;

// The settings window on the private X server, on its AI page, over a key store that already holds a key (so
// that "Delete Key" widens the button row).
class SettingsAITabOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        m_clock.setTimerSpeedUp(40);
        m_store.saveAPIKey(u"stored-key"_s);
        SettingsWindow::Pages pages;
        pages.ai = [this](QWidget* parent) -> QWidget* { return new AISettingsTab(m_keys, m_clock, parent); };
        m_window = std::make_unique<SettingsWindow>(pages);
        m_window->move(0, 0);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->selectTab(SettingsTab::ai);
        m_tab = qobject_cast<AISettingsTab*>(m_window->currentPage());
        ASSERT_NE(m_tab, nullptr);
        ASSERT_TRUE(waitUntil([&] { return m_tab->hasExistingKey(); }));
    }

    // Whether `widget` lies wholly inside the visible part of the page.
    bool whollyShown(const QWidget* widget) const
    {
        const auto* area = m_window->findChild<QScrollArea*>();
        const QRect visible(area->viewport()->mapTo(m_window.get(), QPoint(0, 0)), area->viewport()->size());
        const QRect placed(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size());
        return widget->isVisible() && visible.contains(placed);
    }

    void screenshot(const QString& name) const
    {
        testsupport::drainEvents();
        const QRect frame(m_window->mapToGlobal(QPoint(0, 0)), m_window->size());
        QDir().mkpath(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
        QGuiApplication::primaryScreen()
            ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
            .save(QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(name));
    }

    ManualClock m_clock;
    InMemoryApiKeyStore m_store;
    ApiKeyCache m_keys { m_store };
    std::unique_ptr<SettingsWindow> m_window;
    AISettingsTab* m_tab = nullptr;
};

// A port that refuses connections: bound, then closed again.
quint16 refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// After a failed test and a save that found no keyring service, every button stays in the page and the two
// messages wrap inside it.
TEST_F(SettingsAITabOnX, LongOutcomesWrapAndNoButtonLeavesThePage)
{
    KeychainError none { KeychainError::Kind::SaveFailed, 2, {} };
    none.noService = true;
    m_store.setFailure(none);
    m_tab->endpointField()->setText(u"http://127.0.0.1:%1/an/endpoint/with/a/long/path/v1"_s.arg(refusedPort()));
    m_tab->testConnection();
    ASSERT_TRUE(waitUntil([&] { return m_tab->testStatus().kind == Kind::error; }));
    m_tab->save();
    ASSERT_TRUE(waitUntil([&] { return m_tab->saveStatus().kind == Kind::error; }));
    ASSERT_TRUE(waitUntil([&] { return whollyShown(m_tab->keepForSessionButton()); }));
    screenshot(u"settings-ai-no-keyring.png"_s);

    for (QWidget* button : { static_cast<QWidget*>(m_tab->saveButton()), static_cast<QWidget*>(m_tab->testButton()),
             static_cast<QWidget*>(m_tab->deleteButton()), static_cast<QWidget*>(m_tab->keepForSessionButton()) })
        EXPECT_TRUE(whollyShown(button)) << qPrintable(qobject_cast<QPushButton*>(button)->text());
    // Save is the rightmost: nothing cut it off at the page's edge.
    EXPECT_GE(m_tab->saveButton()->width(), m_tab->saveButton()->sizeHint().width());

    QLabel* message = m_tab->saveLabel();
    EXPECT_TRUE(whollyShown(message));
    const int lines = message->height() / QFontMetrics(message->font()).lineSpacing();
    EXPECT_GE(lines, 2) << "the keyring's advice wraps: " << message->height() << " px";
    EXPECT_TRUE(whollyShown(m_tab->testLabel()));

    m_tab->keepForSessionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return whollyShown(m_tab->sessionNote()); }));
    screenshot(u"settings-ai-key-for-this-run.png"_s);
    EXPECT_TRUE(whollyShown(m_tab->saveButton()));
}

} // namespace

/*
 * Gives each test its own log store and, on request, a debug log window reading from it. Entries
 * are added through add or addMany, which let pending events run so that an open window can take
 * the new rows in. Tests then read the window's model, labels and scroll bar.
 */
#pragma once

#include <memory>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>

#include <gtest/gtest.h>

#include "Wait.h"
#include "base/LogStore.h"
#include "common/AppTestSupport.h"
#include "debuglog/DebugLogWindow.h"
#include "debuglog/LogEntryModel.h"
#include "debuglog/LogListView.h"

// The debug log window over a real log of its own.
class DebugLogTest : public testing::Test
{
protected:
    using Level = LogStore::Level;
    using Category = LogStore::Category;

    void TearDown() override { m_window.reset(); }

    /// Logs and waits until the log has appended it.
    void add(const QString& message, Category category = Category::App, Level level = Level::Info)
    {
        const auto before = m_store.entries().size();
        m_store.log(message, category, level);
        // Waits for the size to change. In a full log it can't, since each entry pushes out the
        // oldest, so the wait ends at once there and the caller must watch for the row itself.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return m_store.entries().size() != before || before == LogStore::kMaxEntries; }));
        testsupport::drainEvents();
    }
    void addMany(int count, const QString& prefix = QStringLiteral("line "))
    {
        for (int i = 0; i < count; ++i)
            m_store.log(prefix + QString::number(i), Category::App, Level::Info);
        testsupport::drainEvents();
        m_store.entries();
    }

    DebugLogWindow& makeWindow(bool show = false)
    {
        m_window = std::make_unique<DebugLogWindow>(m_store);
        // Filters, labels and copying work on a hidden window; tests of scrolling or pixels pass
        // true.
        if (show) {
            m_window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        }
        return *m_window;
    }

    QStringList visibleMessages() const
    {
        QStringList messages;
        const LogEntryModel& model = *m_window->model();
        for (int row = 0; row < model.rowCount(); ++row)
            messages.append(model.entry(row).message);
        return messages;
    }

    QScrollBar& scrollBar() const { return *m_window->list()->verticalScrollBar(); }

    LogStore m_store;
    std::unique_ptr<DebugLogWindow> m_window;
};

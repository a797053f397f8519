#include "X11FocusedSelection.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "Require.h"
#include "Wait.h"
#include "XSelectionClient.h"
#include "XvfbServer.h"

namespace
{

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Verdict = X11FocusedSelection::Verdict;

// Real programs on a private X server with no window manager, driven by xdotool's keyboard and mouse (XTest) as a
// user drives them: a Qt text field and xterm, which both keep PRIMARY when their highlight goes, and another
// program to visit meanwhile.
class X11FocusedSelectionWithPrograms : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(m_server.start(), "a private X server (Xvfb): " << m_server.errorText().toStdString());
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(u"DISPLAY"_s, m_server.display());
        m_environment.remove(u"WAYLAND_DISPLAY"_s);
        m_environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        const QByteArray display = m_server.display().toLocal8Bit();
        m_elsewhere = std::make_unique<testsupport::XSelectionClient>(display);
        ASSERT_TRUE(m_elsewhere->isOpen());
        m_check = std::make_unique<X11FocusedSelection>(display);
        ASSERT_TRUE(m_check->isOpen());
        QSignalSpy started(m_check.get(), &X11FocusedSelection::focusChanged);
        ASSERT_TRUE(started.wait(10000));
    }
    void TearDown() override
    {
        m_check.reset();
        m_elsewhere.reset();
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    // Starts `program` and finds its window by `title`.
    void launch(const QString& program, const QStringList& arguments, const QString& title)
    {
        m_program.setProcessEnvironment(m_environment);
        m_program.start(program, arguments);
        ASSERT_TRUE(m_program.waitForStarted(10000));
        const QString found = xdotool({ u"search"_s, u"--sync"_s, u"--onlyvisible"_s, u"--name"_s, title });
        m_window = found.split(u'\n', Qt::SkipEmptyParts).value(0);
        ASSERT_FALSE(m_window.isEmpty());
        // The check reads the new window's creation (and so watches it) before the focus moves, as it does at once
        // in a running program, whose event loop does not wait for xdotool.
        (void)m_check->check();
    }
    QString xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.start(u"xdotool"_s, arguments);
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), 0) << arguments.join(u' ').toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    // The focus to the program's window, once the check has seen it.
    void focusProgram()
    {
        QSignalSpy changed(m_check.get(), &X11FocusedSelection::focusChanged);
        xdotool({ u"windowfocus"_s, u"--sync"_s, m_window });
        ASSERT_TRUE(changed.wait(10000));
    }
    void focusElsewhere()
    {
        QSignalSpy changed(m_check.get(), &X11FocusedSelection::focusChanged);
        m_elsewhere->focus();
        ASSERT_TRUE(changed.wait(10000));
    }
    // The reading once the program has acted on what it was sent: the verdict settles on `expected`, or the last.
    X11FocusedSelection::Reading settled(Verdict expected)
    {
        X11FocusedSelection::Reading reading;
        testsupport::waitUntil(
            [&] {
                reading = m_check->read();
                return reading.verdict == expected;
            },
            5s);
        return reading;
    }
    void expectSelected(const QString& text)
    {
        const X11FocusedSelection::Reading reading = settled(Verdict::fresh);
        EXPECT_EQ(reading.verdict, Verdict::fresh) << X11FocusedSelection::describe(reading.verdict).toStdString();
        EXPECT_EQ(reading.text.trimmed(), text);
    }
    void expectNothingSelected()
    {
        const X11FocusedSelection::Reading reading = settled(Verdict::changedSince);
        EXPECT_EQ(reading.verdict, Verdict::changedSince)
            << X11FocusedSelection::describe(reading.verdict).toStdString() << " " << reading.text.toStdString();
    }

    testsupport::XvfbServer m_server;
    QProcessEnvironment m_environment;
    std::unique_ptr<testsupport::XSelectionClient> m_elsewhere;
    std::unique_ptr<X11FocusedSelection> m_check;
    QProcess m_program;
    QString m_window;
};

// Select all, a visit to another program and back (the highlight stays), then End: nothing is highlighted, though
// the program still owns PRIMARY with the text.
TEST_F(X11FocusedSelectionWithPrograms, AQtTextFieldsSelectionCountsUntilItIsCleared)
{
    const QString text = u"The quarterly numbers look wrong"_s;
    launch(QStringLiteral(ORVANE_SELECTION_EDITOR), { u"Qt editor"_s, text }, u"Qt editor"_s);
    focusProgram();
    xdotool({ u"key"_s, u"ctrl+a"_s });
    expectSelected(text);

    focusElsewhere();
    EXPECT_EQ(m_check->check(), Verdict::otherClient);
    focusProgram();
    expectSelected(text);

    xdotool({ u"key"_s, u"End"_s });
    expectNothingSelected();
    // Selected again from the keyboard: the program takes PRIMARY anew.
    xdotool({ u"key"_s, u"shift+Home"_s });
    expectSelected(text);
    xdotool({ u"key"_s, u"Right"_s });
    expectNothingSelected();

    // Selected again with the mouse: a drag across the first word.
    xdotool({ u"mousemove"_s, u"--window"_s, m_window, u"6"_s, u"12"_s, u"mousedown"_s, u"1"_s, u"mousemove"_s,
        u"--window"_s, m_window, u"120"_s, u"12"_s, u"mouseup"_s, u"1"_s });
    const X11FocusedSelection::Reading dragged = settled(Verdict::fresh);
    EXPECT_EQ(dragged.verdict, Verdict::fresh) << X11FocusedSelection::describe(dragged.verdict).toStdString();
    EXPECT_TRUE(text.startsWith(dragged.text) && !dragged.text.isEmpty()) << dragged.text.toStdString();
    // A click elsewhere in the text clears it.
    xdotool({ u"mousemove"_s, u"--window"_s, m_window, u"200"_s, u"100"_s, u"click"_s, u"1"_s });
    expectNothingSelected();
}

// A triple click selects a line; a visit elsewhere and back keeps it; a single click elsewhere in the terminal
// takes the highlight away, though xterm keeps PRIMARY.
TEST_F(X11FocusedSelectionWithPrograms, AnXtermSelectionCountsUntilAClickClearsIt)
{
    const QString xterm = QStandardPaths::findExecutable(u"xterm"_s);
    ORVANE_REQUIRE(!xterm.isEmpty(), "xterm (scripts/setup installs it)");
    const QString line = u"Budget figures for the third quarter"_s;
    launch(xterm,
        { u"-title"_s, u"terminal"_s, u"-geometry"_s, u"80x10+0+0"_s, u"-e"_s, u"sh"_s, u"-c"_s,
            u"echo '%1'; exec sleep 600"_s.arg(line) },
        u"terminal"_s);
    focusProgram();
    xdotool({ u"mousemove"_s, u"--window"_s, m_window, u"20"_s, u"8"_s, u"click"_s, u"--repeat"_s, u"3"_s, u"--delay"_s,
        u"80"_s, u"1"_s });
    expectSelected(line);

    focusElsewhere();
    focusProgram();
    expectSelected(line);

    // Past xterm's double-click time, or the click would extend the selection.
    xdotool({ u"sleep"_s, u"0.5"_s, u"mousemove"_s, u"--window"_s, m_window, u"200"_s, u"100"_s, u"click"_s, u"1"_s });
    expectNothingSelected();
}

} // namespace

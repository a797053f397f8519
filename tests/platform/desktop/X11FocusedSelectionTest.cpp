/*
 * Checks when selected text counts as a fresh selection of the focused window, and which verdict
 * is given when it does not. Most cases are rows of steps played in order on two selection
 * clients, A and B, with xdotool supplying real key events; a single read at the end gives the
 * verdict and the text. Focus steps wait until the check has reported the change, so the steps
 * after them start from a focus it knows. The last test leaves that wait out on purpose, to
 * produce a focus change the check has not seen.
 */
#include "X11FocusedSelection.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include "Require.h"
#include "XSelectionClient.h"
#include "XvfbServer.h"

namespace
{

using namespace Qt::StringLiterals;
using testsupport::XSelectionClient;
using Verdict = X11FocusedSelection::Verdict;

// Two programs, A and B, on a private X server with no window manager, and the check watching them.
class X11FocusedSelectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE(m_server.start(), "a private X server (Xvfb): " << m_server.errorText().toStdString());
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        const QByteArray display = m_server.display().toLocal8Bit();
        // Both clients connect before the check does, unlike the late program in the last test.
        m_a = std::make_unique<XSelectionClient>(display);
        m_b = std::make_unique<XSelectionClient>(display);
        ASSERT_TRUE(m_a->isOpen() && m_b->isOpen());
        m_check = std::make_unique<X11FocusedSelection>(display);
        ASSERT_TRUE(m_check->isOpen());
        // The focus it found at the start is stamped too: that stamp must not pass for the first change below.
        QSignalSpy started(m_check.get(), &X11FocusedSelection::focusChanged);
        ASSERT_TRUE(started.wait(10000));
    }
    void TearDown() override
    {
        // The check and the clients let go while their server still runs, since m_server lives
        // until the fixture is destroyed. GoogleTest also calls this after a SetUp that stopped
        // early; resetting a null pointer does nothing.
        m_check.reset();
        m_a.reset();
        m_b.reset();
    }

    // Focus to `client`, once the check has seen the change.
    void focus(XSelectionClient& client)
    {
        // The spy must exist before the focus moves, or a signal sent early would go uncounted.
        // The wait also runs the event loop, which gives the check its turn to notice the change.
        QSignalSpy changed(m_check.get(), &X11FocusedSelection::focusChanged);
        client.focus();
        ASSERT_TRUE(changed.wait(10000));
    }

    // Keys typed on the server's keyboard (XTest), as a user types them.
    void type(const QStringList& keys) { xdotool(QStringList { u"key"_s } + keys); }
    // Takes xdotool's command, "keydown" or "keyup", so that a step can do something while the
    // shortcut is held.
    void press(const QString& upOrDown) { xdotool({ upOrDown, u"ctrl+shift+space"_s }); }
    // DISPLAY is changed for the child process only, so the keys go to the private server and not
    // to the desktop the tests run on. Waiting for the process does not run this thread's event
    // loop.
    void xdotool(const QStringList& arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_server.display());
        process.setProcessEnvironment(environment);
        process.start(u"xdotool"_s, arguments);
        ASSERT_TRUE(process.waitForFinished(10000));
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Declared first and so destroyed last, after everything that is connected to it.
    testsupport::XvfbServer m_server;
    std::unique_ptr<XSelectionClient> m_a;
    std::unique_ptr<XSelectionClient> m_b;
    std::unique_ptr<X11FocusedSelection> m_check;
};

// Selecting and focusing are separate steps: selectInA makes A the owner whichever window has the
// focus, while the key steps go to the window that has it at that moment.
enum class Step {
    focusA,
    focusB,
    selectInA,
    selectInAWithoutTime,
    stopAnsweringInA,
    pressEnd,
    pressCopy,
    pushToTalkPress,
};

struct SelectionCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::vector<Step> steps;
    Verdict verdict;
};

class X11FocusedSelectionCases : public X11FocusedSelectionTest, public testing::WithParamInterface<SelectionCase>
{ };

TEST_P(X11FocusedSelectionCases, OnlyASelectionMadeInTheFocusedWindowAndUntouchedSinceCounts)
{
    for (const Step step : GetParam().steps) {
        switch (step) {
        case Step::focusA:
            focus(*m_a);
            break;
        case Step::focusB:
            focus(*m_b);
            break;
        case Step::selectInA:
            m_a->select("The quarterly numbers look wrong");
            break;
        case Step::selectInAWithoutTime:
            // The false makes this selection one whose owner cannot tell when it was made; the row
            // expects noTimestamp, not a guess.
            m_a->select("The quarterly numbers look wrong", false);
            break;
        case Step::stopAnsweringInA:
            // A still owns the selection and only stops replying, which is why the row expects
            // noAnswer and not noOwner.
            m_a->setAnswering(false);
            break;
        case Step::pressEnd:
            type({ u"End"_s });
            break;
        case Step::pressCopy:
            // A modifier alone and three copy shortcuts, all sent to the focused window: unlike
            // End, none of them may make the selection count as changed.
            type({ u"shift"_s, u"ctrl+c"_s, u"ctrl+Insert"_s, u"ctrl+shift+c"_s });
            break;
        case Step::pushToTalkPress:
            // A press of the shortcut, checked while it is held, as push-to-talk does.
            press(u"keydown"_s);
            (void)m_check->read();
            // The release comes after the read, so the final read also has a complete earlier
            // press of the shortcut behind it.
            press(u"keyup"_s);
            break;
        }
    }
    // The only read whose result is judged; a row that needs one in between has to make it in a
    // step of its own.
    const X11FocusedSelection::Reading reading = m_check->read();
    EXPECT_EQ(reading.verdict, GetParam().verdict) << X11FocusedSelection::describe(reading.verdict).toStdString();
    // The text comes from the owner, with it.
    EXPECT_EQ(reading.text, reading.verdict == Verdict::fresh ? u"The quarterly numbers look wrong"_s : QString());
}

// Rows come in pairs that show what decides. In MadeThereBeforeAVisitElsewhere and
// TakenWhileAnotherWindowHadFocus, A ends up focused and owning the text; the first selected while
// A had the focus and is fresh, the second while B had it and is beforeFocus. Likewise End pressed
// in A gives changedSince, but End pressed in B leaves A's selection fresh.
INSTANTIATE_TEST_SUITE_P(Cases, X11FocusedSelectionCases,
    testing::Values(SelectionCase { "MadeInTheFocusedWindow", { Step::focusA, Step::selectInA }, Verdict::fresh },
        SelectionCase {
            "LeftInAWindowThatLostFocus", { Step::focusA, Step::selectInA, Step::focusB }, Verdict::otherClient },
        SelectionCase { "MadeThereBeforeAVisitElsewhere", { Step::focusA, Step::selectInA, Step::focusB, Step::focusA },
            Verdict::fresh },
        SelectionCase {
            "AKeyWentIntoTheWindowSince", { Step::focusA, Step::selectInA, Step::pressEnd }, Verdict::changedSince },
        SelectionCase { "AKeyWentIntoAnotherWindow",
            { Step::focusA, Step::selectInA, Step::focusB, Step::pressEnd, Step::focusA }, Verdict::fresh },
        SelectionCase {
            "OnlyModifiersAndCopyWentIn", { Step::focusA, Step::selectInA, Step::pressCopy }, Verdict::fresh },
        SelectionCase { "OnlyAnEarlierPushToTalkPressWentIn",
            { Step::focusA, Step::selectInA, Step::pushToTalkPress, Step::pressCopy }, Verdict::fresh },
        SelectionCase {
            "TakenWhileAnotherWindowHadFocus", { Step::focusB, Step::selectInA, Step::focusA }, Verdict::beforeFocus },
        SelectionCase {
            "FromAnOwnerThatCannotSayWhen", { Step::focusA, Step::selectInAWithoutTime }, Verdict::noTimestamp },
        SelectionCase { "FromAnOwnerThatDoesNotAnswer", { Step::focusA, Step::selectInA, Step::stopAnsweringInA },
            Verdict::noAnswer },
        SelectionCase { "NoWindowHasFocus", { Step::selectInA }, Verdict::noFocus },
        SelectionCase { "NothingSelected", { Step::focusA }, Verdict::noOwner }),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

// A program that opens and takes the focus before the check could watch its window: that press finds a change it
// did not see and uses nothing; the program's next selection counts.
TEST_F(X11FocusedSelectionTest, AFocusChangeItDidNotSeeCountsAsStaleUntilTheNextSelection)
{
    // A known fresh state first, so that the verdict below can come only from what the late
    // program does.
    focus(*m_a);
    m_a->select("older text");
    ASSERT_EQ(m_check->check(), Verdict::fresh);

    XSelectionClient late(m_server.display().toLocal8Bit());
    ASSERT_TRUE(late.isOpen());
    // Called directly and not through focus(), whose wait would run the event loop and let the
    // check catch up with the new window.
    late.focus();
    late.select("picked at once");
    EXPECT_EQ(m_check->check(), Verdict::unseenFocusChange);
    // No focus call comes between the two checks, so the new selection alone has to bring the
    // verdict back to fresh.
    late.select("picked again");
    EXPECT_EQ(m_check->check(), Verdict::fresh);
}

} // namespace

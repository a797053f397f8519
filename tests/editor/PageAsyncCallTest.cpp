/*
 * Runs script bodies in the stub page as asynchronous calls and checks how each one ends: with a
 * value, with the script's error, or with a fixed text when the page reloads, its process dies,
 * time runs out or the page is destroyed. A test starts a call, causes the ending, waits for the
 * outcome slot to fill and compares the error. Bodies that await a promise which never settles
 * keep a call pending, so that only the event under test can end it.
 */
#include <csignal>

#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "EditorFixture.h"
#include "HeldPageRequests.h"
#include "editor/PageAsyncCall.h"

namespace
{

// Asynchronous calls in the stub page: each ends exactly once, whatever happens to the page meanwhile.
class PageAsyncCallTest : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        makeReadyView();
    }

    /// Starts a call whose outcome lands in the returned slot.
    std::shared_ptr<std::optional<PageAsyncCall::Result>> start(const QString& body, const QVariantMap& arguments = {})
    {
        // Shared between the test and the callback, so it outlives whichever goes first. An empty
        // optional means the call is still pending.
        auto outcome = std::make_shared<std::optional<PageAsyncCall::Result>>();
        m_view->asyncCall()->call(body, arguments, &m_context, [outcome](const PageAsyncCall::Result& result) {
            EXPECT_FALSE(outcome->has_value()) << "a call ended twice";
            *outcome = result;
        });
        return outcome;
    }

    // A pending call and a successful one both give "(no error)", so the tests wait for the
    // outcome before they compare.
    static QString errorOf(const std::shared_ptr<std::optional<PageAsyncCall::Result>>& outcome)
    {
        return outcome->has_value() && !outcome->value() ? outcome->value().error() : u"(no error)"_qs;
    }

    QObject m_context;
};

TEST_F(PageAsyncCallTest, AValueOrAThrowEndsTheCall)
{
    // The argument b holds line breaks, both kinds of quote and a closing script tag, which would
    // break a script they were pasted into. Its length of 13, four characters and a tag of nine,
    // shows that it arrived whole: 40 + 13 = 53.
    auto value
        = start(u"await null; return a + b.length;"_qs, { { u"a"_qs, 40 }, { u"b"_qs, u"\r\n'\"</script>"_qs } });
    auto thrown = start(u"throw new Error('boom');"_qs);
    auto nothing = start(u"return undefined;"_qs);
    // A syntax error keeps the body from running at all, so there is no exception of its own to
    // report and a fixed text stands for it.
    auto broken = start(u"return (;"_qs);
    ASSERT_TRUE(editortest::waitFor(
        [&] { return value->has_value() && thrown->has_value() && nothing->has_value() && broken->has_value(); }));
    ASSERT_TRUE(value->value());
    EXPECT_EQ(value->value().value().toInt(), 40 + 13);
    EXPECT_EQ(errorOf(thrown), u"boom");
    ASSERT_TRUE(nothing->value());
    EXPECT_TRUE(nothing->value().value().isNull());
    EXPECT_EQ(errorOf(broken), PageAsyncCall::notRunText());
    EXPECT_EQ(m_view->asyncCall()->pendingCount(), 0);
}

TEST_F(PageAsyncCallTest, AReloadEndsAPendingCall)
{
    // A reload after the page's load finished, and one while an image of the load is still coming: the page reports
    // no second load start for the latter.
    editortest::HeldPageRequests held;
    QWebEnginePage* page = m_view->page();
    for (const bool loadFinished : { true, false }) {
        if (loadFinished) {
            ASSERT_TRUE(editortest::waitFor([&] { return !page->isLoading(); }));
        } else {
            QWebEngineScript hold;
            // Set at document creation and in the page's own world, the variable is there before
            // the page's scripts run and visible to them.
            hold.setInjectionPoint(QWebEngineScript::DocumentCreation);
            hold.setWorldId(QWebEngineScript::MainWorld);
            hold.setSourceCode(u"window.holdUrl = '"_qs + editortest::HeldPageRequests::kUrl + u"';");
            page->scripts().insert(hold);
            m_view->webView()->reload();
            // The variable exists only in documents created after the script was inserted, so this
            // cannot be answered by the document from before the reload.
            ASSERT_TRUE(editortest::waitFor([this] {
                return evaluate(QStringLiteral("!!window.holdUrl && window.calls.some(c => c.fn === 'setTheme')"))
                    .toBool();
            }));
            ASSERT_TRUE(page->isLoading());
        }
        auto pending = start(u"await new Promise(() => {});"_qs);
        testsupport::drainEvents();
        m_view->webView()->reload();
        ASSERT_TRUE(editortest::waitFor([&] { return pending->has_value(); })) << "load finished: " << loadFinished;
        EXPECT_EQ(errorOf(pending), PageAsyncCall::reloadedText()) << "load finished: " << loadFinished;
    }
}

TEST_F(PageAsyncCallTest, AKilledRenderProcessEndsAPendingCall)
{
    auto pending = start(u"await new Promise(() => {});"_qs);
    testsupport::drainEvents();
    ::kill(pid_t(m_view->page()->renderProcessPid()), SIGKILL);
    ASSERT_TRUE(editortest::waitFor([&] { return pending->has_value(); }));
    EXPECT_EQ(errorOf(pending), PageAsyncCall::processEndedText());
}

TEST_F(PageAsyncCallTest, ACallWithoutAnAnswerTimesOut)
{
    // Replaces the real timeout with 100 ms, before the call starts.
    m_clock.setTimerInterval(PageAsyncCall::kTimeout, std::chrono::milliseconds(100));
    auto pending = start(u"await new Promise(() => {});"_qs);
    ASSERT_TRUE(editortest::waitFor([&] { return pending->has_value(); }));
    EXPECT_EQ(errorOf(pending), PageAsyncCall::timedOutText());
}

TEST_F(PageAsyncCallTest, TheDestroyedPageEndsAPendingCallAndAGoneContextGetsNothing)
{
    auto pending = start(u"await new Promise(() => {});"_qs);
    auto dropped = std::make_shared<bool>(false);
    {
        // Destroyed at the end of this block, while its call is still pending.
        QObject context;
        m_view->asyncCall()->call(u"await new Promise(() => {});"_qs, {}, &context,
            [dropped](const PageAsyncCall::Result&) { *dropped = true; });
    }
    m_view.reset();
    // Checked without waiting: destroying the view must end the call before reset() returns.
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ(errorOf(pending), PageAsyncCall::closedText());
    EXPECT_FALSE(*dropped);
}

} // namespace

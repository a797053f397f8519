/*
 * Exercises the AI settings page with a loopback server in place of a remote service and an
 * in-memory store in place of the keyring. The key goes from the page through the ApiKeyCache to
 * the store, while endpoint and agent go to QSettings. testConnection() and save() report through
 * a status that may change later, from the event loop, so tests start an action and then poll the
 * status with waitUntil(). The clock shortens the page's timers, and one test lengthens a timer so
 * as not to miss a state that soon passes.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>

#include <gmock/gmock.h>

#include "InMemoryApiKeyStore.h"
#include "ManualClock.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/ChatServiceError.h"
#include "agent/StreamingChatService.h"
#include "base/LoopbackHost.h"
#include "base/SettingsKeys.h"
#include "common/AppTestSupport.h"
#include "settings/AISettingsTab.h"
#include "settings/SettingsWindow.h"

namespace
{

using Kind = AISettingsTab::Status::Kind;
using testsupport::waitUntil;

// The AI page against a loopback server, over an in-memory key store; timers run 40 times faster.
class AISettingsTabTest : public testing::Test
{
protected:
    // Set before a page is built, so its timers are short from the first one on.
    AISettingsTabTest() { clock.setTimerSpeedUp(40); }

    // Fills the fields without saving. A key already in the store may still be loading when this
    // returns, so a test that needs both waits for hasExistingKey() and types again.
    std::unique_ptr<AISettingsTab> makeTab(const QString& endpoint, const QString& key = u"typed-key"_s)
    {
        auto tab = std::make_unique<AISettingsTab>(keys, clock);
        tab->endpointField()->setText(endpoint);
        tab->keyField()->setText(key);
        return tab;
    }

    // Runs a test and waits for its outcome.
    static AISettingsTab::Status test(AISettingsTab& tab)
    {
        // Also fits an outcome decided at once, since the first look then finds a status other
        // than busy. The status is returned by value because the page's own may clear soon after.
        // If the wait runs out, the failure is recorded and the current status is returned.
        tab.testConnection();
        EXPECT_TRUE(waitUntil([&] { return tab.testStatus().kind != Kind::busy; }));
        return tab.testStatus();
    }

    // Runs the event loop for at least one reset interval of the test result.
    void letTheResetPass()
    {
        bool passed = false;
        // Twice the interval the clock really uses, so a reset still pending would have fired
        // before the wait ends.
        QTimer::singleShot(clock.timerInterval(AISettingsTab::kTestResultDisplay) * 2, [&] { passed = true; });
        ASSERT_TRUE(waitUntil([&] { return passed; }));
    }

    // Order matters: the cache is built over the store, and pages are built over the cache and the
    // clock, so these must outlive pages made in a test's body.
    ManualClock clock;
    InMemoryApiKeyStore store;
    ApiKeyCache keys { store };
    TestHttpServer server;
};

// A port that refuses connections: bound, then closed again.
quint16 refusedPort()
{
    // Port 0 lets the system choose a free one. The number is read before close(), because a
    // closed server reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

TEST_F(AISettingsTabTest, OneTrailingSlashIsDroppedBeforeStatus)
{
    struct Case
    {
        const char* endpointPath;
        QByteArray probed;
    };
    // "/v1/" loses its slash and gives "/v1/status"; "/v1//" loses one of its two and gives
    // "/v1//status".
    for (const Case& c : { Case { "/v1/", "/v1/status" }, Case { "/v1//", "/v1//status" } }) {
        // Both cases use the same server, so the count of one request below holds only with an
        // emptied record.
        server.clearRequests();
        server.setReply("GET", c.probed, TestHttpServer::Reply::json(200, "{}"));
        auto tab = makeTab(server.baseUrl() + QString::fromLatin1(c.endpointPath));
        EXPECT_EQ(test(*tab).kind, Kind::success) << c.endpointPath;
        ASSERT_EQ(server.requests().size(), 1) << c.endpointPath;
        // Success alone would not show which path was asked for, so the one received is compared
        // exactly.
        EXPECT_EQ(server.requests().first().target, c.probed);
        EXPECT_EQ(tab->testLabel()->text(), u"Connected"_s);
    }
}

TEST_F(AISettingsTabTest, StatusCodesGiveTheirTexts)
{
    struct Case
    {
        int status;
        QString shown;
    };
    // 204 counts as connected like 200, 401 has a wording of its own, and 403 and 500 show just
    // their number.
    const QList<Case> cases { { 204, u"Connected"_s }, { 401, u"Unauthorized (401)"_s }, { 403, u"HTTP 403"_s },
        { 500, u"HTTP 500"_s } };
    for (const Case& c : cases) {
        // A 204 response has no body in HTTP, so its reply is empty.
        server.setReply("GET", "/v1/status", TestHttpServer::Reply::json(c.status, c.status == 204 ? "" : "{}"));
        // A new page for each code, so no earlier text or pending reset carries over.
        auto tab = makeTab(server.baseUrl() + u"/v1"_s);
        test(*tab);
        EXPECT_EQ(tab->testLabel()->text(), c.shown) << c.status;
        // The page itself is not shown, so isVisible() would be false in any case. isVisibleTo()
        // tells whether the label would appear along with the page.
        EXPECT_TRUE(tab->testLabel()->isVisibleTo(tab.get())) << c.status;
    }
}

TEST_F(AISettingsTabTest, ATransportErrorStaysWhileAnHttpErrorClears)
{
    auto refused = makeTab(u"http://127.0.0.1:%1/v1"_s.arg(refusedPort()));
    EXPECT_EQ(test(*refused).kind, Kind::error);
    // The wording comes from below HTTP and may differ between systems, so the test asks just that
    // there is a text and that it stays the same.
    const QString transport = refused->testLabel()->text();
    EXPECT_FALSE(transport.isEmpty());

    server.setReply("GET", "/v1/status", TestHttpServer::Reply::json(500, "{}"));
    auto failing = makeTab(server.baseUrl() + u"/v1"_s);
    EXPECT_EQ(test(*failing).message, u"HTTP 500"_s);
    // The HTTP error clears after its interval; the transport error, shown before it, is still there.
    ASSERT_TRUE(waitUntil([&] { return failing->testStatus().kind == Kind::idle; }));
    EXPECT_FALSE(failing->testLabel()->isVisibleTo(failing.get()));
    EXPECT_EQ(refused->testStatus().kind, Kind::error);
    EXPECT_EQ(refused->testLabel()->text(), transport);
}

TEST_F(AISettingsTabTest, TheRequestCarriesTheTypedUnsavedKey)
{
    // Differs from the typed key, so the header shows which of the two was sent.
    store.saveAPIKey(u"stored-key"_s);
    server.setReply("GET", "/v1/status", TestHttpServer::Reply::json(200, "{}"));
    auto tab = makeTab(server.baseUrl() + u"/v1"_s);
    ASSERT_TRUE(waitUntil([&] { return tab->hasExistingKey(); }));
    // Typed again after the stored key has loaded, as the loaded one could otherwise be in the
    // field.
    tab->keyField()->setText(u"typed-key"_s);
    test(*tab);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("Authorization"), "Bearer typed-key");
    EXPECT_EQ(server.requests().first().header("Accept"), "application/json");
    // Testing a connection must not save: the store still holds the old key.
    EXPECT_EQ(store.getAPIKey().value(), std::optional<QString>(u"stored-key"_s));
}

TEST_F(AISettingsTabTest, AnInvalidOrPlainRemoteEndpointSendsNothing)
{
    struct Case
    {
        QString endpoint;
        QString shown;
    };
    const QList<Case> cases {
        { u"not a url"_s, u"Invalid URL"_s },
        { u"http://example.invalid/v1"_s, ChatServiceError::insecureTransport(u"example.invalid"_s).description() },
    };
    for (const Case& c : cases) {
        // makeTab() also fills in a key, so it is the endpoint that stops the request and not a
        // missing key.
        auto tab = makeTab(c.endpoint);
        tab->testConnection();
        // Decided at once, before any request could go out.
        EXPECT_EQ(tab->testStatus().kind, Kind::error) << c.endpoint.toStdString();
        EXPECT_EQ(tab->testLabel()->text(), c.shown);
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AISettingsTabTest, ARedirectToAnotherOriginNeverCarriesTheKeyThere)
{
    // Two servers listening at once have different ports, which makes them different origins even
    // on the same host.
    TestHttpServer other;
    other.setReply("GET", "/v1/status", TestHttpServer::Reply::json(200, "{}"));
    TestHttpServer::Reply redirect = TestHttpServer::Reply::json(302, "");
    redirect.headers.insert("Location", (other.baseUrl() + u"/v1/status"_s).toUtf8());
    server.setReply("GET", "/v1/status", redirect);

    auto tab = makeTab(server.baseUrl() + u"/v1"_s);
    const AISettingsTab::Status status = test(*tab);
    // The other server would answer 200, so a followed redirect would show up here as a success.
    EXPECT_NE(status.kind, Kind::success);
    EXPECT_EQ(server.requests().size(), 1);
    // Not followed at all: the other server never hears of the request, let alone of the key.
    EXPECT_TRUE(other.requests().isEmpty());
    // Has something to look at only when the check above has failed, which does not end the test.
    // It then tells whether the key went along too.
    for (const TestHttpServer::Request& request : other.requests())
        EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(AISettingsTabTest, ARedirectWithinTheOriginIsFollowed)
{
    TestHttpServer::Reply redirect = TestHttpServer::Reply::json(302, "");
    // Same scheme, host and port as the first request; just the path differs.
    redirect.headers.insert("Location", (server.baseUrl() + u"/v2/status"_s).toUtf8());
    server.setReply("GET", "/v1/status", redirect);
    server.setReply("GET", "/v2/status", TestHttpServer::Reply::json(200, "{}"));
    auto tab = makeTab(server.baseUrl() + u"/v1"_s);
    EXPECT_EQ(test(*tab).kind, Kind::success);
    // Counted by path, because the server has also received the request that it redirected.
    EXPECT_EQ(server.requestsTo("GET", "/v2/status").size(), 1);
}

// The endpoint and the agent do not depend on the keyring: a failed key store still saves them.
TEST_F(AISettingsTabTest, AFailedKeySaveShowsTheKeyringTextAndStillStoresTheSettings)
{
    // noService is not set here, unlike in the next test: this stands for a keyring that answered.
    store.setFailure(KeychainError { KeychainError::Kind::SaveFailed, -5, {} });
    auto tab = makeTab(u"https://agents.example.com/v1"_s);
    tab->agentField()->setText(u"other-agent"_s);
    tab->save();
    ASSERT_TRUE(waitUntil([&] { return tab->saveStatus().kind == Kind::error; }));
    // The label joins the keyring's text and the note about the saved settings, so each part is
    // looked for by itself.
    EXPECT_TRUE(tab->saveLabel()->text().contains(u"Keychain save failed (status: -5)"_s))
        << qPrintable(tab->saveLabel()->text());
    EXPECT_TRUE(tab->saveLabel()->text().contains(u"Endpoint and agent saved"_s));
    // A keyring that answered and refused is no reason to keep the key elsewhere.
    EXPECT_FALSE(tab->keepForSessionButton()->isVisibleTo(tab.get()));
    const QSettings settings;
    EXPECT_EQ(settings.value(SettingsKeys::kAgentEndpoint.name()), u"https://agents.example.com/v1"_s);
    EXPECT_EQ(settings.value(SettingsKeys::kChatAgent.name()), u"other-agent"_s);
    // A key the store refused must not remain in the cache, or it would be used as if it had been
    // saved.
    EXPECT_FALSE(keys.key());
}

// No Secret Service at all: the page says what is missing and what to install, and only if the user agrees is the
// key kept, in memory, for this run. A later page shows it as such, and Delete Key drops it without a keyring.
TEST_F(AISettingsTabTest, WithoutAKeyringServiceTheKeyIsKeptForThisRunOnlyWhenAsked)
{
    KeychainError none { KeychainError::Kind::SaveFailed, 2, u"The name org.freedesktop.secrets was not provided"_s };
    // The kind is the same as for a refused save; this flag marks that there was no service to
    // ask.
    none.noService = true;
    store.setFailure(none);
    auto tab = makeTab(u"https://agents.example.com/v1"_s, u"sk-typed"_s);
    tab->save();
    ASSERT_TRUE(waitUntil([&] { return tab->saveStatus().kind == Kind::error; }));
    const QString shown = tab->saveLabel()->text();
    // Looks for the names and the closing note one by one, so the sentences around them may
    // change.
    for (const char* word : { "Secret Service", "gnome-keyring", "KeePassXC", "Endpoint and agent saved" })
        EXPECT_TRUE(shown.contains(QString::fromLatin1(word))) << word << " in " << qPrintable(shown);
    // The typed key must not appear in a message on the screen.
    EXPECT_FALSE(shown.contains(u"sk-typed"_s));
    ASSERT_TRUE(tab->keepForSessionButton()->isVisibleTo(tab.get()));
    EXPECT_FALSE(keys.key()) << "nothing is kept before the user agrees";
    EXPECT_FALSE(tab->sessionNote()->isVisibleTo(tab.get()));

    tab->keepForSessionButton()->click();
    // No wait is needed: the key goes into the cache within the click, without the store.
    EXPECT_EQ(keys.key(), std::optional<QString>(u"sk-typed"_s));
    EXPECT_TRUE(keys.isSessionOnly());
    EXPECT_EQ(tab->saveStatus().kind, Kind::success);
    EXPECT_FALSE(tab->keepForSessionButton()->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->sessionNote()->isVisibleTo(tab.get()));
    EXPECT_TRUE(tab->deleteButton()->isVisibleTo(tab.get()));
    // Destroys the page but not the cache, which belongs to the fixture and carries the key to the
    // next page.
    tab.reset();

    AISettingsTab rebuilt(keys, clock);
    EXPECT_EQ(rebuilt.keyField()->text(), u"sk-typed"_s);
    EXPECT_TRUE(rebuilt.hasExistingKey());
    EXPECT_TRUE(rebuilt.sessionNote()->isVisibleTo(&rebuilt));
    // The store is still set to fail, so a delete that went through it could not end in idle
    // without an error.
    rebuilt.deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !rebuilt.hasExistingKey(); }));
    EXPECT_EQ(rebuilt.saveStatus().kind, Kind::idle);
    EXPECT_FALSE(keys.key());
    EXPECT_FALSE(keys.isSessionOnly());
    EXPECT_FALSE(rebuilt.sessionNote()->isVisibleTo(&rebuilt));
}

TEST_F(AISettingsTabTest, TheBuiltInEndpointIsALocalHttpsBaseEndingInV1)
{
    // Nothing has been saved, so the field shows the built-in endpoint.
    AISettingsTab tab(keys, clock);
    const QUrl endpoint(tab.endpointField()->text());
    EXPECT_EQ(endpoint.scheme(), u"https"_s);
    EXPECT_TRUE(isLoopbackHost(endpoint.host())) << qPrintable(endpoint.host());
    EXPECT_TRUE(endpoint.path().endsWith(u"/v1"_s)) << qPrintable(endpoint.toString());
    // The chat service must fall back to the same address, or the page would show one endpoint and
    // the chat use another.
    EXPECT_EQ(StreamingChatService::baseURL(), tab.endpointField()->text());
}

TEST_F(AISettingsTabTest, ASavedEmptyEndpointShowsEmptyOnTheNextPageAndSavedClears)
{
    auto defaults = makeTab({}, {});
    EXPECT_EQ(defaults->agentField()->text(), u"velmar"_s);
    defaults.reset();
    {
        auto empty = std::make_unique<AISettingsTab>(keys, clock);
        EXPECT_EQ(empty->endpointField()->text(), SettingsKeys::kAgentEndpoint.fallback);
        // Save is off on an untouched page. The page further down, with its endpoint emptied and a
        // key typed, turns it on.
        EXPECT_FALSE(empty->saveButton()->isEnabled());
    }

    // "Saved" stays until the second save: at 50 ms it could come and go between two looks of a wait on a loaded
    // machine. The second save's "Saved" clears after its display time.
    clock.setTimerInterval(AISettingsTab::kSavedDisplay, std::chrono::hours(1));
    auto tab = makeTab({});
    EXPECT_TRUE(tab->saveButton()->isEnabled());
    // An empty endpoint may be saved but cannot be tested.
    EXPECT_FALSE(tab->testButton()->isEnabled());
    tab->save();
    ASSERT_TRUE(waitUntil([&] { return tab->saveStatus().kind == Kind::success; }));
    EXPECT_EQ(tab->saveLabel()->text(), u"Saved"_s);
    EXPECT_TRUE(tab->deleteButton()->isVisibleTo(tab.get()));
    // Back to the fortieth part of the display time, set before the save whose "Saved" is meant to
    // clear.
    clock.setTimerInterval(AISettingsTab::kSavedDisplay, AISettingsTab::kSavedDisplay / 40);
    tab->save();
    ASSERT_TRUE(waitUntil([&] { return tab->saveStatus().kind == Kind::idle; }));

    AISettingsTab rebuilt(keys, clock);
    // Empty and not the built-in default: a stored empty text is the user's choice, while the
    // fallback shown earlier stands for no stored value.
    EXPECT_EQ(rebuilt.endpointField()->text(), QString());
    EXPECT_EQ(store.getAPIKey().value(), std::optional<QString>(u"typed-key"_s));
}

TEST_F(AISettingsTabTest, DeleteKeyEmptiesTheFieldHidesItselfAndKeepsTheSettings)
{
    store.saveAPIKey(u"stored-key"_s);
    // Written before the page is built and compared at the end, to show that deleting the key
    // leaves both alone.
    QSettings().setValue(SettingsKeys::kAgentEndpoint.name(), u"https://a.example/v1"_s);
    QSettings().setValue(SettingsKeys::kChatAgent.name(), u"agent"_s);
    AISettingsTab tab(keys, clock);
    ASSERT_TRUE(waitUntil([&] { return tab.hasExistingKey(); }));
    EXPECT_EQ(tab.keyField()->text(), u"stored-key"_s);
    EXPECT_EQ(tab.keyField()->echoMode(), QLineEdit::Password);
    tab.showKeyButton()->click();
    EXPECT_EQ(tab.keyField()->echoMode(), QLineEdit::Normal);
    EXPECT_TRUE(tab.deleteButton()->isVisibleTo(&tab));

    tab.deleteButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !tab.hasExistingKey(); }));
    EXPECT_EQ(tab.keyField()->text(), QString());
    EXPECT_FALSE(tab.deleteButton()->isVisibleTo(&tab));
    // Two layers: the outer value says that the read worked, the empty optional inside it that no
    // key is stored.
    EXPECT_EQ(store.getAPIKey().value(), std::nullopt);
    const QSettings settings;
    EXPECT_EQ(settings.value(SettingsKeys::kAgentEndpoint.name()), u"https://a.example/v1"_s);
    EXPECT_EQ(settings.value(SettingsKeys::kChatAgent.name()), u"agent"_s);
}

TEST_F(AISettingsTabTest, ATabSwitchDropsAPendingTestAndSavedReset)
{
    // A streamed reply keeps the request open, so the connection test is still running when the
    // tab changes.
    server.setReply("GET", "/v1/status", TestHttpServer::Reply::stream());
    SettingsWindow::Pages pages;
    // The page is given the parent it is called with, which then owns it, so the raw pointer is
    // not deleted here.
    pages.ai = [this](QWidget* parent) -> QWidget* { return new AISettingsTab(keys, clock, parent); };
    SettingsWindow window(pages);
    window.selectTab(SettingsTab::ai);
    auto* tab = qobject_cast<AISettingsTab*>(window.currentPage());
    ASSERT_NE(tab, nullptr);
    tab->endpointField()->setText(server.baseUrl() + u"/v1"_s);
    tab->keyField()->setText(u"typed-key"_s);
    tab->save();
    // The "Saved" message is now showing, with its own reset still to come.
    ASSERT_TRUE(waitUntil([&] { return tab->saveStatus().kind == Kind::success; }));
    tab->testConnection();
    // The request must have reached the server before the switch, or there would be no running
    // test to drop.
    ASSERT_TRUE(waitUntil([&] { return server.streamCount() == 1; }));

    // After this the test asks the window and no longer uses the old page pointer, which may have
    // become invalid.
    window.selectTab(SettingsTab::voice);
    // Leaves time for a reset that outlived its page to fire and do its harm within this test.
    letTheResetPass();
    EXPECT_EQ(window.selectedTab(), SettingsTab::voice);
    EXPECT_EQ(qobject_cast<AISettingsTab*>(window.currentPage()), nullptr);
}

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "TestHttpServer.h"
#include "common/MeetingDetailFixture.h"

namespace
{

using namespace Qt::StringLiterals;
using Reply = TestHttpServer::Reply;
using IngestState = MeetingIngestService::IngestState;

const QByteArray kMessagePath = "/agents/a/chat/s1/message";

QByteArray delta(const char* text)
{
    return QByteArray(R"({"type":"text_delta","data":{"content":")") + text + "\"}}";
}

// A meeting screen over the loopback agent server, with a key stored and the polls twenty times faster.
class MeetingSummaryRunTest : public MeetingDetailTest
{
protected:
    void SetUp() override
    {
        MeetingDetailTest::SetUp();
        const QByteArray ready = R"({"sessionId":"s1","status":"ready"})";
        server.setReply("POST", "/ingest/meeting", Reply::json(200, "{}"));
        server.setReply("POST", "/agents/a/chat/start", Reply::json(200, ready));
        server.setReply("GET", "/agents/a/chat/s1/status", Reply::json(200, ready));
        server.setReply("POST", kMessagePath, Reply::json(200, R"({"status":"ok","sessionId":"s1"})"));
        server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
        QSettings().setValue(u"aiEndpoint"_s, server.baseUrl());
        QSettings().setValue(u"chatAgentId"_s, u"a"_s);
        apiKeyCache.save(u"sk"_s, nullptr, [](Expected<void, KeychainError>) {});
        ASSERT_TRUE(testsupport::waitUntil([this] { return apiKeyCache.key().has_value(); }));
        clock.setTimerSpeedUp(20);
        withIngest = true;
    }

    void TearDown() override
    {
        MeetingDetailTest::TearDown();
        QSettings().remove(u"aiEndpoint"_s);
        QSettings().remove(u"chatAgentId"_s);
    }

    QJsonObject ingested() const
    {
        QFile file(QDir(meeting.folderPath()).filePath(u"ingested.json"_s));
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
    }

    TestHttpServer server;
    const QList<TranscriptEntry> entries { entry(u"Alice"_s, 0, 4, u"Ship it"_s) };
};

// The run belongs to the application: the screen that started it closes (another meeting is opened) and the run
// goes on; a screen opened on the meeting meanwhile shows it in progress; once the answer ends, the summary is stored
// with nothing holding the run, and the next screen shows it.
TEST_F(MeetingSummaryRunTest, ARunOutlivesItsScreenAndALaterScreenShowsItsProgressAndResult)
{
    open(entries);
    view->ingestButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return server.streamCount() == 1 && !server.requestsTo("POST", kMessagePath).isEmpty();
    })) << view->ingestService()->errorMessageText().toStdString();
    server.sendEvent(0, delta("# Decisions"));
    view.reset();
    EXPECT_EQ(pool.size(), 1);

    open(entries);
    EXPECT_EQ(view->ingestService()->state(), IngestState::Summarizing);
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return view->ingestLabel()->text() == u"Generating summary... (2 words)"_s; }));
    EXPECT_TRUE(view->ingestLabel()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->ingestButton()->isVisibleTo(view.get()));
    view.reset();

    server.sendEvent(0, delta("\\n- ship it"));
    server.sendEvent(0, R"({"type":"turn_end"})");
    ASSERT_TRUE(testsupport::waitUntil([&] { return pool.size() == 0; }));
    EXPECT_EQ(MeetingIngestService::loadSummaryMarkdown(meeting), std::optional(u"# Decisions\n- ship it"_s));
    EXPECT_EQ(ingested().value(u"summaryGenerated"_s), QJsonValue(true));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !server.isStreamOpen(0); }));

    open(entries);
    EXPECT_EQ(view->ingestLabel()->text(), u"Meeting Ingested"_s);
    view->setActiveTab(MeetingDetailView::Tab::summary);
    const auto* shown = view->summaryLayer()->findChild<QPlainTextEdit*>();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->toPlainText(), u"# Decisions\n- ship it"_s);
}

// Screens of one meeting share its service, which goes with the last of them when no run is under way.
TEST_F(MeetingSummaryRunTest, ScreensOfOneMeetingShareItsServiceUntilTheLastCloses)
{
    auto first = std::make_unique<QObject>();
    auto second = std::make_unique<QObject>();
    const QPointer<MeetingIngestService> service = pool.service(meeting, first.get());
    EXPECT_EQ(pool.service(meeting, second.get()), service);
    first.reset();
    EXPECT_EQ(pool.size(), 1);
    second.reset();
    EXPECT_EQ(pool.size(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(service);
}

} // namespace

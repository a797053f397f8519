#include <chrono>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include "InMemoryApiKeyStore.h"
#include "TestHttpServer.h"
#include "Wait.h"
#include "agent/ApiKeyCache.h"
#include "agent/SSEStreamDelegate.h"
#include "agent/StreamingChatService.h"

namespace
{

using Kind = ZarvoSSEEvent::Kind;
using Reply = TestHttpServer::Reply;

struct Framed
{
    QList<Kind> kinds;
    QList<QByteArray> texts;
    int finishes = 0;
};

// Feeds `wire` to one delegate, cut before each offset in `cuts` (ascending).
Framed frame(const QByteArray& wire, std::initializer_list<qsizetype> cuts)
{
    Framed out;
    SSEStreamDelegate delegate(
        [&](const ZarvoSSEEvent& e) {
            out.kinds.append(e.kind);
            out.texts.append(e.text.toUtf8());
        },
        [&]() { ++out.finishes; });
    qsizetype from = 0;
    for (qsizetype cut : cuts) {
        delegate.didReceive(QByteArrayView(wire).sliced(from, cut - from));
        from = cut;
    }
    delegate.didReceive(QByteArrayView(wire).sliced(from));
    return out;
}

struct ResumeCase
{
    const char* name;
    QByteArray wire;
    QList<Kind> kinds;
    QList<QByteArray> texts;
};

class SSEResume : public testing::TestWithParam<ResumeCase>
{ };

// The search for the end of a block resumes where the last chunk left it; wherever the chunks are cut (one cut or
// two, at every byte), the events are those of the whole text.
TEST_P(SSEResume, SameEventsWhereverTheChunksAreCut)
{
    const ResumeCase& c = GetParam();
    const qsizetype size = c.wire.size();
    const auto expectSame = [&](const Framed& out, qsizetype i, qsizetype j) {
        EXPECT_EQ(out.kinds, c.kinds) << "cut at " << i << " and " << j;
        EXPECT_EQ(out.texts, c.texts) << "cut at " << i << " and " << j;
        EXPECT_EQ(out.finishes, 0);
        return out.kinds == c.kinds && out.texts == c.texts;
    };
    ASSERT_TRUE(expectSame(frame(c.wire, {}), 0, 0));
    for (qsizetype i = 0; i <= size; ++i) {
        for (qsizetype j = i; j <= size; ++j)
            ASSERT_TRUE(expectSame(frame(c.wire, { i, j }), i, j));
    }
}

const QByteArray kPing = "data: {\"type\":\"ping\"}\n\n";

QByteArray delta(const char* text, const char* lineEnd = "\n")
{
    return "data: {\"type\":\"delta\",\"text\":\"" + QByteArray(text) + "\"}" + lineEnd;
}

// Only LF ends a line and only LF LF ends a block: CR stays part of the line (JSON reads it as white space).
INSTANTIATE_TEST_SUITE_P(Cases, SSEResume,
    testing::Values(ResumeCase { "LFBlocks", delta("a") + "\n" + kPing + delta("b") + "\n",
                        { Kind::TextDelta, Kind::Heartbeat, Kind::TextDelta }, { "a", "", "b" } },
        ResumeCase { "MultiLineData",
            "data: {\"type\":\"delta\",\ndata: \"text\":\"a\"}\n\ndata:{\"type\":\"delta\",\"text\":\"b\"}\n\n",
            { Kind::TextDelta, Kind::TextDelta }, { "a", "b" } },
        ResumeCase { "CommentsAndHeartbeats", ": hb\n\n" + delta("x") + "\n:\n\n" + kPing + ": hb\n" + kPing,
            { Kind::TextDelta, Kind::Heartbeat }, { "x", "" } },
        ResumeCase { "ExtraEmptyLines", "\n\n\n\n" + kPing + "\n\n\n" + delta("y") + "\n\n",
            { Kind::Heartbeat, Kind::TextDelta }, { "", "y" } },
        ResumeCase { "CRLFLinesEndedByLF", delta("a", "\r\n") + "\n" + delta("b", "\r\n") + "\n",
            { Kind::TextDelta, Kind::TextDelta }, { "a", "b" } },
        ResumeCase { "CRLFPairEndsNoBlock", delta("a", "\r\n") + "\r\n" + delta("b", "\r\n") + "\r\n", {}, {} },
        ResumeCase { "CRIsPartOfTheLine", delta("a", "\r\r\n") + "\n" + kPing, { Kind::TextDelta, Kind::Heartbeat },
            { "a", "" } },
        ResumeCase { "MultiByteCharacters", delta("h\xC3\xA9\xE2\x82\xAC") + "\n" + kPing,
            { Kind::TextDelta, Kind::Heartbeat }, { "h\xC3\xA9\xE2\x82\xAC", "" } }),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

struct Recorder
{
    explicit Recorder(SSEStream* s)
        : stream(s)
    {
        QObject::connect(s, &SSEStream::eventReceived, s, [this](const ZarvoSSEEvent& e) {
            events.append(e);
            own.append(stream->isReportingOwnEnd());
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offThread = true;
        });
        QObject::connect(s, &SSEStream::finished, s, [this]() { finished = true; });
    }
    SSEStream* stream;
    QList<ZarvoSSEEvent> events;
    /// Per event: whether the stream reported it as its own end.
    QList<bool> own;
    bool finished = false;
    bool offThread = false;
};

class SSEStreamTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().setValue(QStringLiteral("aiEndpoint"), server.baseUrl());
        ASSERT_TRUE(testsupport::waitUntil([&] { return keyCache.isLoaded(); }));
    }

    // From now on the endpoint is a loopback server that accepts every connection and never answers; `held` gets
    // its connections.
    void pointAtAMuteServer()
    {
        ASSERT_TRUE(mute.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&mute, &QTcpServer::newConnection, &mute, [this]() {
            while (QTcpSocket* socket = mute.nextPendingConnection())
                held.append(socket);
        });
        QSettings().setValue(
            QStringLiteral("aiEndpoint"), QStringLiteral("http://127.0.0.1:%1").arg(mute.serverPort()));
    }

    TestHttpServer server;
    InMemoryApiKeyStore keys { QStringLiteral("sk-test") };
    ApiKeyCache keyCache { keys };
    StreamingChatService service { keyCache };
    QObject context;
    QTcpServer mute;
    QList<QTcpSocket*> held;
};

TEST_F(SSEStreamTest, EventsArriveOnTheGuiThreadInOrder)
{
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    Recorder stream(service.connectSSE(QStringLiteral("s1"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    constexpr int kCount = 5000;
    QByteArray flood;
    for (int i = 0; i < kCount; ++i) {
        flood += delta(QByteArray::number(i)) + "\n";
        if (i % 7 == 0)
            flood += kPing;
    }
    // Written in uneven pieces so blocks straddle the chunks.
    for (qsizetype at = 0; at < flood.size(); at += 9973)
        server.sendToStream(0, flood.mid(at, 9973));
    server.closeStream(0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }, std::chrono::seconds(30)));
    EXPECT_FALSE(stream.offThread);
    QStringList texts;
    for (const ZarvoSSEEvent& e : std::as_const(stream.events)) {
        if (e.kind == Kind::TextDelta)
            texts.append(e.text);
    }
    ASSERT_EQ(texts.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(texts[i], QString::number(i));
    EXPECT_EQ(stream.events.size(), kCount + (kCount + 6) / 7);
}

struct CapCase
{
    const char* name;
    QList<QByteArray> chunks;
};

class SSEStreamCap : public SSEStreamTest, public testing::WithParamInterface<CapCase>
{ };

// The cap holds for each whole event as well as for a block that never ends.
TEST_P(SSEStreamCap, AnEventOverTheCapEndsTheStream)
{
    service.setMaxPendingSSEBytes(1024);
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    Recorder stream(service.connectSSE(QStringLiteral("s1"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    server.sendToStream(0, kPing);
    for (const QByteArray& chunk : GetParam().chunks)
        server.sendToStream(0, chunk);
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }));
    ASSERT_EQ(stream.events.size(), 2);
    EXPECT_EQ(stream.events[0].kind, Kind::Heartbeat);
    EXPECT_EQ(stream.events[1].kind, Kind::Error);
    EXPECT_EQ(stream.events[1].message, QStringLiteral("SSE stream error: an event passed 1024 bytes"));
}

QList<QByteArray> unendedBlock()
{
    QList<QByteArray> chunks { "data: {\"type\":\"delta\",\"text\":\"" };
    for (int i = 0; i < 20; ++i)
        chunks.append(QByteArray(100, 'x'));
    return chunks;
}

INSTANTIATE_TEST_SUITE_P(Cases, SSEStreamCap,
    testing::Values(CapCase { "OneWholeOversizedEvent", { delta(QByteArray(2048, 'x')) + "\n" + kPing } },
        CapCase { "UnendedBlockInSmallChunks", unendedBlock() }),
    [](const testing::TestParamInfo<CapCase>& info) { return std::string(info.param.name); });

struct RefusedCase
{
    const char* name;
    int status;
    QByteArray body;
    QString message;
};

class SSEStreamRefused : public SSEStreamTest, public testing::WithParamInterface<RefusedCase>
{ };

// The status of the first headers decides: a refusal whose body never ends (the test server never closes it) is an
// error at once, and its body is not read as events.
TEST_P(SSEStreamRefused, AnErrorStatusEndsTheStreamWhileTheBodyStaysOpen)
{
    const RefusedCase& c = GetParam();
    Reply reply = Reply::stream(c.status);
    reply.body = c.body;
    server.setReply("GET", "/events/sessions/s1/events", reply);
    Recorder stream(service.connectSSE(QStringLiteral("s1"), &context));
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }));
    ASSERT_EQ(stream.events.size(), 1);
    EXPECT_EQ(stream.events[0].kind, Kind::Error);
    EXPECT_TRUE(stream.events[0].message.startsWith(c.message)) << stream.events[0].message.toStdString();
    EXPECT_EQ(stream.own, QList<bool> { true });
}

INSTANTIATE_TEST_SUITE_P(Cases, SSEStreamRefused,
    testing::Values(RefusedCase { "ServerErrorThatNeverEnds", 500, kPing + "boom", QStringLiteral("HTTP 500: ") },
        RefusedCase { "UnavailableAndSilent", 503, {}, QStringLiteral("HTTP 503: ") }),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A stream that stays connected but sends no byte at all (no heartbeat either) is ended by the watchdog, whether
// the headers came or not.
TEST_F(SSEStreamTest, ASilentStreamIsEndedByTheWatchdog)
{
    service.setSSEIdleTimeout(std::chrono::milliseconds(200));
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    Recorder afterHeaders(service.connectSSE(QStringLiteral("s1"), &context));

    ASSERT_NO_FATAL_FAILURE(pointAtAMuteServer());
    Recorder noHeaders(service.connectSSE(QStringLiteral("s1"), &context));

    for (Recorder* r : { &afterHeaders, &noHeaders }) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return r->finished; }));
        ASSERT_EQ(r->events.size(), 1);
        EXPECT_EQ(r->events[0].kind, Kind::Error);
        EXPECT_TRUE(r->events[0].message.startsWith(QStringLiteral("SSE connection lost: ")));
        EXPECT_EQ(r->own, QList<bool> { true });
    }
    EXPECT_EQ(held.size(), 1);
}

// With the idle watch off an accepted stream stays open however long it is quiet; turned on, the silence counts
// from then. A server that never answers is not a quiet stream: the watch does not spare it. An error event the
// server sends is never taken for the stream's own end.
TEST_F(SSEStreamTest, TheWatchdogCountsOnlyWhileTheWatchIsOn)
{
    constexpr std::chrono::milliseconds kLimit(200);
    service.setSSEIdleTimeout(kLimit);
    server.setReply("GET", "/events/sessions/s1/events", Reply::stream());
    Recorder stream(service.connectSSE(QStringLiteral("s1"), &context));
    stream.stream->setIdleWatch(false);
    EXPECT_FALSE(stream.stream->isIdleWatched());
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 1; }));
    server.sendEvent(0, R"({"type":"error","data":{"message":"tool failed"}})");

    ASSERT_NO_FATAL_FAILURE(pointAtAMuteServer());
    Recorder unanswered(service.connectSSE(QStringLiteral("s1"), &context));
    unanswered.stream->setIdleWatch(false);

    testsupport::waitUntil([] { return false; }, kLimit * 4);
    EXPECT_FALSE(stream.finished);
    EXPECT_TRUE(server.isStreamOpen(0));
    ASSERT_TRUE(unanswered.finished);
    ASSERT_EQ(unanswered.events.size(), 1);
    EXPECT_EQ(unanswered.events[0].message, QStringLiteral("SSE connection lost: no data from the server for 0.2 s"));
    EXPECT_EQ(held.size(), 1);

    QElapsedTimer sinceOn;
    sinceOn.start();
    stream.stream->setIdleWatch(true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return stream.finished; }));
    // A coarse timer may fire a little early.
    EXPECT_GE(sinceOn.elapsed(), (kLimit * 3 / 4).count());
    ASSERT_EQ(stream.events.size(), 2);
    EXPECT_EQ(stream.events[0].message, QStringLiteral("tool failed"));
    EXPECT_EQ(stream.events[1].message, QStringLiteral("SSE connection lost: no data from the server for 0.2 s"));
    EXPECT_EQ(stream.own, (QList<bool> { false, true }));
}

// Event streams have their own connections: six open streams leave the REST calls theirs.
TEST_F(SSEStreamTest, SixOpenStreamsDoNotStarveRestCalls)
{
    QList<Recorder*> streams;
    for (int i = 0; i < 6; ++i) {
        const QByteArray id = "s" + QByteArray::number(i);
        server.setReply("GET", "/events/sessions/" + id + "/events", Reply::stream());
        streams.append(new Recorder(service.connectSSE(QString::fromLatin1(id), &context)));
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.streamCount() == 6; }));
    server.setReply("POST", "/agents/a/chat/s1/stop", Reply::json(200, "{}"));
    std::optional<bool> ok;
    service.stopResponse(QStringLiteral("a"), QStringLiteral("s1"), &context,
        [&](Expected<void, ChatServiceError> r) { ok = r.hasValue(); });
    ASSERT_TRUE(testsupport::waitUntil([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    for (Recorder* r : streams) {
        EXPECT_FALSE(r->finished);
        delete r;
    }
}

} // namespace

/*
 * Checks how a server-sent event stream turns into ZarvoSSEEvent values, at two levels. The
 * framing tests push raw bytes through an SSEStreamDelegate, whose callbacks record into a
 * Collected, and expect the same events for several chunk sizes. Two further tests cover how a
 * stream ends, by didComplete() or by the cap on pending bytes. The remaining tests skip the
 * framing and hand JSON text straight to ZarvoSSEEvent::parse(), to pin down where fields are
 * looked up and which kind a type name gives.
 */
#include <utility>

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include "agent/SSEStreamDelegate.h"
#include "agent/ZarvoSSEEvent.h"

namespace
{

using Kind = ZarvoSSEEvent::Kind;

// What the delegate's callbacks reported. The finishes are counted rather than flagged, so that a
// second one would show.
struct Collected
{
    QList<ZarvoSSEEvent> events;
    int finishes = 0;
};

// Feeds `wire` to a delegate cut into pieces of `step` bytes (0: one chunk).
Collected frame(const QByteArray& wire, qsizetype step = 0, qsizetype cap = SSEStreamDelegate::kDefaultMaxPendingBytes)
{
    Collected out;
    // Both callbacks write to out by reference, so it is declared before the delegate and outlives
    // it.
    SSEStreamDelegate delegate([&](const ZarvoSSEEvent& e) { out.events.append(e); }, [&]() { ++out.finishes; }, cap);
    if (step == 0) {
        delegate.didReceive(wire);
    } else {
        // The last piece may be shorter than the step: 20 bytes in steps of 7 go in as 7, 7 and 6.
        for (qsizetype i = 0; i < wire.size(); i += step)
            delegate.didReceive(QByteArrayView(wire).sliced(i, std::min(step, wire.size() - i)));
    }
    // didComplete() is not called here, so a nonzero finish count means that the delegate ended
    // the stream by itself.
    return out;
}

struct FramingCase
{
    const char* name;
    QByteArray wire;
    QList<Kind> kinds;
    // Left null, it skips the text check, for cases whose first event carries no text or that give
    // no event.
    QString firstText;
};

class SSEFraming : public testing::TestWithParam<FramingCase>
{ };

TEST_P(SSEFraming, SameEventsHoweverTheChunksAreCut)
{
    const FramingCase& c = GetParam();
    // Steps of one byte cut between the two line feeds that end a block and inside multi-byte
    // characters.
    for (qsizetype step : { qsizetype(0), qsizetype(1), qsizetype(2), qsizetype(7) }) {
        const Collected out = frame(c.wire, step);
        QList<Kind> kinds;
        for (const auto& e : out.events)
            kinds.append(e.kind);
        EXPECT_EQ(kinds, c.kinds) << "chunk size " << step;
        // first() needs a non-empty list; a missing event has already failed the comparison of
        // kinds above.
        if (!c.firstText.isNull() && !out.events.isEmpty()) {
            EXPECT_EQ(out.events.first().text, c.firstText) << "chunk size " << step;
        }
        EXPECT_EQ(out.finishes, 0);
    }
}

// A block ends at two line feeds in a row, so "\r\n\r\n" ends none and its ping never comes out. A
// comment line anywhere in a block costs the whole block, not just that line. The two-byte and
// three-byte characters show that decoding must wait for complete characters, while the lone 0xFF
// loses its own block but not the ping after it.
INSTANTIATE_TEST_SUITE_P(Cases, SSEFraming,
    testing::Values(FramingCase { "PingWithSpace", "data: {\"type\":\"ping\"}\n\n", { Kind::Heartbeat }, {} },
        FramingCase { "TwoBlocksInOrder",
            "data: {\"type\":\"delta\",\"data\":{\"content\":\"a\"}}\n\ndata: {\"type\":\"turn_end\"}\n\n",
            { Kind::TextDelta, Kind::TurnEnd }, QStringLiteral("a") },
        FramingCase { "MultiLineDataJoinedWithLF",
            "data: {\"type\":\"text_delta\",\ndata: \"data\":{\"text\":\"hi\"}}\n\n", { Kind::TextDelta },
            QStringLiteral("hi") },
        FramingCase { "CommentBeforeDropsBlock", ": keep-alive\ndata: {\"type\":\"ping\"}\n\n", {}, {} },
        FramingCase { "CommentAfterDropsBlock", "data: {\"type\":\"ping\"}\n: note\n\n", {}, {} },
        FramingCase { "EventLineIgnored", "event: ping\ndata: {\"type\":\"text_delta\",\"text\":\"x\"}\n\n",
            { Kind::TextDelta }, QStringLiteral("x") },
        FramingCase { "TrailingSpacesRemoved", "data: {\"type\":\"ping\"}   \n\n", { Kind::Heartbeat }, {} },
        FramingCase { "NoDataLine", "id: 4\nretry: 10\n\n", {}, {} },
        FramingCase { "UnknownTypeKept", "data: {\"type\":\"Ping\",\"data\":[1]}\n\n", { Kind::Unknown }, {} },
        FramingCase { "CRIsOrdinary", "data: {\"type\":\"ping\"}\r\n\r\n", {}, {} },
        FramingCase {
            "NotJsonSkippedThenNext", "data: nope\n\ndata: {\"type\":\"ping\"}\n\n", { Kind::Heartbeat }, {} },
        FramingCase { "MultiByteSplit", "data: {\"type\":\"delta\",\"text\":\"h\xC3\xA9\xE2\x82\xAC\"}\n\n",
            { Kind::TextDelta }, QStringLiteral(u"h\u00e9\u20ac") },
        FramingCase { "InvalidUtf8BlockDropped",
            "data: {\"type\":\"delta\",\"text\":\"\xFF\"}\n\ndata: {\"type\":\"ping\"}\n\n", { Kind::Heartbeat }, {} },
        FramingCase { "UnfinishedBlockWaits", "data: {\"type\":\"ping\"}\n", {}, {} }),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(SSEStreamDelegateTest, CompletionDropsTheRestAndReportsLostConnections)
{
    Collected out;
    SSEStreamDelegate delegate([&](const ZarvoSSEEvent& e) { out.events.append(e); }, [&]() { ++out.finishes; });
    // There is no line feed, so these bytes are still pending when the connection ends.
    delegate.didReceive("data: {\"type\":\"ping\"}");
    delegate.didComplete(QStringLiteral("Connection closed"));
    // The one event is the error; the pending ping must not be delivered as if its block had
    // ended.
    ASSERT_EQ(out.events.size(), 1);
    EXPECT_EQ(out.events[0].kind, Kind::Error);
    EXPECT_EQ(out.events[0].message, QStringLiteral("SSE connection lost: Connection closed"));
    EXPECT_EQ(out.finishes, 1);
    // The stream is over by now: neither another completion nor a well-formed block may reach the
    // callbacks.
    delegate.didComplete(std::nullopt);
    delegate.didReceive("data: {\"type\":\"ping\"}\n\n");
    EXPECT_EQ(out.events.size(), 1);
    EXPECT_EQ(out.finishes, 1);
}

TEST(SSEStreamDelegateTest, ABlockThatNeverEndsIsCapped)
{
    // The ping ends in a blank line and is delivered first. The 300 bytes after it hold no line
    // feed and pass the cap of 256, which gives one error and one finish; the pieces still to come
    // must add nothing.
    const Collected out = frame("data: {\"type\":\"ping\"}\n\n" + QByteArray(300, 'x'), 16, 256);
    ASSERT_EQ(out.events.size(), 2);
    EXPECT_EQ(out.events[0].kind, Kind::Heartbeat);
    EXPECT_EQ(out.events[1].kind, Kind::Error);
    EXPECT_EQ(out.finishes, 1);
}

// Callers that read a field dereference the result directly, so the JSON they pass must yield an
// event.
std::optional<ZarvoSSEEvent> parse(const char* json)
{
    return ZarvoSSEEvent::parse(QString::fromUtf8(json));
}

TEST(ZarvoSSEEventTest, ReadsEachFieldFromTheFirstPlaceHoldingIt)
{
    // No event comes from a value that is not an object, from a missing or non-string type, or
    // from a delta whose text is not a string.
    EXPECT_FALSE(parse("[1]"));
    EXPECT_FALSE(parse("{}"));
    EXPECT_FALSE(parse("{\"type\":3}"));
    EXPECT_FALSE(parse("{\"type\":\"delta\",\"data\":{\"content\":1}}"));

    // For the session id the top level wins over data; for text inside data, content wins over
    // text.
    EXPECT_EQ(parse("{\"type\":\"connected\",\"session_id\":\"s1\",\"data\":{\"session_id\":\"x\"}}")->sessionId,
        QStringLiteral("s1"));
    EXPECT_EQ(parse("{\"type\":\"delta\",\"data\":{\"text\":\"t\",\"content\":\"c\"}}")->text, QStringLiteral("c"));
    EXPECT_EQ(parse("{\"type\":\"output\",\"content\":\"top\"}")->text, QStringLiteral("top"));
    EXPECT_EQ(parse("{\"type\":\"thinking\",\"thinking\":\"hm\"}")->kind, Kind::ThinkingDelta);
    EXPECT_EQ(parse("{\"type\":\"thinking\",\"thinking\":\"hm\"}")->text, QStringLiteral("hm"));

    // A missing tool name gets a placeholder, but a missing call id stays empty, so callers can
    // tell that there was none.
    const auto tool = parse("{\"type\":\"tool_start\",\"data\":{}}");
    EXPECT_EQ(tool->toolName, QStringLiteral("unknown"));
    EXPECT_FALSE(tool->toolCallId);
    const auto end = parse("{\"type\":\"tool_result\",\"data\":{\"id\":\"t1\",\"output\":\"ok\"}}");
    EXPECT_EQ(end->kind, Kind::ToolEnd);
    EXPECT_EQ(end->toolCallId, QStringLiteral("t1"));
    EXPECT_EQ(end->result, QStringLiteral("ok"));

    // A step counts as successful unless the event says otherwise.
    EXPECT_TRUE(parse("{\"type\":\"step_end\"}")->success);
    EXPECT_FALSE(parse("{\"type\":\"step_end\",\"data\":{\"success\":false}}")->success);
    EXPECT_EQ(parse("{\"type\":\"completed\"}")->kind, Kind::TurnEnd);
    // Type names match in full: "completed" ends a turn, while "complete" is unknown.
    EXPECT_EQ(parse("{\"type\":\"complete\"}")->kind, Kind::Unknown);
    EXPECT_EQ(parse("{\"type\":\"response_aborted\"}")->kind, Kind::ResponseAborted);
    EXPECT_EQ(parse("{\"type\":\"session_complete\"}")->kind, Kind::SessionComplete);
    // Here the value in data wins over the one at the top level, unlike the session id.
    EXPECT_EQ(parse("{\"type\":\"status_changed\",\"status\":\"idle\",\"data\":{\"newStatus\":\"ready\"}}")->newStatus,
        QStringLiteral("ready"));
    EXPECT_EQ(parse("{\"type\":\"error\",\"error\":\"bad\"}")->message, QStringLiteral("bad"));
    EXPECT_EQ(parse("{\"type\":\"error\"}")->message, QStringLiteral("Unknown error"));
    // Matching is case-sensitive, and an unknown event keeps its original type and data for the
    // receiver.
    const auto unknown = parse("{\"type\":\"TEXT_DELTA\",\"data\":{\"k\":1}}");
    EXPECT_EQ(unknown->kind, Kind::Unknown);
    EXPECT_EQ(unknown->type, QStringLiteral("TEXT_DELTA"));
    EXPECT_EQ(unknown->data.value(QStringLiteral("k")).toInt(), 1);
}

TEST(ZarvoSSEEventTest, EachTypeNameGivesItsKind)
{
    // Several names may share a kind, as "delta" and "output" do, so each name is checked by
    // itself.
    const std::pair<const char*, Kind> names[] = { { "connected", Kind::Connected }, { "text_delta", Kind::TextDelta },
        { "delta", Kind::TextDelta }, { "output", Kind::TextDelta }, { "thinking_delta", Kind::ThinkingDelta },
        { "thinking", Kind::ThinkingDelta }, { "tool_start", Kind::ToolStart }, { "tool_end", Kind::ToolEnd },
        { "tool_result", Kind::ToolEnd }, { "step_end", Kind::StepEnd }, { "turn_end", Kind::TurnEnd },
        { "completed", Kind::TurnEnd }, { "response_aborted", Kind::ResponseAborted },
        { "session_complete", Kind::SessionComplete }, { "status_changed", Kind::StatusChanged },
        { "heartbeat", Kind::Heartbeat }, { "ping", Kind::Heartbeat }, { "error", Kind::Error } };
    for (const auto& [name, kind] : names) {
        // Every field a text event may need, so that each type gives its event.
        const auto event = ZarvoSSEEvent::parse(
            QStringLiteral("{\"type\":\"%1\",\"text\":\"t\",\"thinking\":\"t\"}").arg(QLatin1StringView(name)));
        ASSERT_TRUE(event) << name;
        EXPECT_EQ(event->kind, kind) << name;
    }
}

} // namespace

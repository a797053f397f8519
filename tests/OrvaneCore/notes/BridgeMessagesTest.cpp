/*
 * Covers both directions of the bridge between the application and its page. Incoming bodies go
 * through BridgeMessageFromJS::parse(), which gives a typed payload or nothing. Outgoing commands
 * are turned into JavaScript text, which a QJSEngine runs against recording functions, so the
 * tests judge what the page receives as well as how the statement is spelled. Document generations
 * are checked both ways: read from a content change and passed along with a loaded document.
 */
#include "notes/BridgeCommandToJS.h"
#include "notes/BridgeMessageFromJS.h"

#include <QJSEngine>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace
{

// Turns JSON text into the QVariantMap shape that parse() takes. Text that is not an object would
// become an empty map, so the non-object bodies in the table are built by hand.
QVariant body(const char* json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

TEST(BridgeMessageFromJS, ParseTable)
{
    using M = BridgeMessageFromJS;
    const struct
    {
        const char* name;
        QVariant body;
        // 0 is a content change, 1 an AI request, 2 a title change and 3 ready. Reordering the
        // alternatives of the variant breaks these numbers.
        int kind; // index into the payload variant, -1 for nothing
        // An unknown type is logged; known types with bad fields and bodies without a usable type
        // are dropped silently.
        const char* logged;
    } cases[] = {
        { "ready with extras", body(R"({"type":"ready","x":1})"), 3, "" },
        { "content change", body(R"({"type":"contentChange","blocksJSON":"[]","title":"T"})"), 0, "" },
        { "content change without blocks", body(R"({"type":"contentChange"})"), -1, "" },
        { "blocks as array", body(R"({"type":"contentChange","blocksJSON":[]})"), -1, "" },
        { "title as number", body(R"({"type":"contentChange","blocksJSON":"[]","title":3})"), 0, "" },
        { "title as null", body(R"({"type":"contentChange","blocksJSON":"[]","title":null})"), 0, "" },
        { "ai request", body(R"({"type":"aiRequest","requestId":"r","messages":"m","options":"{}"})"), 1, "" },
        { "ai messages as array", body(R"({"type":"aiRequest","requestId":"r","messages":[],"options":"{}"})"), -1,
            "" },
        { "title change", body(R"({"type":"titleChange","title":"New"})"), 2, "" },
        { "title change without title", body(R"({"type":"titleChange"})"), -1, "" },
        { "capital type", body(R"({"type":"Ready"})"), -1, "Unknown bridge message type: Ready\n" },
        { "plain string", QVariant(QStringLiteral("ready")), -1, "" },
        { "no type", body(R"({"title":"x"})"), -1, "" },
        { "type not a string", body(R"({"type":1})"), -1, "" },
        { "json object body", QVariant(QJsonDocument::fromJson(R"({"type":"ready"})").object()), 3, "" },
    };
    for (const auto& c : cases) {
        // One capture per case, so the text compared next belongs to this body alone.
        LogCapture capture({ QStringLiteral("orvane.App") });
        const auto message = M::parse(c.body);
        EXPECT_EQ(capture.text(), QString::fromUtf8(c.logged)) << c.name;
        ASSERT_EQ(message.has_value(), c.kind >= 0) << c.name;
        if (message) {
            EXPECT_EQ(int(message->payload().index()), c.kind) << c.name;
        }
    }

    const auto withTitle = M::parse(body(R"({"type":"contentChange","blocksJSON":"[1]","title":"T"})"));
    EXPECT_EQ(withTitle->as<M::ContentChange>()->blocksJSON, u"[1]");
    EXPECT_EQ(withTitle->as<M::ContentChange>()->title, u"T"_qs);
    // An optional title of the wrong type does not cost the whole message: the blocks still arrive
    // and the title counts as not given.
    const auto nullTitle = M::parse(body(R"({"type":"contentChange","blocksJSON":"[]","title":null})"));
    EXPECT_EQ(nullTitle->as<M::ContentChange>()->title, std::nullopt);
    // "[m]" and "{o}" are not valid JSON, which shows that parse() hands these strings on without
    // looking inside.
    const auto ai = M::parse(body(R"({"type":"aiRequest","requestId":"r1","messages":"[m]","options":"{o}"})"));
    EXPECT_EQ(ai->as<M::AiRequest>()->requestId, u"r1");
    EXPECT_EQ(ai->as<M::AiRequest>()->messages, u"[m]");
    EXPECT_EQ(ai->as<M::AiRequest>()->options, u"{o}");
}

// Every statement is run by a real script engine whose page functions record what they receive.
class PageStatements : public testing::Test
{
protected:
    void SetUp() override
    {
        // As in a browser, window is the global object itself, so a function set on window can
        // also be called by its bare name.
        m_engine.globalObject().setProperty(QStringLiteral("window"), m_engine.globalObject());
        // Each function pushes its arguments as strings into one list. loadDocument stringifies
        // what it gets, so an array that arrived as a quoted string would be recorded differently.
        m_engine.evaluate(QStringLiteral(R"(
            var calls = [];
            window.loadDocument = function (blocks) { calls.push(JSON.stringify(blocks)); };
            window.setTheme = function (t) { calls.push(t); };
            window.dispatchAIChunk = function (o) { calls.push(o.requestId, o.chunk, String(o.done)); };
            window.dispatchAIError = function (o) { calls.push(o.requestId, o.error); };
            window.insertTextAtCursor = function (t) { calls.push(t); };
            window.loadMarkdown = function (t) { calls.push(t); };
        )"));
    }

    QStringList run(const BridgeCommandToJS& command)
    {
        // Emptied first, so the result holds only the calls of this command.
        m_engine.evaluate(QStringLiteral("calls = [];"));
        const QJSValue result = m_engine.evaluate(command.javaScript());
        EXPECT_FALSE(result.isError()) << result.toString().toStdString() << " in "
                                       << command.javaScript().toStdString();
        // Several of the hostile texts assign window.pwned if they break out of their string
        // literal. The engine lives for the whole test, so once set it fails every later run too.
        EXPECT_TRUE(m_engine.globalObject().property(QStringLiteral("pwned")).isUndefined());
        return m_engine.evaluate(QStringLiteral("calls")).toVariant().toStringList();
    }

    QJSEngine m_engine;
};

// Each text aims at one way of ending a literal early: quotes, backslashes, line breaks, a closing
// script tag, a template placeholder. U+2028 and U+2029 count as line ends in older JavaScript
// string literals.
const QStringList& hostileTexts()
{
    static const QStringList texts = {
        QStringLiteral("it's\na\\b"),
        QStringLiteral("line\r\nbreaks\rand\u2028separators\u2029"),
        QStringLiteral("</script><script>window.pwned = true</script>"),
        QStringLiteral("'); window.pwned = true; ('"),
        QStringLiteral("\"}); window.pwned = true; ({\""),
        QStringLiteral("${window.pwned = true}`"),
        QString::fromUtf16(u"nul\u0000and\u0007bell \U0001F600 \u00e9"),
        QString(),
    };
    return texts;
}

TEST_F(PageStatements, EveryTextArrivesExactly)
{
    using C = BridgeCommandToJS;
    for (const QString& text : hostileTexts()) {
        EXPECT_EQ(run(C::InsertTextAtCursor { text }), QStringList { text });
        EXPECT_EQ(run(C::LoadMarkdown { text }), QStringList { text });
        // The text goes into both string fields, so a field escaped differently from the other
        // would show.
        EXPECT_EQ(run(C::DispatchAIChunk { text, text, true }), QStringList({ text, text, u"true"_qs }));
        EXPECT_EQ(run(C::AiRequestError { text, text }), QStringList({ text, text }));
        run(C::InjectAPIKey { text });
        // This command sets a global instead of calling a page function, so the value is read back
        // from there and not from the calls list.
        EXPECT_EQ(m_engine.globalObject().property(QStringLiteral("AI_API_KEY")).toString(), text);
    }
}

TEST_F(PageStatements, StatementShapes)
{
    using C = BridgeCommandToJS;
    EXPECT_EQ(C(C::SetTheme { false }).javaScript(), u"window.setTheme && window.setTheme(\"light\");");
    EXPECT_EQ(run(C::SetTheme { true }), QStringList { u"dark"_qs });
    EXPECT_TRUE(C(C::DispatchAIChunk { u"r"_qs, u"c"_qs, false }).javaScript().endsWith(u", done: false});"));
    EXPECT_EQ(C(C::LoadDocument { u"[{\"a\":1}]"_qs }).javaScript(),
        u"window.loadDocument && window.loadDocument([{\"a\":1}]);");
    // The blocks are placed in the statement as a JavaScript literal, so the page gets an array
    // and need not parse a string.
    EXPECT_EQ(run(C::LoadDocument { u"[{\"a\":1}]"_qs }), QStringList { u"[{\"a\":1}]"_qs });

    // Before the page has set up its functions, commands do nothing and raise nothing.
    QJSEngine bare;
    // window exists here but its functions do not. The "window.f && window.f(...)" form then stops
    // at undefined instead of raising an error.
    bare.globalObject().setProperty(QStringLiteral("window"), bare.globalObject());
    for (const C& command : { C(C::LoadDocument { u"[]"_qs }), C(C::SetTheme { true }),
             C(C::DispatchAIChunk { u"r"_qs, u"c"_qs, true }), C(C::AiRequestError { u"r"_qs, u"e"_qs }),
             C(C::InsertTextAtCursor { u"t"_qs }), C(C::LoadMarkdown { u"m"_qs }) })
        EXPECT_FALSE(bare.evaluate(command.javaScript()).isError()) << command.javaScript().toStdString();
}

} // namespace

TEST(BridgeMessageFromJS, ContentChangeGenerationTable)
{
    const struct
    {
        const char* json;
        // Only a whole JSON number counts: "7", 1.5 and true all give no generation, while the
        // message itself is still accepted.
        std::optional<qint64> generation;
    } cases[] = {
        { R"({"type":"contentChange","blocksJSON":"[]","generation":7})", 7 },
        { R"({"type":"contentChange","blocksJSON":"[]"})", std::nullopt },
        { R"({"type":"contentChange","blocksJSON":"[]","generation":"7"})", std::nullopt },
        { R"({"type":"contentChange","blocksJSON":"[]","generation":1.5})", std::nullopt },
        { R"({"type":"contentChange","blocksJSON":"[]","generation":true})", std::nullopt },
    };
    for (const auto& c : cases) {
        const auto message = BridgeMessageFromJS::parse(body(c.json));
        ASSERT_TRUE(message.has_value()) << c.json;
        ASSERT_NE(message->as<BridgeMessageFromJS::ContentChange>(), nullptr) << c.json;
        EXPECT_EQ(message->as<BridgeMessageFromJS::ContentChange>()->generation, c.generation) << c.json;
    }
}

TEST(BridgeCommandToJS, LoadDocumentPassesItsGeneration)
{
    // With a generation of 3 the call gets a second argument; without one the argument is left out
    // entirely, not passed as null.
    EXPECT_EQ(BridgeCommandToJS(BridgeCommandToJS::LoadDocument { QStringLiteral("[]"), 3 }).javaScript(),
        u"window.loadDocument && window.loadDocument([], 3);");
    EXPECT_EQ(BridgeCommandToJS(BridgeCommandToJS::LoadDocument { QStringLiteral("[]"), std::nullopt }).javaScript(),
        u"window.loadDocument && window.loadDocument([]);");
}

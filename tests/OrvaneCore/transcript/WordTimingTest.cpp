/*
 * Checks the JSON form of WordTiming in both directions. One test sends a value through toJson and
 * back through fromJson; the other feeds fromJson objects with a missing or wrongly typed key and
 * reads the error it returns.
 */
#include "transcript/WordTiming.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace
{

// Text that does not parse gives an empty object here, so a typo in a case would show up as a
// missing key, not as a parse failure.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(WordTiming, RoundTrips)
{
    // Both times are exact in binary, so they can be compared without a tolerance.
    const WordTiming timing { QStringLiteral("h\u00e9llo"), 1.25, 1.5 };
    const auto decoded = WordTiming::fromJson(timing.toJson());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->word, timing.word);
    EXPECT_EQ(decoded->start, 1.25);
    EXPECT_EQ(decoded->end, 1.5);
}

TEST(WordTiming, EveryKeyIsRequired)
{
    const struct
    {
        const char* json;
        JsonError::Kind kind;
        const char* key;
    } cases[] = {
        { R"({"start":1,"end":2})", JsonError::Kind::KeyNotFound, "word" },
        { R"({"word":"a","end":2})", JsonError::Kind::KeyNotFound, "start" },
        { R"({"word":"a","start":1})", JsonError::Kind::KeyNotFound, "end" },
        { R"({"word":1,"start":1,"end":2})", JsonError::Kind::TypeMismatch, "word" },
        { R"({"word":"a","start":"1","end":2})", JsonError::Kind::TypeMismatch, "start" },
    };
    for (const auto& c : cases) {
        const auto decoded = WordTiming::fromJson(parse(c.json));
        ASSERT_FALSE(decoded) << c.json;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.json;
        EXPECT_TRUE(decoded.error().message.contains(QLatin1StringView(c.key))) << c.json;
    }
}

} // namespace

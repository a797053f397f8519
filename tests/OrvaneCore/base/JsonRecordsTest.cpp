/*
 * Reads members of one parsed object through the JsonRecords readers, directly and through
 * JsonRecords::optional, and checks the value or the error that comes back.
 */
#include "base/JsonRecords.h"

#include <gtest/gtest.h>

namespace
{

// The one rule for null: a required member that is null is of the wrong type; an optional one is absent.
TEST(JsonRecords, NullIsAWrongTypeWhenRequiredAndAbsentWhenOptional)
{
    const QJsonObject object = QJsonDocument::fromJson(R"({"n": null, "s": "x", "i": 3, "f": 1.5})").object();
    const QString n = QStringLiteral("n");

    EXPECT_EQ(JsonRecords::string(object, n).error().kind, JsonError::Kind::TypeMismatch);
    EXPECT_EQ(JsonRecords::integer(object, n).error().kind, JsonError::Kind::TypeMismatch);
    EXPECT_EQ(JsonRecords::string(object, QStringLiteral("gone")).error().kind, JsonError::Kind::KeyNotFound);

    // The reader is passed as a function pointer; a null or missing member gives a success holding
    // nullopt, not an error.
    EXPECT_EQ(JsonRecords::optional(object, n, &JsonRecords::string).value(), std::nullopt);
    EXPECT_EQ(JsonRecords::optional(object, QStringLiteral("gone"), &JsonRecords::boolean).value(), std::nullopt);
    EXPECT_EQ(JsonRecords::optional(object, QStringLiteral("s"), &JsonRecords::string).value(), QStringLiteral("x"));
    // Optional excuses absence only: a string read as a number is still an error.
    EXPECT_EQ(JsonRecords::optional(object, QStringLiteral("s"), &JsonRecords::number).error().kind,
        JsonError::Kind::TypeMismatch);

    // 3 is whole and passes; 1.5 is refused rather than cut to 1.
    EXPECT_EQ(JsonRecords::integer(object, QStringLiteral("i")).value(), 3);
    EXPECT_EQ(JsonRecords::integer(object, QStringLiteral("f")).error().message,
        QStringLiteral("Expected an integer for key \"f\"."));
}

} // namespace

/*
 * Creates enrolled-voice records and converts them to and from JSON, singly or as a whole file.
 * encodeFile() and decodeFile() handle a table of voices by key and pass each one through toJson()
 * or fromJson(). The first failure ends the call with its error, so no partial table is returned.
 * Dates are written as seconds counted from the start of 2001, with fractions for the
 * milliseconds.
 */
#include "voiceid/VoiceEmbedding.h"

#include <charconv>
#include <cmath>

#include <QJsonArray>
#include <QJsonDocument>

#include "base/JsonRecords.h"

namespace
{

constexpr qint64 kReferenceDateMsecsSinceEpoch = 978307200000; // 2001-01-01 00:00:00 UTC

// The double whose shortest text is the float's own shortest text ("0.1", not "0.10000000149011612"), so the file
// stays as short as the floats need; it narrows back to the same float. Where that text would not narrow back,
// the float's exact value is used.
double shortestDouble(float value)
{
    // 32 characters are enough for the shortest text of any float. to_chars() adds no terminator,
    // so the parse below is bounded by `written.ptr`.
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double widened = 0;
    const auto read = std::from_chars(text, written.ptr, widened);
    // The text identifies the float when read as a float, but here it is read as a double and
    // rounded a second time by the cast; the comparison catches a case where the two differ.
    if (written.ec != std::errc() || read.ec != std::errc() || float(widened) != value)
        return double(value);
    return widened;
}

JsonError invalid(const QString& message)
{
    return { JsonError::Kind::InvalidValue, message };
}

} // namespace

// Each call makes a new random id, so enrolling the same userID again gives a distinct record.
VoiceEmbedding VoiceEmbedding::create(QString userID, QList<float> vector, qint64 clipCount,
    std::optional<qint64> colorIndex, const QDateTime& now, std::optional<qint64> embeddingVersion)
{
    return { QUuid::createUuid(), std::move(userID), std::move(vector), now, clipCount, colorIndex, embeddingVersion };
}

Expected<QJsonObject, JsonError> VoiceEmbedding::toJson() const
{
    QJsonArray values;
    for (const float value : vector) {
        // JSON has no NaN or infinity, and Qt would write null in their place, which fromJson()
        // refuses. Failing here keeps such a file from being written.
        if (!std::isfinite(value))
            return makeUnexpected(
                invalid(QStringLiteral("The voice of \"%1\" holds a value that is not a number.").arg(userID)));
        values.append(shortestDouble(value));
    }
    // Without braces the id has the 36 characters that fromJson() insists on. For the date,
    // 978307201500 ms since 1970 becomes 1.5.
    QJsonObject object {
        { QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper() },
        { QStringLiteral("userID"), userID },
        { QStringLiteral("vector"), values },
        { QStringLiteral("enrolledAt"),
            double(enrolledAt.toMSecsSinceEpoch() - kReferenceDateMsecsSinceEpoch) / 1000.0 },
        { QStringLiteral("clipCount"), clipCount },
    };
    // An unset optional leaves its key out altogether instead of writing null.
    if (colorIndex)
        object.insert(QStringLiteral("colorIndex"), *colorIndex);
    if (embeddingVersion)
        object.insert(QStringLiteral("embeddingVersion"), *embeddingVersion);
    return object;
}

Expected<VoiceEmbedding, JsonError> VoiceEmbedding::fromJson(const QJsonObject& object)
{
    VoiceEmbedding voice;
    const auto id = JsonRecords::string(object, QStringLiteral("id"));
    if (!id)
        return makeUnexpected(id.error());
    voice.id = QUuid::fromString(*id);
    // QUuid also parses a form in braces, 38 characters long; the length test admits only the
    // plain one. Text it cannot parse gives a null id.
    if (id->size() != 36 || voice.id.isNull())
        return makeUnexpected(
            invalid(QStringLiteral("Attempted to decode UUID from invalid UUID string \"%1\".").arg(*id)));
    auto userID = JsonRecords::string(object, QStringLiteral("userID"));
    if (!userID)
        return makeUnexpected(userID.error());
    voice.userID = std::move(userID).value();

    const auto values = JsonRecords::array(object, QStringLiteral("vector"));
    if (!values)
        return makeUnexpected(values.error());
    voice.vector.reserve(values->size());
    for (const QJsonValue& value : *values) {
        // At or beyond the midpoint above the largest float, a number rounds to infinity.
        const double number = value.toDouble();
        if (!value.isDouble() || !(std::abs(number) < 0x1.ffffffp127))
            return makeUnexpected(invalid(QStringLiteral("Expected 32-bit floats for key \"vector\".")));
        voice.vector.append(float(number));
    }

    const auto seconds = JsonRecords::number(object, QStringLiteral("enrolledAt"));
    if (!seconds)
        return makeUnexpected(seconds.error());
    // QDateTime holds milliseconds; beyond a few thousand years the date is no date.
    if (!std::isfinite(*seconds) || std::abs(*seconds) > 1e14)
        return makeUnexpected(invalid(QStringLiteral("Expected a date for key \"enrolledAt\".")));
    // Reverses toJson(): 1.5 becomes 978307201500 ms. Rounding to the nearest millisecond absorbs
    // the binary error of the fraction. The limit above keeps the product within 1e17, well inside
    // 64 bits.
    voice.enrolledAt
        = QDateTime::fromMSecsSinceEpoch(kReferenceDateMsecsSinceEpoch + std::llround(*seconds * 1000.0), Qt::UTC);

    const auto clipCount = JsonRecords::integer(object, QStringLiteral("clipCount"));
    if (!clipCount)
        return makeUnexpected(clipCount.error());
    voice.clipCount = *clipCount;
    auto colorIndex = JsonRecords::optional(object, QStringLiteral("colorIndex"), &JsonRecords::integer);
    if (!colorIndex)
        return makeUnexpected(colorIndex.error());
    // The range is not checked here; SpeakerColorPalette reduces the index when it picks a colour.
    voice.colorIndex = *colorIndex;
    // Any integer is kept: a version this program does not know only makes the voice one it never matches.
    auto embeddingVersion = JsonRecords::optional(object, QStringLiteral("embeddingVersion"), &JsonRecords::integer);
    if (!embeddingVersion)
        return makeUnexpected(embeddingVersion.error());
    voice.embeddingVersion = *embeddingVersion;
    return voice;
}

Expected<QByteArray, JsonError> VoiceEmbedding::encodeFile(const QMap<QString, VoiceEmbedding>& voices)
{
    QJsonObject table;
    for (auto it = voices.cbegin(); it != voices.cend(); ++it) {
        auto object = it->toJson();
        if (!object)
            return makeUnexpected(object.error());
        // The map's key becomes the table's key; the voice carries its userID separately, and
        // neither encodeFile() nor decodeFile() compares the two.
        table.insert(it.key(), *object);
    }
    return QJsonDocument(table).toJson(QJsonDocument::Compact);
}

Expected<QMap<QString, VoiceEmbedding>, JsonError> VoiceEmbedding::decodeFile(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // This test comes first because a failed parse leaves a null document, which the next test
    // would report as a type mismatch instead of a syntax error.
    if (parseError.error != QJsonParseError::NoError)
        return makeUnexpected(JsonError { JsonError::Kind::Syntax, parseError.errorString() });
    if (!document.isObject())
        return makeUnexpected(
            JsonError { JsonError::Kind::TypeMismatch, QStringLiteral("Expected an object of enrolled voices.") });
    QMap<QString, VoiceEmbedding> voices;
    // The object needs a name of its own because the loop's iterators point into it.
    const QJsonObject table = document.object();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        if (!it->isObject()) {
            return makeUnexpected(JsonError {
                JsonError::Kind::TypeMismatch, QStringLiteral("Expected an object for key \"%1\".").arg(it.key()) });
        }
        auto voice = fromJson(it->toObject());
        if (!voice)
            return makeUnexpected(voice.error());
        voices.insert(it.key(), std::move(voice).value());
    }
    return voices;
}

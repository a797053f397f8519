/*
 * Turns a loosely typed body posted by the page into one typed message, or into nothing. The body
 * is first brought to a single map form, then its "type" text picks the alternative to build, and
 * the member readers check each field's type on the way. No state is kept between calls.
 */
#include "notes/BridgeMessageFromJS.h"

#include <cmath>

#include <QJsonObject>
#include <QVariantMap>

#include "base/Logging.h"

namespace
{

// Accepts only a value already held as a QString; a number or boolean is not converted, so a wrong
// type looks the same as a missing key.
std::optional<QString> stringMember(const QVariantMap& map, const char* key)
{
    const auto it = map.constFind(QLatin1StringView(key));
    if (it == map.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

// A whole number however the page's number arrived (a script number reaches Qt as a double).
std::optional<qint64> integerMember(const QVariantMap& map, const char* key)
{
    const auto it = map.constFind(QLatin1StringView(key));
    if (it == map.constEnd())
        return std::nullopt;
    bool ok = false;
    const double value = it->toDouble(&ok);
    if (!ok || it->typeId() == QMetaType::QString || it->typeId() == QMetaType::Bool || value != std::floor(value)
        || std::abs(value) > 9007199254740992.0)
        return std::nullopt;
    return qint64(value);
}

std::optional<QVariantMap> asMap(const QVariant& body)
{
    switch (body.typeId()) {
    case QMetaType::QVariantMap:
        return body.toMap();
    case QMetaType::QVariantHash: {
        QVariantMap map;
        const QVariantHash hash = body.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    case QMetaType::QJsonObject:
        return body.toJsonObject().toVariantMap();
    case QMetaType::QJsonValue:
        if (body.toJsonValue().isObject())
            return body.toJsonValue().toObject().toVariantMap();
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<BridgeMessageFromJS> BridgeMessageFromJS::parse(const QVariant& body)
{
    const auto map = asMap(body);
    if (!map)
        return std::nullopt;
    const auto type = stringMember(*map, "type");
    if (!type)
        return std::nullopt;

    if (*type == u"ready")
        return BridgeMessageFromJS(Ready {});
    if (*type == u"contentChange") {
        auto blocks = stringMember(*map, "blocksJSON");
        if (!blocks)
            return std::nullopt;
        // Only the blocks are required: a missing or mistyped title or generation becomes nullopt
        // and the change still gets through.
        return BridgeMessageFromJS(
            ContentChange { *blocks, stringMember(*map, "title"), integerMember(*map, "generation") });
    }
    if (*type == u"aiRequest") {
        auto requestId = stringMember(*map, "requestId");
        auto messages = stringMember(*map, "messages");
        auto options = stringMember(*map, "options");
        if (!requestId || !messages || !options)
            return std::nullopt;
        return BridgeMessageFromJS(AiRequest { *requestId, *messages, *options });
    }
    if (*type == u"titleChange") {
        auto title = stringMember(*map, "title");
        if (!title)
            return std::nullopt;
        return BridgeMessageFromJS(TitleChange { *title });
    }
    // Reached only by an unmatched type; a known type with bad fields has already returned without
    // logging.
    qCWarning(lcApp).noquote() << QStringLiteral("Unknown bridge message type: ") + *type;
    return std::nullopt;
}

#include "transcript/NewSpeakerLabel.h"

#include <algorithm>
#include <optional>

namespace
{

const QString kSpeakerWord = QStringLiteral("Speaker");

// Numbers from here on are no live engine's: they are not counted on from.
constexpr qint64 kCountLimit = 1'000'000'000'000;

// The number `label` ends with after `prefix`, when the rest is ASCII digits only and below kCountLimit.
std::optional<qint64> numberAfter(const QString& label, const QString& prefix)
{
    if (!label.startsWith(prefix) || label.size() == prefix.size())
        return std::nullopt;
    const QStringView digits = QStringView(label).mid(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 number = digits.toLongLong(&ok);
    if (!ok || number >= kCountLimit)
        return std::nullopt;
    return number;
}

} // namespace

QString NewSpeakerLabel::forStream(const QString& stream, const QSet<QString>& taken)
{
    const QString plain = (stream.isEmpty() ? kSpeakerWord : stream) + QLatin1Char('-');
    const QString worded = plain + kSpeakerWord;
    qint64 highest = 0;
    bool anyPlain = false;
    bool anyWorded = false;
    for (const QString& name : taken) {
        if (const std::optional<qint64> number = numberAfter(name, worded)) {
            anyWorded = true;
            highest = std::max(highest, *number);
        } else if (const std::optional<qint64> number = numberAfter(name, plain)) {
            anyPlain = true;
            highest = std::max(highest, *number);
        }
    }
    const QString prefix = anyWorded && !anyPlain ? worded : plain;
    // A number not counted above could still be the next one: step past it.
    for (qint64 number = highest + 1;; ++number) {
        const QString label = prefix + QString::number(number);
        if (!taken.contains(label))
            return label;
    }
}

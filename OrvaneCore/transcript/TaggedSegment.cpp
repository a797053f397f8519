/*
 * Decides from the Unicode category of its characters whether a text says anything, and counts the
 * final segments that do. The scan stops at the first character that counts, so a text of spaces,
 * punctuation and symbols is read to its end and fails.
 */
#include "transcript/TaggedSegment.h"

#include <algorithm>

#include <QChar>

namespace
{

// Variation selectors and the keycap mark only shape how an emoji is drawn; on their own they carry no text.
bool isEmojiPresentationMark(char32_t c)
{
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || c == 0x20E3;
}

} // namespace

bool TaggedSegment::hasSubstantialText(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        // Joins a surrogate pair into one code point, as half a pair has no letter category and
        // letters beyond U+FFFF would be missed.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            return true;
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
            // A heart, U+2764, followed by U+FE0F stays without substance: one is a symbol, the
            // other is excluded here.
            if (!isEmojiPresentationMark(c))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

qsizetype TaggedSegment::substantialFinalCount(const QList<TaggedSegment>& segments)
{
    return std::count_if(segments.begin(), segments.end(),
        [](const TaggedSegment& segment) { return segment.isFinal && segment.hasSubstantialContent(); });
}

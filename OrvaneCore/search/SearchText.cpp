#include "search/SearchText.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "notes/BlockNoteFile.h"

namespace
{

bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// ICU's character breaks, one iterator per thread (making one costs far more than using it). Qt's own grapheme
// breaks split a flag that follows an emoji sequence joined with zero-width joiners, so they are not used.
icu::BreakIterator* characterBreaks()
{
    thread_local const std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return iterator.get();
}

// Calls `visit(start, length)` for each user-perceived character of `text` in order until it returns false.
template <typename Visit> void forEachCharacter(const QString& text, Visit visit)
{
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) { // ICU without its break rules: code points are the nearest thing
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            if (!visit(i, length))
                return;
            i += length;
        }
        return;
    }
    // Reads the string's own UTF-16 without copying; the alias lives only during this call.
    const icu::UnicodeString alias(false, reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    breaks->setText(alias);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        if (!visit(qsizetype(start), qsizetype(end - start)))
            return;
    }
}

bool isSentenceBreak(const QString& text, qsizetype start, qsizetype length)
{
    // A CR LF pair is one character (one grapheme cluster): a line break as a line feed alone is.
    if (length == 2)
        return text[start] == u'\r' && text[start + 1] == u'\n';
    if (length != 1)
        return false;
    const QChar c = text[start];
    return c == u'.' || c == u'!' || c == u'?' || c == u'\n';
}

void collectTexts(const JSONValue& value, QStringList& pieces)
{
    switch (value.type()) {
    case JSONValue::Type::Array:
        for (const JSONValue& element : value.toArray())
            collectTexts(element, pieces);
        break;
    case JSONValue::Type::Object: {
        // The object's own "text" comes before anything found among its members.
        const JSONValue* text = value.find(u"text");
        if (text && text->type() == JSONValue::Type::String) {
            QString string = text->toString();
            if (!SearchText::trimmedOfSpaces(string).isEmpty())
                pieces.append(std::move(string));
        }
        for (const JSONValue::Member& member : value.toObject())
            collectTexts(member.second, pieces);
        break;
    }
    default:
        break;
    }
}

} // namespace

namespace SearchText
{

QString trimmedOfSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

qsizetype characterCount(const QString& text)
{
    qsizetype count = 0;
    forEachCharacter(text, [&](qsizetype, qsizetype) {
        ++count;
        return true;
    });
    return count;
}

QString shortened(const QString& text, qsizetype limit)
{
    // Every character is at least one UTF-16 unit: a text of no more units than the limit is short enough.
    if (text.size() <= limit)
        return text;
    qsizetype count = 0;
    qsizetype cut = text.size();
    forEachCharacter(text, [&](qsizetype start, qsizetype) {
        if (count == limit) {
            cut = start;
            return false;
        }
        ++count;
        return true;
    });
    return cut == text.size() ? text : text.left(cut) + QStringLiteral("...");
}

QString extractText(const BlockNoteFile& file, const QString& name)
{
    QStringList pieces;
    if (!file.title.isEmpty() && file.title == name)
        pieces.append(file.title);
    for (const JSONValue& block : file.blocks)
        collectTexts(block, pieces);
    return pieces.join(u' ');
}

QStringList splitIntoSentences(const QString& text)
{
    if (text.isEmpty())
        return {};
    QStringList parts;
    qsizetype partStart = 0;
    qsizetype characters = 0;
    const auto endPart = [&](qsizetype end) {
        QString part = trimmedOfSpaces(text.mid(partStart, end - partStart));
        if (!part.isEmpty())
            parts.append(std::move(part));
    };
    forEachCharacter(text, [&](qsizetype start, qsizetype length) {
        ++characters;
        if (isSentenceBreak(text, start, length)) {
            endPart(start);
            partStart = start + length;
        }
        return true;
    });
    endPart(text.size());
    if (parts.size() >= 2)
        return parts;
    if (characters <= kChunkLength)
        return { text };

    QStringList chunks;
    qsizetype chunkStart = 0;
    qsizetype inChunk = 0;
    forEachCharacter(text, [&](qsizetype start, qsizetype) {
        if (inChunk == kChunkLength) {
            chunks.append(text.mid(chunkStart, start - chunkStart));
            chunkStart = start;
            inChunk = 0;
        }
        ++inChunk;
        return true;
    });
    chunks.append(text.mid(chunkStart));
    return chunks;
}

} // namespace SearchText

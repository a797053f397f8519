/*
 * Checks how a long transcript is cut to its last lines for a given font and width. A table of
 * cases covers the general rules, then a closing step shows that the cut is no shorter than it has
 * to be.
 */
#include <QFont>
#include <QStringList>

#include <gtest/gtest.h>

#include "voice/TranscriptTail.h"

namespace
{

using namespace Qt::StringLiterals;

QString words(int from, int to)
{
    QStringList list;
    for (int word = from; word <= to; ++word)
        list << u"word%1"_s.arg(word);
    return list.join(u' ');
}

struct TailCase
{
    const char* name;
    QString text;
    int maxLines;
    bool cut;
};

// Text that fits is shown whole; longer text keeps its end after an ellipsis and never passes the line limit.
TEST(TranscriptTail, KeepsTheNewestWordsWithinTheLines)
{
    QFont font;
    font.setPixelSize(13);
    const int width = 268;
    // Has no space to break at, so the cut must fall inside the word.
    const QString oneLong = QString(400, u'x');
    const std::vector<TailCase> cases = {
        { "Empty", QString(), 6, false },
        { "AFewWords", u"buy milk tomorrow"_s, 6, false },
        { "ManyWords", words(1, 200), 6, true },
        { "OneLine", words(1, 60), 1, true },
        { "OneWordWiderThanTheBubble", oneLong, 2, true },
        { "LineBreaks", u"a\nb\nc\nd\ne\nf\ng\nh"_s, 6, true },
    };
    for (const TailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = TranscriptTail::lastLines(c.text, font, width, c.maxLines);
        EXPECT_LE(TranscriptTail::lineCount(shown, font, width), std::max(1, c.maxLines));
        if (!c.cut) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_TRUE(shown.startsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(c.text.endsWith(shown.mid(1))) << shown.toStdString();
        // Needed because endsWith also holds for an empty string, so a lone ellipsis would pass
        // the check above.
        EXPECT_GT(shown.size(), 1) << "something of the text is left";
    }
    // As many words as fit: one more from the front would not.
    const QString text = words(1, 200);
    const QString shown = TranscriptTail::lastLines(text, font, width, 6);
    // Index of the first character kept. If "word1 word2 word3" were shown as "…word3", kept is 17
    // - 5 = 12; searching back from 10 skips the space at 11 and finds the one at 5, so oneMore
    // holds "word2 word3".
    const qsizetype kept = text.size() - (shown.size() - 1);
    const qsizetype previousSpace = text.lastIndexOf(u' ', kept - 2);
    const QString oneMore = QChar(0x2026) + text.mid(previousSpace + 1);
    EXPECT_GT(TranscriptTail::lineCount(oneMore, font, width), 6);
}

} // namespace

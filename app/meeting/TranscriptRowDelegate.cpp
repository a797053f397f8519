/*
 * Measures and paints transcript rows from the model's roles and a set of callbacks. A single
 * layout function places the parts of a row for both measuring and painting, so the height
 * reserved for a row fits what is drawn in it. Heights and wrapped texts are kept in hashes that
 * const methods fill, keyed by entry id and a width: the row's for heights, the text box's for
 * texts. A callback that is not set falls back to a neutral value.
 */
#include "meeting/TranscriptRowDelegate.h"

#include <QPainter>
#include <QPainterPath>

#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowStyle.h"
#include "transcript/TranscriptEntry.h"
#include "widgets/ViewStyle.h"

namespace
{

constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// The play and play-segment symbols in `buttons`, in the text colour at 60 %.
void paintButtonSymbols(QPainter* painter, const QRect& buttons, const QPalette& palette)
{
    // Draws with the painter's current pen, which paint() has set to none, and leaves its own
    // brush behind; what paint() draws afterwards is text, which uses the pen.
    QColor secondary = palette.color(QPalette::Text);
    secondary.setAlphaF(0.6F);
    painter->setBrush(secondary);
    const int size = 7;
    const int y = buttons.center().y() - size / 2;
    const int x = buttons.left() + 5;
    QPolygon play;
    play << QPoint(x, y) << QPoint(x + size, y + size / 2) << QPoint(x, y + size);
    painter->drawPolygon(play);
    // The second symbol is a triangle from 19 to 24 px and a 2 px bar at 25, which stays within
    // the 32 px of kButtonsWidth.
    const int x2 = buttons.left() + 19;
    QPolygon forward;
    forward << QPoint(x2, y) << QPoint(x2 + size - 2, y + size / 2) << QPoint(x2, y + size);
    painter->drawPolygon(forward);
    painter->drawRect(x2 + size - 1, y, 2, size);
}

} // namespace

TranscriptRowDelegate::TranscriptRowDelegate(Source source, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_source(std::move(source))
{ }

QFont TranscriptRowDelegate::captionFont(const QFont& base)
{
    return ViewStyle::smallerFont(base, 1);
}

QFont TranscriptRowDelegate::speakerFont(const QFont& base)
{
    QFont font = captionFont(base);
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont TranscriptRowDelegate::timeFont(const QFont& base)
{
    QFont font = captionFont(base);
    // The style hint guides Qt to a fixed-pitch font where no family called "monospace" is found.
    font.setStyleHint(QFont::Monospace);
    font.setFamily(QStringLiteral("monospace"));
    return font;
}

// Lays the parts out from left to right, each starting where the one before ends plus
// kItemSpacing. For an item at x = 0 the content starts at 20; with a recording the time is at 60
// and the speaker at 120, without one at 20 and 80.
TranscriptRowDelegate::Geometry TranscriptRowDelegate::geometry(
    const QRect& itemRect, const QFont& base, bool hasRecording, const QString& speaker)
{
    Geometry g;
    g.row = itemRect.adjusted(kHorizontalInset, kRowSpacing / 2, -kHorizontalInset, -kRowSpacing / 2);
    const QRect content = g.row.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    const int lineHeight = QFontMetrics(captionFont(base)).height();
    int x = content.left();
    if (hasRecording) {
        g.buttons = QRect(x, content.top() + 2, kButtonsWidth, lineHeight);
        x += kButtonsWidth + kItemSpacing;
    }
    g.time = QRect(x, content.top() + 1, kTimeWidth, lineHeight);
    x += kTimeWidth + kItemSpacing;
    const int speakerWidth = QFontMetrics(speakerFont(base)).horizontalAdvance(speaker);
    g.speaker = QRect(x, content.top() + 1, speakerWidth, lineHeight);
    x += speakerWidth + kItemSpacing;
    // QRect::right() is one less than the true edge, hence the + 1. The minimum of 40 keeps a
    // usable wrap width when a long speaker name or a narrow view leaves less, and the text box
    // may then reach past the row.
    g.text = QRect(x, content.top(), std::max(40, content.right() + 1 - x), content.height());
    return g;
}

QSize TranscriptRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = option.rect.width() > 0 ? option.rect.width() : option.widget ? option.widget->width() : 400;
    const QUuid id = index.data(TranscriptListModel::EntryIDRole).toUuid();
    const QString text = index.data(Qt::DisplayRole).toString();
    const QString speaker = index.data(TranscriptListModel::SpeakerRole).toString();
    const auto key = qMakePair(id, width);
    const auto cached = m_heights.constFind(key);
    // The speaker is compared as well as the text, because a longer name narrows the text box and
    // can add lines. The font and the presence of a recording are not compared, so clearCache()
    // has to follow a change of either.
    if (cached != m_heights.constEnd() && cached->text == text && cached->speaker == speaker)
        return { width, cached->height };

    const bool hasRecording = m_source.hasRecording && m_source.hasRecording();
    // The height of 1000 is a placeholder: only the width of the text box is used from this
    // layout.
    const Geometry g = geometry(QRect(0, 0, width, 1000), option.font, hasRecording, speaker);
    const QRect textBounds = QFontMetrics(textFont(option.font))
                                 .boundingRect(QRect(0, 0, g.text.width(), 100000), kTextFlags,
                                     text.isEmpty() ? QStringLiteral(" ") : text);
    const int lineHeight = QFontMetrics(captionFont(option.font)).height() + 2;
    // Adds back what geometry() takes off: a text 30 px high gives 30 + 8 + 2 = 40, and geometry()
    // cuts 1 px of spacing and 4 px of padding at top and bottom, which leaves 30.
    const int height = std::max(textBounds.height(), lineHeight) + 2 * kPadding + kRowSpacing;
    m_heights.insert(key, { text, speaker, height });
    return { width, height };
}

void TranscriptRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QUuid id = index.data(TranscriptListModel::EntryIDRole).toUuid();
    const QString speaker = index.data(TranscriptListModel::SpeakerRole).toString();
    const QString text = index.data(Qt::DisplayRole).toString();
    // Only the times are filled in, so tintOpacity() can rely on no other field of this entry.
    TranscriptEntry entry;
    entry.start = index.data(TranscriptListModel::StartRole).toDouble();
    entry.end = index.data(TranscriptListModel::EndRole).toDouble();
    const bool hasRecording = m_source.hasRecording && m_source.hasRecording();
    const bool playing = m_source.isPlaying && m_source.isPlaying();
    const double position = m_source.currentTime ? m_source.currentTime() : 0.0;
    const QPalette& palette = option.palette;
    const QColor colour = m_source.speakerColor ? m_source.speakerColor(speaker, palette.color(QPalette::Window))
                                                : palette.color(QPalette::Highlight);
    const Geometry g = geometry(option.rect, option.font, hasRecording, speaker);

    painter->save();
    // The background fills the whole item rectangle, insets included, and must come before the
    // speaker tint, which covers only g.row.
    if (m_source.rowBackground) {
        const QColor background = m_source.rowBackground(id);
        if (background.alpha() > 0)
            painter->fillRect(option.rect, background);
    }
    painter->setRenderHint(QPainter::Antialiasing);
    QColor tint = colour;
    tint.setAlphaF(float(TranscriptRowStyle::tintOpacity(entry, playing, position)));
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(QRectF(g.row), 4, 4);

    // The buttons themselves are live only on the row under the pointer; elsewhere their symbols are drawn.
    if (hasRecording && !(m_source.hasEditor && m_source.hasEditor(id)))
        paintButtonSymbols(painter, g.buttons, palette);

    QColor tertiary = palette.color(QPalette::Text);
    tertiary.setAlphaF(0.5F);
    painter->setFont(timeFont(option.font));
    painter->setPen(tertiary);
    painter->drawText(g.time, Qt::AlignRight | Qt::AlignTop, TranscriptRowStyle::formatTime(entry.start));

    painter->setFont(speakerFont(option.font));
    painter->setPen(colour);
    painter->drawText(g.speaker, Qt::AlignLeft | Qt::AlignTop, speaker);

    // Only the text is left to the editor; the time and the speaker above are painted in either
    // case.
    if (!(m_source.hasEditor && m_source.hasEditor(id))) {
        painter->setFont(textFont(option.font));
        painter->setPen(palette.color(QPalette::Text));
        paintText(painter, id, text, g.text);
    }
    painter->restore();
}

void TranscriptRowDelegate::paintText(QPainter* painter, const QUuid& id, const QString& text, const QRect& rect) const
{
    // One width at a time: a window being resized would otherwise leave a layout per width it passed.
    if (rect.width() != m_textWidth) {
        m_texts.clear();
        m_textWidth = rect.width();
    }
    // Creates an empty record for an entry not seen at this width. An empty text matches that
    // record at once and skips the layout; any other text differs from it and is laid out below.
    CachedText& cached = m_texts[qMakePair(id, rect.width())];
    if (cached.text != text || cached.laidOut.text().isEmpty() != text.isEmpty()) {
        cached.text = text;
        // Static text breaks lines only at line separators.
        QString lines = text;
        // The pair goes first; otherwise "\r\n" would become two separators and show a blank line.
        lines.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
        lines.replace(u'\n', QChar::LineSeparator);
        lines.replace(u'\r', QChar::LineSeparator);
        cached.laidOut = QStaticText(lines);
        // Without this, Qt guesses the format, and text that looks like markup could be rendered
        // as rich text.
        cached.laidOut.setTextFormat(Qt::PlainText);
        cached.laidOut.setTextWidth(rect.width());
        // Prepares the layout for the painter's present font, so the caller has to set the font
        // first, as paint() does.
        cached.laidOut.prepare(painter->transform(), painter->font());
    }
    painter->drawStaticText(rect.topLeft(), cached.laidOut);
}

QWidget* TranscriptRowDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    // With no factory set the view gets a null editor and opens none. The factory is given the row
    // number, which holds only until the model's list is replaced.
    return m_source.makeEditor ? m_source.makeEditor(parent, index.row()) : nullptr;
}

void TranscriptRowDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The editor gets the same full item rectangle that paint() passes to geometry(), so parts
    // placed by that function inside it line up with the painted ones.
    editor->setGeometry(option.rect);
}

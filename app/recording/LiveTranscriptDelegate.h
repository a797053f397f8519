#pragma once

#include <functional>

#include <QCache>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUuid>

// Paints one live transcript row as plain text (never markup): the start right-aligned in a 40 px box, the
// speaker in semibold in the speaker's colour, then the whole text wrapped to the rest of the row (primary when
// final, secondary at 0.7 while not; "..." in italics when empty), the three on the first line's baseline, on a
// rounded rectangle of the speaker's colour at 0.12. A row is as tall as its wrapped text.
//
// Thread rule: GUI thread only.
class LiveTranscriptDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kTimeWidth = 40;
    static constexpr int kItemSpacing = 6;
    static constexpr int kRowSpacing = 2;
    static constexpr double kBackgroundAlpha = 0.12;
    static constexpr double kNotFinalOpacity = 0.7;

    /// `speakerColor` gives a label's colour on the rows' backdrop (the view's base colour).
    explicit LiveTranscriptDelegate(
        std::function<QColor(const QString& speaker, const QColor& backdrop)> speakerColor, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// Whether the row's height now differs from the one last given for its segment (a rewrite that wraps onto
    /// another line): only then must the view lay its rows out again.
    bool heightChanges(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    // What a row's look depends on.
    struct Key
    {
        QString startText;
        QString speaker;
        QString text;
        int width = 0;
        QFont font;

        bool operator==(const Key&) const = default;
    };
    // A row's three texts laid out once: shaping (and wrapping) a text costs far more than drawing it, and a
    // republish repaints rows whose texts have not changed. Kept for the rows last painted, by segment id.
    struct LaidOut
    {
        Key key;
        QStaticText start;
        QStaticText speakerLabel;
        QStaticText body;
        int speakerWidth = 0;
        int height = 0;
    };
    // A row's height, kept for every segment: laying the list out again asks each row's height, and only the
    // rows whose look changed are shaped again.
    struct Height
    {
        Key key;
        int height = 0;
    };
    static constexpr int kLaidOutRows = 128;

    static Key keyOf(const QFont& font, const QModelIndex& index, int width);
    /// The width a row is laid out and painted at: the view's viewport, else the option's rectangle.
    static int rowWidth(const QStyleOptionViewItem& option);
    const LaidOut& laidOut(const Key& key, const QUuid& id) const;
    int rowHeight(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    std::function<QColor(const QString&, const QColor&)> m_speakerColor;
    mutable QCache<QUuid, LaidOut> m_laidOut { kLaidOutRows };
    mutable QHash<QUuid, Height> m_heights;
};

#pragma once

#include <functional>

#include <QCache>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QUuid>

// Paints one live transcript row as plain text (never markup): the start right-aligned in a 40 px box, the
// speaker in semibold in the speaker's colour, then the text (primary when final, secondary at 0.7 while not;
// "..." in italics when empty), on a rounded rectangle of the speaker's colour at 0.12.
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

    explicit LiveTranscriptDelegate(
        std::function<QColor(const QString& speaker)> speakerColor, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // A row's three texts laid out once: shaping (and eliding) a line costs far more than drawing it, and a
    // republish repaints rows whose texts have not changed. Kept for the rows last painted, by segment id.
    struct LaidOut
    {
        QString startText;
        QString speaker;
        QString text;
        int width = 0;
        QFont font;
        QStaticText start;
        QStaticText speakerLabel;
        QStaticText body;
        int speakerWidth = 0;
    };
    static constexpr int kLaidOutRows = 128;

    const LaidOut& laidOut(const QFont& font, const QModelIndex& index, int width) const;

    std::function<QColor(const QString&)> m_speakerColor;
    mutable QCache<QUuid, LaidOut> m_laidOut { kLaidOutRows };
};

#pragma once

#include <functional>

#include <QStyledItemDelegate>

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
    std::function<QColor(const QString&)> m_speakerColor;
};

/*
 * Turns a relevance score into a count of lit bars, a percentage text and a drawing; paint() takes
 * its count from level(), so the thresholds stand in one place.
 */
#include "search/SearchMatchIndicator.h"

#include <QColor>
#include <QCoreApplication>
#include <QPainter>

#include "search/SearchResultsView.h"

int SearchMatchIndicator::level(double score)
{
    if (score >= 0.9)
        return 4;
    if (score >= 0.7)
        return 3;
    if (score >= 0.5)
        return 2;
    return 1;
}

QString SearchMatchIndicator::tooltip(double score)
{
    return QCoreApplication::translate("SearchMatchIndicator", "Match: %1%").arg(score * 100, 0, 'f', 0);
}

void SearchMatchIndicator::paint(QPainter& painter, const QRectF& frame, double score, const QColor& dim)
{
    constexpr qreal barWidth = 3;
    constexpr qreal gap = 1.5;
    const int lit = level(score);
    // Four bars of 3 and three gaps of 1.5 make 16.5, which leaves 1.75 on each side of a 20 wide
    // frame.
    const qreal total = kBarCount * barWidth + (kBarCount - 1) * gap;
    qreal x = frame.left() + (frame.width() - total) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kBarCount; ++i) {
        // Heights 6, 8, 10 and 12: the tallest is kHeight.
        const qreal height = 6 + 2 * i;
        const QRectF bar(x, frame.center().y() - height / 2, barWidth, height);
        painter.setBrush(i < lit ? SearchResultsView::kBlue : dim);
        painter.drawRoundedRect(bar, 1, 1);
        x += barWidth + gap;
    }
    painter.restore();
}

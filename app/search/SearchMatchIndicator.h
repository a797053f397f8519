#pragma once

#include <QRectF>
#include <QString>

class QPainter;
class QColor;

// The four-bar relevance indicator of a search result: 4 bars lit from a score of 0.9, 3 from 0.7, 2 from 0.5,
// and 1 below (so every result lights at least one), with the score as a percentage in its tooltip.
//
// Thread rule: pure, except paint() (GUI thread).
class SearchMatchIndicator
{
public:
    static constexpr int kBarCount = 4;
    static constexpr qreal kWidth = 20;
    static constexpr qreal kHeight = 12;

    /// How many bars the score lights, 1 to 4.
    static int level(double score);
    /// "Match: 87%" for 0.87.
    static QString tooltip(double score);
    /// The bars, centred vertically in `frame` (kWidth wide); unlit ones in `dim`.
    static void paint(QPainter& painter, const QRectF& frame, double score, const QColor& dim);
};

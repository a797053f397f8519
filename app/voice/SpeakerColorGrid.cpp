/*
 * Draws the speaker palette as a grid of circles and lets the user choose one. cellRect() is the
 * single source of the geometry: painting, hit testing and tooltip areas go through it, so they
 * agree. A left click or a tooltip request is mapped to an entry by indexAt(), and a changed
 * choice repaints the grid and emits selectedIndexChanged().
 */
#include "voice/SpeakerColorGrid.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "voiceid/SpeakerColorPalette.h"

namespace
{

int rowCount()
{
    // Rounds up, so a partly filled last row counts: 14 colours give 20 / 7 = 2 rows, 15 would
    // give 21 / 7 = 3.
    return int((SpeakerColorPalette::kColorCount + SpeakerColorGrid::kColumns - 1) / SpeakerColorGrid::kColumns);
}

} // namespace

SpeakerColorGrid::SpeakerColorGrid(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize SpeakerColorGrid::sizeHint() const
{
    // Gaps lie only between cells, hence one fewer than the cells: 7 * 24 + 6 * 6 = 204 px wide.
    return { kColumns * kCell + (kColumns - 1) * kSpacing, rowCount() * kCell + (rowCount() - 1) * kSpacing };
}

QRect SpeakerColorGrid::cellRect(int index) const
{
    const int column = index % kColumns;
    const int row = index / kColumns;
    // Centres the circle in its cell: (24 - 22) / 2 = 1 px. Entry 8 is column 1, row 1, so its
    // circle starts at 31, 31.
    const int inset = (kCell - kCircle) / 2;
    return { column * (kCell + kSpacing) + inset, row * (kCell + kSpacing) + inset, kCircle, kCircle };
}

int SpeakerColorGrid::indexAt(const QPoint& point) const
{
    for (int i = 0; i < SpeakerColorPalette::kColorCount; ++i) {
        // Tests the square around the circle, so its corners count as hits, while the gaps between
        // the squares give -1.
        if (cellRect(i).contains(point))
            return i;
    }
    return -1;
}

QString SpeakerColorGrid::toolTip(int index)
{
    // An index outside the list gives an empty string.
    return SpeakerColorPalette::speakerColorNames().value(index);
}

void SpeakerColorGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<SpeakerColor>& colours = SpeakerColorPalette::speakerColorPalette();
    for (int i = 0; i < colours.size(); ++i) {
        const QRectF circle = cellRect(i);
        // Cleared in each round, because the chosen entry leaves the ring's pen set on the
        // painter.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(colours[i].red, colours[i].green, colours[i].blue));
        painter.drawEllipse(circle);
        if (i != m_selected)
            continue;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(palette().color(QPalette::WindowText), kRingWidth));
        // A pen stroke is centred on its outline, so moving the outline in by half the ring's
        // width, 1 px, keeps the whole ring inside the circle.
        const double half = kRingWidth / 2;
        painter.drawEllipse(circle.adjusted(half, half, -half, -half));
    }
}

void SpeakerColorGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const int index = indexAt(event->position().toPoint());
    // The place of the release decides, not that of the press. Other buttons and misses go to the
    // base class.
    if (event->button() != Qt::LeftButton || index < 0)
        return QWidget::mouseReleaseEvent(event);
    // Clicking the entry already chosen emits nothing.
    if (index != m_selected) {
        m_selected = index;
        update();
        emit selectedIndexChanged(index);
    }
}

bool SpeakerColorGrid::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int index = indexAt(help->pos());
        if (index >= 0)
            QToolTip::showText(help->globalPos(), toolTip(index), this, cellRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

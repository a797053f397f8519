/*
 * Lays out an icon and a label in a row, paints a translucent band behind them and turns a
 * left-button release over the band into clicked().
 */
#include "search/BackToSearchBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "search/SearchResultsView.h"
#include "widgets/SymbolIcon.h"

BackToSearchBanner::BackToSearchBanner(const QString& query, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backToSearchBanner"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    row->addWidget(new SymbolIcon(QStringLiteral("chevron.left"), SearchResultsView::kBlue, 11, this));
    m_label = new QLabel(tr("Back to search results for \"%1\"").arg(query), this);
    // Shows the query as typed: with the label's automatic format detection, markup in it could be
    // rendered instead.
    m_label->setTextFormat(Qt::PlainText);
    QFont font = m_label->font();
    font.setPixelSize(11);
    m_label->setFont(font);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, SearchResultsView::kBlue);
    m_label->setPalette(palette);
    row->addWidget(m_label);
    row->addStretch(1);
}

QString BackToSearchBanner::text() const
{
    return m_label->text();
}

void BackToSearchBanner::paintEvent(QPaintEvent*)
{
    // A light translucent band standing for the platform's thin material.
    QPainter painter(this);
    QColor band = palette().color(QPalette::Base);
    band.setAlphaF(0.6);
    painter.fillRect(rect(), band);
}

void BackToSearchBanner::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt keeps sending mouse events to the widget that was pressed, so a release after dragging
    // off the band arrives here with a position outside it and does not count.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

/*
 * Shows, hides and places a toolbar that floats over the host outside any layout. The detector's
 * signal sets the visibility; show() and hide() force the detector first and then set the same
 * flag themselves.
 */
#include "shell/ChatToolbarDock.h"

#include "widgets/BottomEdgeDetector.h"

ChatToolbarDock::ChatToolbarDock(QWidget* toolbar, BottomEdgeDetector& detector, Placement placement)
    : QObject(&placement.host)
    , m_toolbar(toolbar)
    , m_detector(detector)
    , m_placement(std::move(placement))
{
    if (m_toolbar)
        m_toolbar->hide();
    connect(&m_detector, &BottomEdgeDetector::isNearBottomChanged, this, [this](bool near) { setVisible(near); });
}

void ChatToolbarDock::setVisible(bool visible)
{
    if (m_toolbar) {
        m_toolbar->setVisible(visible);
        if (visible) {
            place();
            m_toolbar->raise();
            if (m_placement.raiseCovers)
                m_placement.raiseCovers();
        }
    }
    // The widget part above runs even when the flag is unchanged, so a repeated show places and
    // raises the toolbar again; only the signal is held back.
    if (m_visible == visible)
        return;
    m_visible = visible;
    emit visibleChanged(visible);
}

void ChatToolbarDock::show()
{
    m_detector.forceShow();
    setVisible(true);
}

void ChatToolbarDock::hide()
{
    m_detector.forceHide();
    setVisible(false);
}

void ChatToolbarDock::toggle()
{
    if (m_visible)
        hide();
    else
        show();
}

void ChatToolbarDock::place()
{
    if (!m_toolbar)
        return;
    const QWidget& host = m_placement.host;
    const int left = m_placement.column.mapTo(&host, QPoint(0, 0)).x();
    const int columnWidth = qMax(0, host.width() - left);
    const QSize hint = m_toolbar->sizeHint().boundedTo(QSize(columnWidth, host.height()));
    // In a 1000 by 700 host with the column at x 200, a 30 high footer and a 400 by 50 hint, the
    // toolbar lands at x 400, y 608.
    const int bottom = host.height() - m_placement.footer.height();
    m_toolbar->setGeometry(
        left + (columnWidth - hint.width()) / 2, bottom - hint.height() - kFooterGap, hint.width(), hint.height());
}

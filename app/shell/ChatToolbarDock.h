#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

class BottomEdgeDetector;

// Where the floating chat toolbar stands over the window's content: shown while isVisible() (the pointer near the
// bottom edge, or a chat command through the detector), centred over the detail column just above the footer,
// never over the sidebar beside it. Without a toolbar it keeps the flag alone.
//
// Thread rule: GUI thread only. The detector, the column and the footer outlive the dock.
class ChatToolbarDock : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFooterGap = 12;

    struct Placement
    {
        QWidget& host; // the toolbar's parent, whose area it stands in
        const QWidget& column; // the detail column
        const QWidget& footer;
        /// Raises again what covers the toolbar (the launch cover, the onboarding) once it is raised.
        std::function<void()> raiseCovers;
    };

    /// `toolbar` (null: none) is a child of the placement's host; it starts hidden.
    ChatToolbarDock(QWidget* toolbar, BottomEdgeDetector& detector, Placement placement);

    QWidget* toolbar() const { return m_toolbar; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);
    /// Shown or hidden through the detector first, so that its change (copied into the flag) agrees.
    void show();
    void hide();
    void toggle();
    /// Places the toolbar again (the host or the column moved or changed size).
    void place();

signals:
    void visibleChanged(bool visible);

private:
    QPointer<QWidget> m_toolbar;
    BottomEdgeDetector& m_detector;
    Placement m_placement;
    bool m_visible = false;
};

#include "settings/WheelGuard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QWidget>

WheelGuard& WheelGuard::instance()
{
    // One filter for every guarded control, living as long as the application object.
    static WheelGuard* guard = new WheelGuard(qApp);
    return *guard;
}

bool WheelGuard::isValueControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QComboBox*>(widget);
}

void WheelGuard::guard(QWidget* root)
{
    if (!root)
        return;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : std::as_const(widgets)) {
        // A scroll bar scrolls its own area: the wheel over it is meant for it.
        if (!isValueControl(widget) || widget->inherits("QScrollBar"))
            continue;
        // Spin boxes and combo boxes take the focus from the wheel by default (Qt::WheelFocus), which would let the
        // first turn through.
        widget->setFocusPolicy(Qt::StrongFocus);
        widget->removeEventFilter(&instance());
        widget->installEventFilter(&instance());
    }
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Wheel)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->hasFocus())
        return false;
    // Ignored and handled: the control never sees it, and the application offers it to the parents, up to the
    // page's scroll area.
    event->ignore();
    return true;
}

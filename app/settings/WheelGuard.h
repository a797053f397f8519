#pragma once

#include <QObject>

class QWidget;

// Keeps a scroll over the settings from changing a setting: a wheel turned over a value control (slider, spin box,
// combo box) changes its value only while that control has the keyboard focus (a click or Tab gives it); without
// the focus the turn goes on to the page, which scrolls. The controls take the focus by click and Tab only
// (Qt::StrongFocus), so the wheel never gives it to them either.
//
// Thread rule: GUI thread only.
class WheelGuard : public QObject
{
    Q_OBJECT
public:
    /// Guards every value control under `root` (itself included). The settings window guards each page it shows; a
    /// control a page makes after that is guarded by a call on it.
    static void guard(QWidget* root);
    /// Whether `widget` is a control that guard() guards.
    static bool isValueControl(const QWidget* widget);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using QObject::QObject;
    static WheelGuard& instance();
};

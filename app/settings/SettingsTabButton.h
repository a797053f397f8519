#pragma once

#include <QAbstractButton>

#include "settings/SettingsTab.h"

// One button of the settings window's tab column, painted: the tab's symbol in a 16 px frame and its title, padded
// 6 px above and below and 10 px at the sides, on a rounded rectangle (radius 6) filled with the accent colour at
// 12 % while the tab is the selected one. Symbol and title are in the text colour when selected, dimmed otherwise.
//
// Thread rule: GUI thread only.
class SettingsTabButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int kSymbolFrame = 16;
    static constexpr int kSpacing = 8;
    static constexpr int kVerticalPadding = 6;
    static constexpr int kHorizontalPadding = 10;
    static constexpr int kCornerRadius = 6;
    static constexpr qreal kSelectedTintOpacity = 0.12;

    explicit SettingsTabButton(SettingsTab tab, QWidget* parent = nullptr);

    SettingsTab tab() const { return m_tab; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    /// The fill behind the button: the accent at 12 % when selected, clear otherwise.
    QColor backgroundColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsTab m_tab;
    bool m_selected = false;
};

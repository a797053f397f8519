#pragma once

#include <array>
#include <functional>

#include <QPointer>
#include <QWidget>

#include "settings/SettingsTab.h"

class QScrollArea;
class SettingsTabButton;

// The settings window: a fixed 640 x 580 content of the tab column (130 px wide, padded 16 px above and below and
// 8 px at the sides, buttons 2 px apart at the top), a divider and the selected tab's page. The window holds
// nothing but the selected tab: each page is built by its factory when its tab becomes the selected one and
// destroyed when another is selected, so everything a page waits for (a delayed reset, a network answer) has the
// page as its context and is dropped with it. Closing the window hides it; it keeps its tab.
//
// Thread rule: GUI thread only.
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    /// The page of each tab; a missing one shows an empty page.
    struct Pages
    {
        PageFactory general;
        PageFactory ai;
        PageFactory voice;
    };

    static constexpr QSize kContentSize { 640, 580 };
    static constexpr int kTabColumnWidth = 130;
    static constexpr int kTabColumnVerticalPadding = 16;
    static constexpr int kTabColumnHorizontalPadding = 8;
    static constexpr int kTabSpacing = 2;

    explicit SettingsWindow(Pages pages, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    /// Shows the window, raised and activated, on the page it holds.
    void bringForward();

    SettingsTab selectedTab() const { return m_selected; }
    /// What a click on a tab button does: another tab rebuilds the page; the selected one changes nothing.
    void selectTab(SettingsTab tab);

    /// The page shown now.
    QWidget* currentPage() const { return m_page; }
    SettingsTabButton* tabButton(SettingsTab tab) const { return m_buttons[static_cast<size_t>(tab)]; }

signals:
    void selectedTabChanged(SettingsTab tab);

private:
    void buildPage();

    Pages m_pages;
    SettingsTab m_selected = SettingsTab::general;
    std::array<SettingsTabButton*, 3> m_buttons {};
    QScrollArea* m_pageArea = nullptr;
    QPointer<QWidget> m_page;
};

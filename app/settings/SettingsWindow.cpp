#include "settings/SettingsWindow.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "settings/SettingsTabButton.h"
#include "settings/WheelGuard.h"

SettingsWindow::SettingsWindow(Pages pages, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_pages(std::move(pages))
{
    // Qt adds " — Orvane", the program's name, to every window title.
    setWindowTitle(tr("Settings"));
    setFixedSize(kContentSize);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* column = new QWidget(this);
    column->setFixedWidth(kTabColumnWidth + 2 * kTabColumnHorizontalPadding);
    auto* buttons = new QVBoxLayout(column);
    buttons->setContentsMargins(
        kTabColumnHorizontalPadding, kTabColumnVerticalPadding, kTabColumnHorizontalPadding, kTabColumnVerticalPadding);
    buttons->setSpacing(kTabSpacing);
    for (const SettingsTab tab : kAllSettingsTabs) {
        auto* button = new SettingsTabButton(tab, column);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        buttons->addWidget(button);
        m_buttons[static_cast<size_t>(tab)] = button;
    }
    buttons->addStretch(1);
    row->addWidget(column);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    row->addWidget(divider);

    // A page taller than the window (many speaker profiles) scrolls inside it; the window keeps its size.
    m_pageArea = new QScrollArea(this);
    m_pageArea->setFrameShape(QFrame::NoFrame);
    m_pageArea->setWidgetResizable(true);
    m_pageArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    row->addWidget(m_pageArea, 1);

    buildPage();
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::bringForward()
{
    show();
    raise();
    activateWindow();
}

void SettingsWindow::selectTab(SettingsTab tab)
{
    if (tab == m_selected)
        return;
    m_selected = tab;
    buildPage();
    emit selectedTabChanged(tab);
}

void SettingsWindow::buildPage()
{
    for (SettingsTabButton* button : m_buttons)
        button->setSelected(button->tab() == m_selected);

    // The old page goes at once, and with it every timer and reply that has it as context.
    delete m_pageArea->takeWidget();
    const PageFactory* factory = nullptr;
    switch (m_selected) {
    case SettingsTab::general:
        factory = &m_pages.general;
        break;
    case SettingsTab::ai:
        factory = &m_pages.ai;
        break;
    case SettingsTab::voice:
        factory = &m_pages.voice;
        break;
    }
    QWidget* page = (factory && *factory) ? (*factory)(m_pageArea) : nullptr;
    if (!page)
        page = new QWidget(m_pageArea);
    // A scroll down the page never moves a slider or a picker it passes over.
    WheelGuard::guard(page);
    m_page = page;
    m_pageArea->setWidget(page);
}

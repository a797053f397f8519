#include "shell/MainWindow.h"

#include <QCloseEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include "live/ModelPreloader.h"
#include "refinement/RefinementProgress.h"
#include "shell/HomeView.h"
#include "shell/StatusFooterView.h"

namespace
{
constexpr int kHomeCardCount = 5;
}

MainWindow::MainWindow(ModelPreloader* preloader, RefinementProgress& refinement, QWidget* parent)
    : QMainWindow(parent)
    , m_preloader(preloader)
    , m_refinement(refinement)
{
    setWindowTitle(QStringLiteral("Orvane"));
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_home = new HomeView(kHomeCardCount, content);
    column->addWidget(m_home, 1);
    m_footer = new StatusFooterView(
        [this] {
            if (m_preloader)
                m_preloader->preload();
        },
        content);
    column->addWidget(m_footer);
    setCentralWidget(content);
    resize(1000, 680);

    if (m_preloader)
        connect(m_preloader, &ModelPreloader::stateChanged, this, &MainWindow::refreshFooter);
    connect(&m_refinement, &RefinementProgress::stateChanged, this, &MainWindow::refreshFooter);
    refreshFooter();
}

MainWindow::~MainWindow() = default;

void MainWindow::setRecorderValues(const std::optional<QString>& preparationStatus, bool isStarting)
{
    m_preparationStatus = preparationStatus;
    m_isStarting = isStarting;
    refreshFooter();
}

void MainWindow::refreshFooter()
{
    m_footer->update(m_preloader ? m_preloader->state() : ModelPreloader::State::idle(), m_refinement,
        m_preparationStatus, m_isStarting);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        emit contentShown();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window is made once: closing only hides it, and the process goes on in the tray.
    event->ignore();
    hide();
}

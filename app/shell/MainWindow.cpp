#include "shell/MainWindow.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "shell/ContentView.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane"));
    setCentralWidget(new QWidget(this));
    resize(1000, 680);
}

MainWindow::~MainWindow() = default;

void MainWindow::setContentView(ContentView* content)
{
    m_content = content;
    setCentralWidget(content);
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

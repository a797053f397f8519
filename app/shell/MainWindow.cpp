#include "shell/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QShowEvent>

#include "shell/ContentView.h"

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orvane"));
    setCentralWidget(new QWidget(this));
    resize(1000, 680);
    prepareForWebViews();
}

void MainWindow::prepareForWebViews()
{
    // The note editor and the summary are web views, which draw through OpenGL. The first of them in a window
    // whose native window was made for plain raster drawing makes Qt destroy that native window and make another:
    // it would lose its place on the screen, and whatever followed the old one (the pointer tracker) would be
    // left behind. A hidden OpenGL child from the start gets the window made for OpenGL at once. Only on the
    // platforms where the web views draw that way: the offscreen one of the tests has no OpenGL widgets.
    const QString platform = QGuiApplication::platformName();
    if (platform != u"xcb" && !platform.startsWith(u"wayland"))
        return;
    auto* surface = new QOpenGLWidget(this);
    surface->setObjectName(QStringLiteral("openGLSurface"));
    surface->hide();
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

#pragma once

#include <QMainWindow>

class ContentView;

// The main window: the menu bar over its content (ContentView, installed by the composition root; empty until
// then). Made once; closing it hides it, and reopening Orvane shows the same window again. Each time it is shown by
// the program (not by the window system restoring it) it emits contentShown(), which runs the launch sequence.
//
// Thread rule: GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    /// Installs the content; the window owns it from then on.
    void setContentView(ContentView* content);
    ContentView* contentView() const { return m_content; }

signals:
    void contentShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ContentView* m_content = nullptr;
};

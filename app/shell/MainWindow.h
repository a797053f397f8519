#pragma once

#include <functional>
#include <optional>

#include <QMainWindow>

class HomeView;
class ModelPreloader;
class RefinementProgress;
class StatusFooterView;

// The main window: the menu bar, the detail column (the home view until the other screens arrive) and the status
// footer. Made once; closing it hides it, and reopening Orvane shows the same window again. Each time it is shown
// by the program (not by the window system restoring it) it emits contentShown(), which runs the launch sequence.
//
// Thread rule: GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    /// `preloader` may be null (no model preparation to show; tests); both outlive the window.
    MainWindow(ModelPreloader* preloader, RefinementProgress& refinement, QWidget* parent = nullptr);
    ~MainWindow() override;

    HomeView* homeView() const { return m_home; }
    StatusFooterView* statusFooter() const { return m_footer; }

    /// The recording controller's two values the footer shows: its preparation text and whether it is starting.
    void setRecorderValues(const std::optional<QString>& preparationStatus, bool isStarting);

signals:
    void contentShown();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshFooter();

    ModelPreloader* m_preloader;
    RefinementProgress& m_refinement;
    std::optional<QString> m_preparationStatus;
    bool m_isStarting = false;
    HomeView* m_home;
    StatusFooterView* m_footer;
};

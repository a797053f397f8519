#pragma once

#include <QColor>
#include <QWidget>

class AppUpdater;
class BusyIndicator;
class QFont;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QToolButton;
class SymbolIcon;
struct UpdateState;

// The green strip above the main window's split view that offers a newer version and follows its download and
// install: one row per updater state (the status at the leading edge, the controls at the trailing edge), shown
// exactly while AppUpdater::shouldShowBanner(). A pure view: its buttons call the updater, it writes nothing else.
// Each change of state, each progress step included, eases over 0.2 s.
//
// Thread rule: GUI thread only. The updater outlives the banner.
class UpdateBanner : public QWidget
{
    Q_OBJECT

public:
    static inline const QColor kBackground { 166, 227, 161 };
    static inline const QColor kForeground { 30, 56, 28 };
    static constexpr int kProgressWidth = 80;
    static constexpr int kAnimationMs = 200;

    explicit UpdateBanner(AppUpdater& updater, QWidget* parent = nullptr);

    /// "Downloading update... N%" with N the fraction's whole percent, the fraction dropped (0.999 shows 99).
    static QString downloadingText(double progress);

    // For the tests.
    QLabel* statusLabel() const { return m_status; }
    QProgressBar* progressBar() const { return m_progress; }
    /// The buttons shown now, by their text ("Update Now", "Dismiss", "Cancel", "Install and Relaunch", "Show in
    /// Folder").
    QStringList visibleButtons() const;
    /// The trailing "Restarting..." label.
    QLabel* restartingLabel() const { return m_restarting; }

private:
    /// The leading edge: the symbol, the progress bar and the status text.
    void addStatus(QHBoxLayout* row, const QFont& medium);
    /// The trailing edge: every state's buttons, and the install's spinner and text.
    void addControls(QHBoxLayout* row, const QFont& caption, const QFont& medium);
    void connectControls();
    /// The banner's coming and going eases its height.
    void setUpEasing();
    void showState(const UpdateState& state);
    QPushButton* makeButton(const QString& text, bool filled);

    AppUpdater& m_updater;
    SymbolIcon* m_symbol;
    QProgressBar* m_progress;
    QPropertyAnimation* m_progressAnimation;
    QLabel* m_status;
    QPushButton* m_updateNow;
    QToolButton* m_dismiss;
    QPushButton* m_cancel;
    QPushButton* m_install;
    QPushButton* m_showFolder;
    BusyIndicator* m_spinner;
    QLabel* m_restarting;
    QPropertyAnimation* m_heightAnimation;
};

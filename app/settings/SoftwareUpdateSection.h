#pragma once

#include <functional>

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class AppUpdater;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;
struct UpdateState;

// The "Software Update" section of the settings' General page: the running version (an orange "(dev build)" for
// 0.0.0), a status line for the updater's state and the buttons that fit it, at the trailing edge. A pure view of
// the updater, redrawn on every change of its state whichever window or timer caused it. The settings window
// embeds it as the first section of its General page.
//
// Thread rule: GUI thread only. The updater outlives the section.
class SoftwareUpdateSection : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMaxNoteLines = 4;
    static inline const QColor kOrange { 255, 149, 0 };
    static inline const QColor kBlue { 0, 122, 255 };
    static inline const QColor kGreen { 52, 199, 89 };
    static inline const QColor kRed { 255, 59, 48 };

    explicit SoftwareUpdateSection(AppUpdater& updater, QWidget* parent = nullptr);

    /// Whether release notes are shown: not empty and not starting with "**Full Changelog**" (exactly, from the
    /// first character).
    static bool showsNotes(const QString& notes);

    // For the tests.
    QLabel* versionLabel() const { return m_version; }
    QLabel* devBuildLabel() const { return m_devBuild; }
    /// The texts of the status line, in order.
    QStringList statusTexts() const;
    /// The buttons of the button row, in order.
    QStringList buttonTexts() const;
    QPushButton* button(const QString& text) const;
    QLabel* notesLabel() const { return m_notes; }

private:
    void showState(const UpdateState& state);
    /// The status line of available: the offered version and its notes.
    void showOffer(QWidget* status, const UpdateState& state);
    /// The status line of downloading: the bar, its percent and what it is.
    void showProgress(QWidget* status, double progress);
    /// The one-row status line of the other states (none for idle).
    void showStatusRow(QWidget* status, const UpdateState& state);
    static QString readyText(const UpdateState& state);
    void addButtonsFor(const UpdateState& state);
    QLabel* caption(const QString& text, const QColor& color, QWidget* parent);
    QPushButton* addButton(const QString& text, bool prominent, std::function<void()> action);

    AppUpdater& m_updater;
    QLabel* m_version;
    QLabel* m_devBuild = nullptr;
    QVBoxLayout* m_statusHolder;
    QPointer<QWidget> m_status;
    QPointer<QLabel> m_notes;
    QHBoxLayout* m_buttonRow;
    QList<QPushButton*> m_buttons;
};

#pragma once

#include <QSize>
#include <QString>
#include <QWidget>

class LogEntryDelegate;
class LogEntryModel;
class LogListView;
class LogStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The "Debug Logs" window: the in-app log, live. A toolbar binds the store's text, level and category filters (they
// belong to the store and outlive the window) and holds auto-scroll, Copy, Save and Clear; the list shows one row
// per visible entry; the footer counts the visible and all entries and offers "Clear Filters" while a filter is on.
// With auto-scroll on, each change of the visible count (not the first show) scrolls to the last row.
//
// Saving asks for a place with a dialog that does not block the event loop, then writes the visible entries,
// taken at that moment, atomically: a failed write is shown and logged, and leaves a file already there as it was.
//
// Thread rule: GUI thread only.
class DebugLogWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize { 700, 400 };
    static constexpr QSize kFirstSize { 900, 600 };

    /// `store` outlives the window.
    explicit DebugLogWindow(LogStore& store, QWidget* parent = nullptr);
    ~DebugLogWindow() override;

    /// Shows the window, raised and activated.
    void bringForward();

    bool autoScroll() const;
    void setAutoScroll(bool on);

    /// Clears the filters: level, then category, then text.
    void clearFilters();
    /// Puts the visible entries' text on the clipboard (an empty text when none is visible).
    void copyVisible();
    /// Opens the save dialog; saveTo() runs once the user picked a place.
    void save();
    /// Writes the visible entries to `path`; shows and logs a failure.
    void saveTo(const QString& path);
    /// "orvane-debug-" and the UTC time in ISO 8601 ("2026-03-14T09:26:53Z"), then ".log".
    static QString suggestedFileName();

    // The controls, for tests.
    QLineEdit* filterField() const { return m_filter; }
    QComboBox* levelPicker() const { return m_level; }
    QComboBox* categoryPicker() const { return m_category; }
    QToolButton* autoScrollButton() const { return m_autoScroll; }
    QToolButton* copyButton() const { return m_copy; }
    QToolButton* saveButton() const { return m_save; }
    QToolButton* clearButton() const { return m_clear; }
    LogListView* list() const { return m_list; }
    LogEntryModel* model() const { return m_model; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* clearFiltersButton() const { return m_clearFilters; }

private:
    QWidget* buildToolbar();
    QWidget* buildFooter();
    void bindStore();
    void onCountSettled(int visible);
    void updateFooter();

    LogStore& m_store;
    LogEntryModel* m_model;
    LogListView* m_list = nullptr;
    LogEntryDelegate* m_delegate = nullptr;
    QLineEdit* m_filter = nullptr;
    QComboBox* m_level = nullptr;
    QComboBox* m_category = nullptr;
    QToolButton* m_autoScroll = nullptr;
    QToolButton* m_copy = nullptr;
    QToolButton* m_save = nullptr;
    QToolButton* m_clear = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_clearFilters = nullptr;
    int m_lastCount = 0;
};

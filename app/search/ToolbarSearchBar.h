#pragma once

#include <chrono>

#include <QWidget>

class AutoFocusTextField;
class QToolButton;
class QVariantAnimation;

// The global search field of the main window's toolbar. Collapsed, a 20 px magnifying-glass button; expanded
// (its width animated), a 220 px row of the icon, the field, a clear button while there is text, and a close
// button. It owns no search state: the window's flag and text come in through setActive() and setQuery(), and go
// out through activeChanged() and queryChanged(); every change made by the user goes out at once.
//
// Each edit by the user (typing, pasting, deleting) sends the text and then committed(); Return commits and
// inserts nothing; clear empties the text and commits once, staying expanded; close collapses and then empties
// the text without a commit. Escape does nothing. A text set from outside reaches the field only when it differs
// from what the field shows, so the caret and the selection survive the commits made while typing.
//
// Thread rule: GUI thread only.
class ToolbarSearchBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kCollapsedWidth = 20;
    static constexpr int kExpandedWidth = 220;
    static constexpr std::chrono::milliseconds kExpandDuration { 250 };

    explicit ToolbarSearchBar(QWidget* parent = nullptr);
    ~ToolbarSearchBar() override;

    bool isActive() const { return m_active; }
    const QString& query() const { return m_query; }

    /// From the window: expands or collapses (animated); nothing when already so.
    void setActive(bool active);
    /// From the window: the text to show.
    void setQuery(const QString& query);

    // The parts, for tests.
    QToolButton* openButton() const { return m_openButton; }
    AutoFocusTextField* field() const { return m_field; }
    QToolButton* clearButton() const { return m_clearButton; }
    QToolButton* closeButton() const { return m_closeButton; }

signals:
    /// The user expanded or collapsed the bar.
    void activeChanged(bool active);
    /// The user changed the text.
    void queryChanged(const QString& query);
    /// Hand the current text to the window's search.
    void committed();

private:
    void applyActive();
    void writeQuery(const QString& query);
    void refreshClearButton();

    bool m_active = false;
    QString m_query;
    QToolButton* m_openButton = nullptr;
    QWidget* m_expanded = nullptr;
    AutoFocusTextField* m_field = nullptr;
    QToolButton* m_clearButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QVariantAnimation* m_widthAnimation = nullptr;
};

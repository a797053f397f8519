#pragma once

#include <chrono>
#include <functional>

#include <QPointer>
#include <QWidget>

class InDocumentSearch;
class QLabel;
class QLineEdit;
class QParallelAnimationGroup;
class QToolButton;

// The compact find bar over a document: the icon, the field ("Find in document..."), the counter ("No matches" or
// "2 of 3") while the query is not empty, the previous and next buttons (disabled without matches) and the close
// button. It edits the shared model and tells its host after each change through the callbacks: the new query;
// after the model moved to the next or previous match; after it was dismissed (the close button, or Escape
// pressed anywhere in the application while the bar is shown, which no other control then receives).
//
// Placed with overlay(), it floats over its parent widget in the top trailing corner and shows itself while the
// model is active, sliding in from the top with a fade.
//
// Thread rule: GUI thread only. The model outlives the bar.
class InDocumentSearchBar : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(const QString& query)> onQueryChanged;
        std::function<void()> onNext;
        std::function<void()> onPrevious;
        std::function<void()> onDismiss;
    };

    static constexpr int kMaxWidth = 340;
    static constexpr int kTrailingInset = 16;
    static constexpr int kTopInset = 8;
    static constexpr std::chrono::milliseconds kSlide { 200 };

    InDocumentSearchBar(InDocumentSearch& search, Callbacks callbacks, QWidget* parent = nullptr);
    ~InDocumentSearchBar() override;

    /// Floats the bar over its parent (top trailing corner) and shows it while the model is active.
    void overlay();

    // The parts, for tests.
    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* closeButton() const { return m_close; }
    /// Where the bar sits over its parent when fully shown.
    QRect restingGeometry() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void next();
    void previous();
    void dismiss();
    void followActive();
    void followHostSize();

    InDocumentSearch& m_search;
    Callbacks m_callbacks;
    QLineEdit* m_field = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
    QToolButton* m_close = nullptr;
    bool m_overlay = false;
    bool m_escapeFilter = false;
    QParallelAnimationGroup* m_animation = nullptr;
};

#pragma once

#include <functional>

#include <QLineEdit>

// A single-line field that, once shown, takes the focus and selects its whole text, so typing replaces it. Each
// edit ends in one outcome: Return or the focus leaving commits when the text, trimmed of spaces and tabs, is not
// empty, and cancels otherwise; Escape cancels, leaving the text as it is. After an outcome nothing more is reported
// until the user edits again (the focus coming back, or typing).
//
// Thread rule: GUI thread only.
class SelectAllTextField : public QLineEdit
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void()> onCommit;
        std::function<void()> onCancel;
    };

    explicit SelectAllTextField(Callbacks callbacks, QWidget* parent = nullptr);

    /// The bound text changed from outside: shown unless the user is editing.
    void setBoundText(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void finish(bool cancelled);

    Callbacks m_callbacks;
    bool m_editing = false;
};

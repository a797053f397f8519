#pragma once

#include <functional>

#include <QPlainTextEdit>

// The panel's multi-line input: from kMinHeight to kMaxHeight, growing with its text. Return without modifiers (and
// not an auto-repeat) calls `submit` instead of breaking the line; Shift+Return and Alt+Return break the line, and
// Ctrl+Return falls through to the Send button's shortcut. A Return that commits an input method's composition
// never submits.
//
// Thread rule: GUI thread only.
class ChatInputField : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int kMinHeight = 24;
    static constexpr int kMaxHeight = 120;

    explicit ChatInputField(std::function<void()> submit, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    int contentHeight() const;

    std::function<void()> m_submit;
    /// An input method's composition is under way, or it committed during this turn of the event loop.
    bool m_composing = false;
    bool m_justCommitted = false;
};

#pragma once

#include <QWidget>

class ChatInputField;
class ChatSessionManager;
class QToolButton;

// The panel's input row: the field and one button, Send ("arrow.up.circle.fill", Ctrl+Return, disabled on blank
// text) or, while the active session generates, Stop ("stop.circle.fill", "Stop generating"). Sending takes the
// text, empties the field, and hands the trimmed text (when any is left) to the manager, which sends it, keeps it
// waiting, or starts a session first. A text the manager could not send comes back into the field when the field
// is empty (else the panel shows it as not sent), so that Return sends it again.
//
// Thread rule: GUI thread only. The manager outlives the row.
class ChatInputRow : public QWidget
{
    Q_OBJECT

public:
    explicit ChatInputRow(ChatSessionManager& manager, QWidget* parent = nullptr);

    ChatInputField* field() const { return m_field; }
    QToolButton* sendButton() const { return m_send; }
    QToolButton* stopButton() const { return m_stop; }
    /// Takes the field's text, empties the field and sends the trimmed text.
    void takeAndSend();

private:
    void refresh();
    /// Puts the manager's unsent text into the field, unless the field holds text of the user's.
    void takeBackUnsent();

    ChatSessionManager& m_manager;
    ChatInputField* m_field;
    QToolButton* m_send;
    QToolButton* m_stop;
};

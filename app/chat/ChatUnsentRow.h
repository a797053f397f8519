#pragma once

#include <QWidget>

#include "chat/ChatStyle.h"

class ChatSessionManager;
class QLabel;
class QToolButton;

// The question the manager could not send (its unsent message) while no input has taken it back: the text in the
// user's accent bubble, at most `maxLines` lines, marked "Not sent" in red beside "Retry", which sends it again.
// The row is hidden while the manager holds no unsent text. Its text is plain text.
//
// Thread rule: GUI thread only. The manager outlives the row.
class ChatUnsentRow : public QWidget
{
    Q_OBJECT

public:
    ChatUnsentRow(ChatSessionManager& manager, ChatStyle::TextStyle style, int maxLines, QWidget* parent = nullptr);

    QLabel* text() const { return m_text; }
    QToolButton* retryButton() const { return m_retry; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    /// Lets the text take its width up to the room the row has.
    void fitText();

    ChatSessionManager& m_manager;
    QLabel* m_text;
    QToolButton* m_retry;
};

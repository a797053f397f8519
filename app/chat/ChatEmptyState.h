#pragma once

#include <QWidget>

class ApiKeyCache;
class ChatSessionManager;
class QLabel;
class QPushButton;

// What the panel shows while no session is active: "Start a conversation" and either "New Chat" or, without a
// stored key, the hint to set one. The key is looked up each time the state comes on screen (through the key
// cache, never waiting on the keyring here), so a key saved meanwhile shows at the next showing. The manager's
// error text is shown too: a session that could not start (no key, a refused start) says why here, since no
// conversation is there to hold the error row.
//
// Thread rule: GUI thread only. The manager and the key cache outlive the view.
class ChatEmptyState : public QWidget
{
    Q_OBJECT

public:
    ChatEmptyState(ChatSessionManager& manager, ApiKeyCache& keys, QWidget* parent = nullptr);

    QPushButton* newChatButton() const { return m_newChat; }
    QLabel* keyHint() const { return m_hint; }
    QWidget* errorRow() const { return m_errorRow; }
    QLabel* errorText() const { return m_errorText; }
    /// Looks the key up again and shows the button or the hint.
    void refreshKey();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showKey(bool present);
    void refreshError();

    ChatSessionManager& m_manager;
    ApiKeyCache& m_keys;
    QPushButton* m_newChat;
    QLabel* m_hint;
    QWidget* m_errorRow;
    QLabel* m_errorText;
};

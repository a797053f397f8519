#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QWidget>

class ApiKeyCache;
class ChatConversationView;
class ChatEmptyState;
class ChatInputRow;
class ChatMessage;
class ChatPanelHeader;
class ChatSession;
class ChatSessionManager;
class ChatUnsentRow;
class Clock;

// The whole conversation with the assistant: the header, the active session's conversation (or the empty state
// while none is active), the question that could not be sent while the input holds other text (ChatUnsentRow), and
// the input row, on the window colour. It works through the manager only and keeps no
// chat data; the floating toolbar makes a new panel each time it expands, so every opening starts with an empty
// draft, the input focused and the conversation at its end.
//
// Thread rule: GUI thread only. The manager, the key cache and the clock outlive the panel.
class ChatPanelView : public QWidget
{
    Q_OBJECT

public:
    struct Services
    {
        ChatSessionManager& manager;
        ApiKeyCache& keys;
        Clock& clock;
    };

    ChatPanelView(Services services, std::function<void()> collapse, QWidget* parent = nullptr);

    /// A model identifier as the menus show it: its last non-empty "/" piece (the whole identifier when there is
    /// none), "-" read as a space, each space-separated piece with its first code point upper-cased.
    static QString formatModelName(const QString& model);
    /// The messages the conversation shows: users', assistants' and errors always; thinking steps and finished
    /// tool calls only while the session generates; idle and running tool calls always.
    static QList<ChatMessage*> visibleMessages(const ChatSession& session);

    ChatPanelHeader* header() const { return m_header; }
    ChatConversationView* conversation() const { return m_conversation; }
    ChatEmptyState* emptyState() const { return m_empty; }
    ChatUnsentRow* unsentRow() const { return m_unsent; }
    ChatInputRow* inputRow() const { return m_input; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    ChatSessionManager& m_manager;
    ChatPanelHeader* m_header;
    ChatConversationView* m_conversation;
    ChatEmptyState* m_empty;
    ChatUnsentRow* m_unsent;
    ChatInputRow* m_input;
};

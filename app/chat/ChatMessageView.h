#pragma once

#include <chrono>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "agent/ChatMessage.h"

class ChatBubble;
class Clock;
class MarkdownView;
class QLabel;
class StreamingDotsView;
class ThinkingDisclosure;

// One message of a conversation as one row, by its role: the user's text in an accent bubble on the right; the
// assistant's reply on the left in a bubble of the control background (its thinking section, its Markdown body,
// the streaming dots, each only when it has something to show); a thinking step (a pulsing dot and "Thinking..."
// until its text comes, then a collapsed "Thinking" section); a running or idle tool call ("Calling tools..."; a
// finished one draws nothing and takes no space); an error on a red-tinted band. User, error and label texts are
// plain text. The row follows its message's changed(), which fires at every streamed piece: it is brought up to date
// at most once per kRefreshInterval. It reads the message only.
//
// Thread rule: GUI thread only. The clock outlives the view; the message may go first.
class ChatMessageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRefreshInterval { 33 };
    static constexpr int kFreeSide = 40;

    ChatMessageView(ChatMessage& message, Clock& clock, QWidget* parent = nullptr);

    ChatMessage* message() const { return m_message; }
    /// Whether a refresh is waiting for its tick.
    bool isRefreshPending() const { return m_refresh.isActive(); }
    /// Brings the row up to the message's values now.
    void refresh();

    /// The parts, for tests; absent where the role has none.
    ChatBubble* bubble() const { return m_bubble; }
    MarkdownView* markdownView() const { return m_markdown; }
    ThinkingDisclosure* thinkingDisclosure() const { return m_disclosure; }

signals:
    /// The row shows the message's current values (after each refresh).
    void refreshed();

private:
    void buildUser();
    void buildAssistant();
    void buildThinking();
    void buildToolCall();
    void buildError();
    QLabel* captionLabel(const QString& text, QWidget* parent);

    QPointer<ChatMessage> m_message;
    Clock& m_clock;
    const MessageRole m_role;
    QTimer m_refresh;

    ChatBubble* m_bubble = nullptr;
    QLabel* m_text = nullptr;
    MarkdownView* m_markdown = nullptr;
    StreamingDotsView* m_dots = nullptr;
    ThinkingDisclosure* m_disclosure = nullptr;
    QWidget* m_placeholder = nullptr;
    QWidget* m_content = nullptr;
};

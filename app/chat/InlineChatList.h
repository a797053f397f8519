#pragma once

#include <functional>

#include <QHash>
#include <QPointer>
#include <QScrollArea>

class ChatMessage;
class ChatSession;
class ChatSessionManager;
class Clock;
class QVBoxLayout;
class QVariantAnimation;
class StreamingDotsView;

// The collapsed toolbar's small view of the active conversation, at most kMaxHeight high: short rows per visible
// message (user text in an accent pill of at most three lines, replies as Markdown at 11 pt, thinking and tool
// steps as one line, errors in red on at most two lines), and the typing dots while a reply is asked for and
// nothing of it shows yet. It follows the end as the conversation panel does (a new message in kNewMessageScroll).
// A click anywhere on it, the gaps between rows included, calls `clicked`.
//
// Thread rule: GUI thread only. The manager and the clock outlive the list.
class InlineChatList : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kMaxHeight = 90;
    static constexpr int kFollowTolerance = 30;
    static constexpr std::chrono::milliseconds kNewMessageScroll { 150 };

    InlineChatList(ChatSessionManager& manager, Clock& clock, std::function<void()> clicked, QWidget* parent = nullptr);

    /// Whether the typing dots are due for `session`.
    static bool showsTypingIndicator(const ChatSession& session);
    int rowCount() const { return static_cast<int>(m_order.size()); }
    StreamingDotsView* typingIndicator() const { return m_dots; }
    bool userScrolledUp() const { return m_userScrolledUp; }

    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Row
    {
        QWidget* widget = nullptr;
        std::function<void()> update;
    };

    void sync();
    Row makeRow(ChatMessage& message);
    void watchClicks(QWidget* widget);
    void followEnd(bool animated);
    void scrollToEnd();

    ChatSessionManager& m_manager;
    std::function<void()> m_clicked;
    QWidget* m_content;
    QVBoxLayout* m_column;
    StreamingDotsView* m_dots;
    QHash<ChatMessage*, Row> m_rows;
    QList<ChatMessage*> m_order;
    QPointer<ChatSession> m_session;
    qsizetype m_messageCount = -1;
    QString m_lastContent;
    bool m_userScrolledUp = false;
    bool m_autoScrolling = false;
    QVariantAnimation* m_scroll;
};

#pragma once

#include <chrono>
#include <optional>

#include <QHash>
#include <QPointer>
#include <QScrollArea>

class ChatMessage;
class ChatMessageView;
class ChatSession;
class ChatSessionManager;
class Clock;
class QLabel;
class QVBoxLayout;
class QVariantAnimation;

// The active session's conversation: one ChatMessageView per visible message, the waiting row ("Waiting for
// response...") while a reply is asked for and nothing streams yet, the error row while the manager holds an
// error, and the bottom anchor. Rows are added and removed as messages come and go; the ones that stay are kept.
//
// Follow rule: while the end is within kFollowTolerance of the view's bottom, a new message scrolls it into view in
// kNewMessageScroll and growing text keeps the end in view at once; scrolled farther up, nothing moves. Every
// showing starts at the end.
//
// Thread rule: GUI thread only. The manager and the clock outlive the view.
class ChatConversationView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kFollowTolerance = 30;
    static constexpr std::chrono::milliseconds kNewMessageScroll { 200 };
    /// Rows are made lazily: for the last kInitialRows visible messages when a session is shown, and kPageRows more
    /// each time the user scrolls to the top.
    static constexpr int kInitialRows = 30;
    static constexpr int kPageRows = 30;

    ChatConversationView(ChatSessionManager& manager, Clock& clock, QWidget* parent = nullptr);

    /// Whether the user has scrolled up away from the end.
    bool userHasScrolledUp() const { return m_userHasScrolledUp; }
    /// The rows shown, in order.
    QList<ChatMessageView*> rows() const;
    QWidget* waitingRow() const { return m_waiting; }
    QWidget* errorRow() const { return m_errorRow; }
    QLabel* errorText() const { return m_errorText; }
    /// Whether the waiting row is due for `session`.
    static bool isWaiting(const ChatSession& session);
    /// Scrolls to the end without animation.
    void scrollToEnd();
    /// The visible messages at the top that have no row yet.
    qsizetype olderWithoutRows() const { return m_olderHidden; }
    /// Makes the rows of up to kPageRows more of them, keeping the view where it is.
    void showOlder();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void onRangeChanged();
    void onValueChanged(int value);

    ChatSessionManager& m_manager;
    Clock& m_clock;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QWidget* m_waiting;
    QWidget* m_errorRow;
    QLabel* m_errorText;
    QHash<ChatMessage*, ChatMessageView*> m_rows;
    QList<ChatMessageView*> m_order;
    QPointer<ChatSession> m_session;
    qsizetype m_messageCount = -1;
    QString m_lastContent;
    bool m_userHasScrolledUp = false;
    bool m_newMessagePending = false;
    bool m_autoScrolling = false;
    qsizetype m_olderHidden = 0;
    /// While older rows are put in at the top: the distance from the end to keep.
    std::optional<int> m_keepFromEnd;
    QVariantAnimation* m_scroll;
};

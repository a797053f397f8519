/*
 * Stacks the chat's parts in one column and hands each the manager, so they follow it without
 * going through the panel. The panel itself just swaps the conversation and the empty state when
 * the active session changes, and gives the input the focus when shown. Two static helpers hold
 * display rules that need no panel: how a model identifier reads, and which messages are listed.
 */
#include "chat/ChatPanelView.h"

#include <QFrame>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "agent/ChatSessionManager.h"
#include "chat/ChatConversationView.h"
#include "chat/ChatEmptyState.h"
#include "chat/ChatInputField.h"
#include "chat/ChatInputRow.h"
#include "chat/ChatPanelHeader.h"
#include "chat/ChatStyle.h"
#include "chat/ChatUnsentRow.h"
#include "widgets/ViewStyle.h"

namespace
{

} // namespace

// For example, "vendor/small-model-v2" gives "small-model-v2", then "small model v2", and finally
// "Small Model V2".
QString ChatPanelView::formatModelName(const QString& model)
{
    const QStringList segments = model.split(u'/', Qt::SkipEmptyParts);
    QString name = segments.isEmpty() ? model : segments.last();
    name.replace(u'-', u' ');
    // Skipping empty parts turns "a--b" into two pieces, and it guarantees that at(0) below has a
    // character to read.
    QStringList pieces = name.split(u' ', Qt::SkipEmptyParts);
    for (QString& piece : pieces) {
        // The first code point, which may be a surrogate pair.
        const int length = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        piece = piece.left(length).toUpper() + piece.mid(length);
    }
    return pieces.join(u' ');
}

// Keeps the session's order. The result depends on isGenerating(), so it must be computed again
// when that changes: a question, a thinking step, a finished tool call and a reply give four
// entries during generation and two after it.
QList<ChatMessage*> ChatPanelView::visibleMessages(const ChatSession& session)
{
    QList<ChatMessage*> visible;
    const bool generating = session.isGenerating();
    for (ChatMessage* message : session.messages()) {
        switch (message->role()) {
        case MessageRole::User:
        case MessageRole::Assistant:
        case MessageRole::Error:
            visible.append(message);
            break;
        case MessageRole::Thinking:
            if (generating)
                visible.append(message);
            break;
        case MessageRole::ToolCall: {
            const bool finished
                = message->toolStatus() == ToolCallStatus::Completed || message->toolStatus() == ToolCallStatus::Failed;
            if (!finished || generating)
                visible.append(message);
            break;
        }
        }
    }
    return visible;
}

ChatPanelView::ChatPanelView(Services services, std::function<void()> collapse, QWidget* parent)
    : QWidget(parent)
    , m_manager(services.manager)
    , m_header(new ChatPanelHeader(services.manager, std::move(collapse), this))
    , m_conversation(new ChatConversationView(services.manager, services.clock, this))
    , m_empty(new ChatEmptyState(services.manager, services.keys, this))
    , m_unsent(new ChatUnsentRow(services.manager, ChatStyle::TextStyle::Subheadline, 4, this))
    , m_input(new ChatInputRow(services.manager, this))
{
    setObjectName(QStringLiteral("chatPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(ViewStyle::plainDivider(this));
    // This and the empty state have the same stretch, and refresh shows one at a time; the hidden
    // one takes no space, so the other fills the height.
    column->addWidget(m_conversation, 1);
    column->addWidget(m_empty, 1);
    // Inset as the conversation's user bubbles are.
    m_unsent->setContentsMargins(12, 4, 16, 8);
    column->addWidget(m_unsent);
    column->addWidget(ViewStyle::plainDivider(this));
    column->addWidget(m_input);
    connect(&m_manager, &ChatSessionManager::activeSessionChanged, this, &ChatPanelView::refresh);
    refresh();
}

void ChatPanelView::refresh()
{
    const bool active = m_manager.activeSession() != nullptr;
    m_conversation->setVisible(active);
    m_empty->setVisible(!active);
}

void ChatPanelView::showEvent(QShowEvent* event)
{
    // Runs at every show, not just the first. The zero timer sets the focus once the show event
    // has been handled, and with the field as its context the call is dropped if the panel is
    // destroyed before then.
    QWidget::showEvent(event);
    // The input takes the focus as soon as the panel opens.
    QTimer::singleShot(0, m_input->field(), [field = m_input->field()] { field->setFocus(Qt::OtherFocusReason); });
}

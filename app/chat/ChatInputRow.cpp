/*
 * Joins the text field, Send and Stop to the session manager. Return in the field, a click on Send
 * and Ctrl+Return all end in takeAndSend, the last by clicking Send. Edits to the field and the
 * manager's changed() both run refresh, which works out the buttons afresh from the field's text
 * and the active session.
 */
#include "chat/ChatInputRow.h"

#include <optional>

#include <QHBoxLayout>
#include <QShortcut>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include "agent/ChatSessionManager.h"
#include "chat/ChatInputField.h"
#include "chat/ChatStyle.h"
#include "widgets/SymbolIcon.h"

namespace
{
constexpr int kButtonIcon = 22;
}

ChatInputRow::ChatInputRow(ChatSessionManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_field(new ChatInputField([this] { takeAndSend(); }, this))
    , m_send(new QToolButton(this))
    , m_stop(new QToolButton(this))
{
    setObjectName(QStringLiteral("chatInputRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    row->addWidget(m_field, 1, Qt::AlignBottom);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(4);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setAutoRaise(true);
    m_send->setIconSize(QSize(kButtonIcon, kButtonIcon));
    m_send->setToolTip(tr("Send (Ctrl+Return)"));
    m_stop->setObjectName(QStringLiteral("stopButton"));
    m_stop->setAutoRaise(true);
    m_stop->setIconSize(QSize(kButtonIcon, kButtonIcon));
    m_stop->setIcon(SymbolIcon::pixmap(QStringLiteral("stop.circle.fill"), ChatStyle::errorRed(), kButtonIcon));
    m_stop->setToolTip(tr("Stop generating"));
    buttons->addWidget(m_send);
    buttons->addWidget(m_stop);
    row->addLayout(buttons);

    // Ctrl+Return anywhere in the panel; it does nothing while Send is disabled or hidden.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // While a reply is generated, refresh hides Send but leaves it enabled if there is text,
        // so the enabled test alone would let Ctrl+Return send.
        if (m_send->isEnabled() && !m_send->isHidden())
            m_send->click();
    });
    connect(m_send, &QToolButton::clicked, this, &ChatInputRow::takeAndSend);
    connect(m_stop, &QToolButton::clicked, this, [this] { m_manager.stopResponse(); });
    connect(m_field, &QPlainTextEdit::textChanged, this, &ChatInputRow::refresh);
    connect(&m_manager, &ChatSessionManager::changed, this, &ChatInputRow::refresh);
    connect(&m_manager, &ChatSessionManager::unsentMessageChanged, this, &ChatInputRow::takeBackUnsent);
    refresh();
}

void ChatInputRow::takeBackUnsent()
{
    // The draft is checked before the text is taken, so the user's words are not overwritten. A
    // field holding just spaces counts as empty.
    if (!m_manager.unsentMessage() || !m_field->toPlainText().trimmed().isEmpty())
        return;
    if (const std::optional<QString> text = m_manager.takeUnsentMessage()) {
        m_field->setPlainText(*text);
        // setPlainText leaves the cursor at the start; typing should go on after the restored
        // text.
        m_field->moveCursor(QTextCursor::End);
    }
}

void ChatInputRow::takeAndSend()
{
    const QString text = m_field->toPlainText();
    // Cleared before sending: if the manager reports the text unsent during the call,
    // takeBackUnsent must find an empty field.
    m_field->clear();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty())
        m_manager.sendMessageWhenReady(trimmed);
}

void ChatInputRow::refresh()
{
    ChatSession* session = m_manager.activeSession();
    const bool generating = session && session->isGenerating();
    m_stop->setVisible(generating);
    m_send->setVisible(!generating);
    const bool hasText = !m_field->toPlainText().trimmed().isEmpty();
    m_send->setEnabled(hasText);
    const QColor colour = hasText ? ChatStyle::accent(this) : ChatStyle::secondary(this);
    // Draws the icon on the first call and then just when blankness flips: typing "h" redraws it,
    // going on to "hi" does not.
    if (m_send->property("hasText") != hasText || m_send->icon().isNull()) {
        m_send->setProperty("hasText", hasText);
        m_send->setIcon(SymbolIcon::pixmap(QStringLiteral("arrow.up.circle.fill"), colour, kButtonIcon));
    }
}

/*
 * Builds the centred column shown without a conversation and keeps two parts of it current. The
 * choice between button and hint is made at each showing from the key cache, at once or through a
 * callback, and both paths end in showKey(). The error row follows the manager's signal on its
 * own, whether or not the view is on screen.
 */
#include "chat/ChatEmptyState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "agent/ApiKeyCache.h"
#include "agent/ChatSessionManager.h"
#include "chat/ChatStyle.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

ChatEmptyState::ChatEmptyState(ChatSessionManager& manager, ApiKeyCache& keys, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_keys(keys)
    , m_newChat(new QPushButton(tr("New Chat"), this))
    , m_hint(new QLabel(tr("Set your API key in Settings first"), this))
    , m_errorRow(new QWidget(this))
    , m_errorText(new QLabel(m_errorRow))
{
    setObjectName(QStringLiteral("chatEmptyState"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch();
    column->addWidget(
        new SymbolIcon(QStringLiteral("bubble.left.and.bubble.right"), ChatStyle::tertiary(this), 32, this), 0,
        Qt::AlignHCenter);
    auto* start = new QLabel(tr("Start a conversation"), this);
    start->setTextFormat(Qt::PlainText);
    start->setFont(ChatStyle::font(TextStyle::Subheadline, font()));
    ChatStyle::setTextColour(start, ChatStyle::secondary(this));
    column->addWidget(start, 0, Qt::AlignHCenter);

    m_hint->setObjectName(QStringLiteral("keyHint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(m_hint, ChatStyle::tertiary(this));
    column->addWidget(m_hint, 0, Qt::AlignHCenter);
    m_newChat->setObjectName(QStringLiteral("emptyNewChat"));
    column->addWidget(m_newChat, 0, Qt::AlignHCenter);
    // Both start hidden, since nothing is known of the key until showEvent() asks for it.
    m_hint->hide();
    m_newChat->hide();

    // The same row as the conversation's error row.
    m_errorRow->setObjectName(QStringLiteral("emptyErrorRow"));
    auto* error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(14, 6, 14, 6);
    error->setSpacing(8);
    error->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), QColor(0xF5, 0x9E, 0x0B),
        QFontMetrics(font()).height(), m_errorRow));
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(ChatStyle::font(TextStyle::Caption, font()));
    ChatStyle::setTextColour(m_errorText, ChatStyle::secondary(this));
    error->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    column->addStretch();

    connect(m_newChat, &QPushButton::clicked, this, [this] { m_manager.createNewSession(); });
    connect(&m_manager, &ChatSessionManager::errorMessageChanged, this, &ChatEmptyState::refreshError);
    // The signal tells only of later changes, so an error the manager already holds is fetched
    // here.
    refreshError();
}

void ChatEmptyState::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refreshKey();
}

// A loaded cache answers at once, and a loaded answer without a key still means the hint.
// Otherwise the callback switches to the button if a key turns up.
void ChatEmptyState::refreshKey()
{
    if (m_keys.isLoaded()) {
        showKey(m_keys.key().has_value());
        return;
    }
    // Not known yet, or the last read failed: ask again, and show the hint until the answer comes.
    showKey(false);
    m_keys.whenLoaded(this, [this](const std::optional<QString>& key) { showKey(key.has_value()); });
}

// One flag drives both widgets, so the button and the hint are not offered together.
void ChatEmptyState::showKey(bool present)
{
    m_newChat->setVisible(present);
    m_hint->setVisible(!present);
}

// Without an error only the row is hidden; the label keeps its old text until the next error
// replaces it.
void ChatEmptyState::refreshError()
{
    const std::optional<QString> error = m_manager.errorMessage();
    if (error)
        m_errorText->setText(*error);
    m_errorRow->setVisible(error.has_value());
}

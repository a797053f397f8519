/*
 * Shows the active session's title, status and model, and offers menus to change session or model.
 * Each changed() from the manager runs refresh, which copies the session's values into the
 * widgets. The menus are rebuilt from the manager's lists when they are about to open, and the
 * model menu also while it is open and new lists arrive. Choices go to the manager alone; the
 * header's texts follow when it reports the change.
 */
#include "chat/ChatPanelHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "agent/ChatSessionManager.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatStyle.h"
#include "widgets/PlainText.h"
#include "widgets/SymbolIcon.h"

using ChatStyle::TextStyle;

namespace
{

QPixmap dot(const QColor& colour, int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined content, so without this fill the corners around the circle
    // could show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, size, size));
    return pixmap;
}

// The parent must not be null: its device pixel ratio sets the resolution of the icon, which keeps
// the symbol sharp on scaled screens.
QToolButton* symbolButton(const QString& symbol, const QColor& colour, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcon::pixmap(symbol, colour, 14, parent->devicePixelRatioF()));
    button->setIconSize(QSize(14, 14));
    return button;
}

} // namespace

// Expects the integer value of a SessionStatus, as refresh passes it. Idle and values outside the
// enum leave the switch and get the grey at the end.
QColor ChatPanelHeader::statusColour(int status)
{
    switch (static_cast<SessionStatus>(status)) {
    case SessionStatus::Starting:
        return QColor(0xF5, 0x9E, 0x0B);
    case SessionStatus::Running:
    case SessionStatus::Ready:
        return QColor(0x2E, 0xA0, 0x43);
    case SessionStatus::Completed:
        return QColor(0x1C, 0x71, 0xD8);
    case SessionStatus::Failed:
        return ChatStyle::errorRed();
    case SessionStatus::Idle:
        break;
    }
    return QColor(0x8E, 0x8E, 0x93);
}

// Members are initialised in the order the class declares them. The dot and the status text take
// m_badge as their parent, so m_badge must stay declared before them.
ChatPanelHeader::ChatPanelHeader(ChatSessionManager& manager, std::function<void()> collapse, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_sessionButton(new QToolButton(this))
    , m_badge(new QWidget(this))
    , m_badgeDot(new QLabel(m_badge))
    , m_statusText(new QLabel(m_badge))
    , m_title(new QLabel(tr("Orvane AI"), this))
    , m_modelButton(new QToolButton(this))
    , m_newChat(symbolButton(QStringLiteral("plus"), ChatStyle::secondary(this), this))
    , m_collapse(symbolButton(QStringLiteral("chevron.down"), ChatStyle::secondary(this), this))
    , m_sessionMenu(new QMenu(this))
    , m_modelMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("chatPanelHeader"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);

    QFont medium = ChatStyle::font(TextStyle::Subheadline, font());
    medium.setWeight(QFont::Medium);
    m_sessionButton->setObjectName(QStringLiteral("sessionMenuButton"));
    m_sessionButton->setAutoRaise(true);
    // With InstantPopup a press opens the menu at once, and its aboutToShow fills it first, so the
    // button needs no clicked handler.
    m_sessionButton->setPopupMode(QToolButton::InstantPopup);
    m_sessionButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_sessionButton->setFont(medium);
    m_sessionButton->setMenu(m_sessionMenu);
    row->addWidget(m_sessionButton);

    auto* badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(3);
    m_badge->setObjectName(QStringLiteral("statusBadge"));
    badge->addWidget(m_badgeDot);
    m_statusText->setTextFormat(Qt::PlainText);
    m_statusText->setFont(ChatStyle::font(TextStyle::Caption2, font()));
    ChatStyle::setTextColour(m_statusText, ChatStyle::secondary(this));
    badge->addWidget(m_statusText);
    row->addWidget(m_badge);

    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(medium);
    row->addWidget(m_title);
    row->addStretch();

    m_modelButton->setObjectName(QStringLiteral("modelMenuButton"));
    m_modelButton->setAutoRaise(true);
    m_modelButton->setPopupMode(QToolButton::InstantPopup);
    m_modelButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_modelButton->setIcon(SymbolIcon::pixmap(QStringLiteral("cpu"), ChatStyle::secondary(this), 10));
    m_modelButton->setIconSize(QSize(10, 10));
    m_modelButton->setFont(ChatStyle::font(TextStyle::Caption2, font()));
    m_modelButton->setMenu(m_modelMenu);
    row->addWidget(m_modelButton);

    m_newChat->setObjectName(QStringLiteral("newChatButton"));
    m_newChat->setToolTip(tr("New Chat"));
    row->addWidget(m_newChat);
    m_collapse->setObjectName(QStringLiteral("collapseButton"));
    m_collapse->setToolTip(tr("Collapse"));
    row->addWidget(m_collapse);

    connect(m_newChat, &QToolButton::clicked, this, [this] { m_manager.createNewSession(); });
    // The callback is moved into the connection and lives as long as it does. Calling an empty
    // std::function throws, hence the test.
    connect(m_collapse, &QToolButton::clicked, this, [collapse = std::move(collapse)] {
        if (collapse)
            collapse();
    });
    connect(m_sessionMenu, &QMenu::aboutToShow, this, &ChatPanelHeader::fillSessionMenu);
    connect(m_modelMenu, &QMenu::aboutToShow, this, &ChatPanelHeader::onModelMenuAboutToShow);
    connect(&m_manager, &ChatSessionManager::providersChanged, this, &ChatPanelHeader::onProvidersChanged);
    // A closed menu needs no update here, because it is rebuilt the next time it opens.
    connect(&m_manager, &ChatSessionManager::providerModelsChanged, this, [this] {
        if (m_modelMenu->isVisible())
            fillModelMenu();
    });
    connect(&m_manager, &ChatSessionManager::changed, this, &ChatPanelHeader::refresh);
    refresh();
}

// Asks the manager and not the button: isVisible() would also be false while a parent widget is
// hidden. The condition must match the one refresh uses to show the model button.
bool ChatPanelHeader::hasModelMenu() const
{
    return m_manager.activeSession() != nullptr;
}

void ChatPanelHeader::refresh()
{
    ChatSession* session = m_manager.activeSession();
    const bool active = session != nullptr;
    m_sessionButton->setVisible(active);
    m_badge->setVisible(active);
    m_title->setVisible(!active);
    m_modelButton->setVisible(active);
    // Set before the early return, because a new chat can also be started while no session is
    // active.
    m_newChat->setEnabled(!m_manager.isStartingSession());
    if (!active)
        return;
    // Plain text: QToolButton shows its text as it stands ("&" is its only markup, doubled here).
    QString title = session->title();
    title.replace(u'&', QStringLiteral("&&"));
    // text() returns the string as it was set, so the comparison has to use the doubled form. A
    // title "R&D" is stored as "R&&D" and drawn as "R&D"; a single "&" would mark a shortcut
    // letter.
    if (m_sessionButton->text() != title)
        m_sessionButton->setText(title);
    const QString status = rawValue(session->status());
    // The dot is redrawn together with the text, which relies on statuses of different colours
    // having different raw values.
    if (m_statusText->text() != status) {
        m_statusText->setText(status);
        m_badgeDot->setPixmap(dot(statusColour(static_cast<int>(session->status())), 6));
    }
    QString model = ChatPanelView::formatModelName(session->model());
    model.replace(u'&', QStringLiteral("&&"));
    if (m_modelButton->text() != model)
        m_modelButton->setText(model);
}

void ChatPanelHeader::fillSessionMenu()
{
    // Clearing also deletes the old actions, which the menu owns, and their connections with them.
    m_sessionMenu->clear();
    for (ChatSession* session : m_manager.sessions()) {
        QString title = session->title();
        title.replace(u'&', QStringLiteral("&&"));
        // A session may be destroyed while the menu is open. The guarded pointer then turns null
        // and the entry does nothing, where a plain pointer would dangle.
        QPointer<ChatSession> target(session);
        m_sessionMenu->addAction(title, this, [this, target] {
            if (target)
                m_manager.switchToSession(target);
        });
    }
    m_sessionMenu->addSeparator();
    m_sessionMenu->addAction(tr("New Chat"), this, [this] { m_manager.createNewSession(); });
}

// Requests what is missing and then fills the menu with what is there. If the providers have not
// arrived when loadProviders returns, the loop has nothing to do and the menu opens with "Loading
// providers..."; providersChanged then asks for the models and refills the open menu.
void ChatPanelHeader::onModelMenuAboutToShow()
{
    if (m_manager.providers().isEmpty())
        m_manager.loadProviders();
    // A list that arrived while the panel was closed, or a failed load, is asked for again here; the manager
    // ignores providers whose models it holds.
    for (const ModelProvider& provider : m_manager.providers()) {
        // A provider whose entry is an empty list counts as loaded and is not asked for again.
        if (!m_manager.providerModels().contains(provider.providerId))
            m_manager.loadModelsForProvider(provider.providerId);
    }
    fillModelMenu();
}

void ChatPanelHeader::onProvidersChanged()
{
    if (hasModelMenu()) {
        for (const ModelProvider& provider : m_manager.providers())
            m_manager.loadModelsForProvider(provider.providerId);
    }
    if (m_modelMenu->isVisible())
        fillModelMenu();
}

void ChatPanelHeader::fillModelMenu()
{
    m_modelMenu->clear();
    const QString current = m_manager.activeSession() ? m_manager.activeSession()->model() : QString();
    if (m_manager.providers().isEmpty()) {
        m_modelMenu->addAction(tr("Loading providers..."))->setEnabled(false);
    } else {
        for (const ModelProvider& provider : m_manager.providers()) {
            QMenu* submenu = m_modelMenu->addMenu(PlainText::literalAmpersands(provider.name));
            const auto models = m_manager.providerModels().constFind(provider.providerId);
            // No entry means that the models have not arrived, which the disabled line tells the
            // user. An entry with an empty list gives an empty submenu instead.
            if (models == m_manager.providerModels().constEnd()) {
                submenu->addAction(tr("Loading..."))->setEnabled(false);
                continue;
            }
            for (const ProviderModel& model : *models) {
                QAction* action = submenu->addAction(PlainText::literalAmpersands(model.name));
                // Just the current model is checkable, so the others show no empty check box.
                // Picking the current one unticks it, but the tick returns when the menu is next
                // rebuilt.
                action->setCheckable(model.id == current);
                action->setChecked(model.id == current);
                // The action keeps its own copy of the id, since the manager's list may change
                // before the user picks an entry.
                const QString id = model.id;
                connect(action, &QAction::triggered, this, [this, id] { m_manager.updateModel(id); });
            }
        }
    }
    m_modelMenu->addSeparator();
    m_modelMenu->addAction(tr("Current: %1").arg(PlainText::literalAmpersands(ChatPanelView::formatModelName(current))))
        ->setEnabled(false);
}

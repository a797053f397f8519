#pragma once

#include <functional>

#include <QWidget>

class ChatSessionManager;
class QLabel;
class QMenu;
class QToolButton;

// The chat panel's header: the session menu and the active session's status badge (or "Orvane AI" while no
// session is active), the model menu with a submenu per provider, "plus" for a new chat (disabled while a session
// starts) and "chevron.down", which collapses the panel. A menu's aboutToShow is when it comes on screen: the
// model menu then asks for the providers while their list is empty, and for the models of every provider that has
// none yet (a list that arrived while the panel was closed, or a failed load, is retried that way). While the model
// menu is in the header, a new provider list gets its models asked for at once.
//
// Thread rule: GUI thread only. The manager outlives the header.
class ChatPanelHeader : public QWidget
{
    Q_OBJECT

public:
    ChatPanelHeader(ChatSessionManager& manager, std::function<void()> collapse, QWidget* parent = nullptr);

    QToolButton* sessionButton() const { return m_sessionButton; }
    QWidget* statusBadge() const { return m_badge; }
    QLabel* statusText() const { return m_statusText; }
    QLabel* title() const { return m_title; }
    QToolButton* modelButton() const { return m_modelButton; }
    QToolButton* newChatButton() const { return m_newChat; }
    QToolButton* collapseButton() const { return m_collapse; }
    QMenu* sessionMenu() const { return m_sessionMenu; }
    QMenu* modelMenu() const { return m_modelMenu; }

    /// The colour of a status's badge.
    static QColor statusColour(int status);

private:
    void refresh();
    void fillSessionMenu();
    void fillModelMenu();
    void onModelMenuAboutToShow();
    void onProvidersChanged();
    bool hasModelMenu() const;

    ChatSessionManager& m_manager;
    QToolButton* m_sessionButton;
    QWidget* m_badge;
    QLabel* m_badgeDot;
    QLabel* m_statusText;
    QLabel* m_title;
    QToolButton* m_modelButton;
    QToolButton* m_newChat;
    QToolButton* m_collapse;
    QMenu* m_sessionMenu;
    QMenu* m_modelMenu;
};

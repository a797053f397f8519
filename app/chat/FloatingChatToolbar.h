#pragma once

#include <chrono>

#include <QPointer>
#include <QWidget>

class ApiKeyCache;
class BottomEdgeDetector;
class ChatBubble;
class ChatDragHandle;
class ChatPanelView;
class ChatSessionManager;
class ChatUnsentRow;
class Clock;
class InlineChatList;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QToolButton;
class QVariantAnimation;

// The way into the assistant from the main window: a card at the bottom centre of the window's content, at most
// kMaxWidthRatio of its width. Collapsed it holds the inline list of the active conversation (when there is
// something to show) over the ask bar ("Ask Orvane AI...", the session badge, "Open Chat Panel"); expanded it holds
// the drag handle over a new ChatPanelView, kMaxPanelRatio of the area at most.
//
// The card is shown while the window wants it (its chat slot's setVisible, which the window calls with its
// chatToolbarVisible), while expanded, or while the pointer is over it; entering it calls
// BottomEdgeDetector::forceShow(). It slides in and out at the bottom with a fade (kVisibilitySpring) and
// changes size with kExpandSpring. The widget covers the card and its shadow only, so clicks beside it reach the
// content; its parent places it from sizeHint() at every resize and layout request.
//
// After a submit with no session to show (none could start), the manager's error text stands where the inline list
// would be. A question the manager could not send comes back into the ask field when the card is collapsed and the
// field is empty; otherwise it stands above the ask bar, marked not sent (ChatUnsentRow).
//
// The card's material is the window colour, slightly translucent over the content; with no compositing manager
// (setTranslucent(false)) it is solid, since there is no blur to soften what shows through.
//
// Thread rule: GUI thread only. The services and the detector outlive the toolbar.
class FloatingChatToolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kMaxWidthRatio = 0.6;
    static constexpr double kMaxPanelRatio = 0.85;
    static constexpr int kInitialPanelHeight = 400;
    static constexpr int kAskBarHeight = 48;
    static constexpr int kShadow = 12;
    static constexpr std::chrono::milliseconds kVisibilitySpring { 400 };
    static constexpr std::chrono::milliseconds kExpandSpring { 300 };

    struct Services
    {
        ChatSessionManager& manager;
        ApiKeyCache& keys;
        Clock& clock;
    };

    FloatingChatToolbar(Services services, BottomEdgeDetector& detector, QWidget* parent = nullptr);
    ~FloatingChatToolbar() override;

    /// The window's wish (its chatToolbarVisible); the card also stays while expanded or hovered.
    void setVisible(bool visible) override;
    bool windowWantsVisible() const { return m_windowVisible; }
    /// Whether the card is (or is becoming) shown.
    bool isCardShown() const { return m_shown; }
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    bool isHoveringToolbar() const { return m_hovering; }
    bool showsInlineResponse() const { return m_showInlineResponse; }
    int panelHeight() const { return m_panelHeight; }
    void setPanelHeight(int height);
    /// The panel's height on screen: panelHeight() within kMaxPanelRatio of the area.
    int shownPanelHeight() const;

    /// Whether the card lets the content show through a little (the default); false paints it solid.
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent);

    ChatBubble* card() const { return m_card; }
    QLineEdit* askField() const { return m_askField; }
    QWidget* sessionBadge() const { return m_badge; }
    QToolButton* openButton() const { return m_open; }
    InlineChatList* inlineList() const { return m_inline; }
    QWidget* inlineError() const { return m_inlineError; }
    ChatUnsentRow* unsentRow() const { return m_unsent; }
    ChatDragHandle* dragHandle() const { return m_handle; }
    ChatPanelView* panel() const;

    /// Runs what Return in the ask field does.
    void submitCollapsedInput();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// The collapsed card: the inline answers, an error, the unsent text, then the ask bar.
    void buildCollapsed();
    QWidget* makeInlineError(QWidget* parent);
    /// The ask field, the session badge and the button that opens the panel.
    QWidget* makeAskBar(QWidget* parent);
    QWidget* makeAskField(QWidget* parent);
    QWidget* makeSessionBadge(QWidget* parent);
    void refreshCollapsed();
    /// Puts the manager's unsent text into the ask field while collapsed, unless the field holds text of the user's.
    void takeBackUnsent();
    void applyShown();
    void animateVisibility(bool show);
    void animateHeight();
    int cardHeight() const;
    int cardWidth() const;
    QRect cardRect() const;

    Services m_services;
    BottomEdgeDetector& m_detector;
    bool m_windowVisible = false;
    bool m_expanded = false;
    bool m_hovering = false;
    bool m_showInlineResponse = false;
    bool m_shown = false;
    bool m_translucent = true;
    int m_panelHeight = kInitialPanelHeight;

    ChatBubble* m_card;
    QWidget* m_collapsed = nullptr;
    InlineChatList* m_inline = nullptr;
    QWidget* m_inlineDivider = nullptr;
    QWidget* m_inlineError = nullptr;
    QLabel* m_inlineErrorText = nullptr;
    ChatUnsentRow* m_unsent = nullptr;
    QLineEdit* m_askField = nullptr;
    QWidget* m_badge = nullptr;
    QLabel* m_badgeDot = nullptr;
    QLabel* m_badgeTitle = nullptr;
    QToolButton* m_open = nullptr;
    QWidget* m_expandedContent = nullptr;
    ChatDragHandle* m_handle = nullptr;
    QPointer<ChatPanelView> m_panel;

    /// 0 in place, 1 slid out below and faded.
    qreal m_slide = 1;
    QVariantAnimation* m_visibility;
    QVariantAnimation* m_heightAnimation;
    int m_animatedHeight = -1;
    QGraphicsOpacityEffect* m_fade = nullptr;
};

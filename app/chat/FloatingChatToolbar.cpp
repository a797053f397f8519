/*
 * Builds a card at the bottom that switches between an ask bar and a chat panel, and works out its
 * size, place and visibility. The card has no layout around it: sizeHint() tells the parent the
 * room it wants, and resizeEvent() places the card by cardRect(), which adds the slide offset.
 * Both animations change m_slide or m_animatedHeight and then call resizeEvent(nullptr). The
 * window's wish, expansion and hovering meet in applyShown(), which starts a slide only when the
 * outcome changes. The manager's signals run refreshCollapsed() and takeBackUnsent(), which keep
 * the collapsed content up to date.
 */
#include "chat/FloatingChatToolbar.h"

#include <optional>

#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "agent/ChatSessionManager.h"
#include "chat/ChatBubble.h"
#include "chat/ChatDragHandle.h"
#include "chat/ChatPanelView.h"
#include "chat/ChatStyle.h"
#include "chat/ChatUnsentRow.h"
#include "chat/InlineChatList.h"
#include "widgets/BottomEdgeDetector.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

using ChatStyle::TextStyle;

namespace
{

constexpr qreal kCollapsedRadius = 12;
constexpr qreal kExpandedRadius = 16;
// The springs (response 0.4 with damping 0.7, 0.3 with 0.8) as easing curves: a small overshoot, then none.
QEasingCurve visibilityCurve()
{
    // The overshoot takes m_slide a little below 0 on its way from 1, so the card rises slightly
    // past its resting place before it settles.
    QEasingCurve curve(QEasingCurve::OutBack);
    curve.setOvershoot(0.9);
    return curve;
}

QFrame* insetDivider(QWidget* parent)
{
    auto* line = ViewStyle::plainDivider(parent);
    line->setContentsMargins(12, 0, 12, 0);
    return line;
}

QPixmap badgeDot(const QColor& colour)
{
    // A new pixmap holds undefined pixels, so it is cleared before the circle is blended onto it.
    QPixmap pixmap(6, 6);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 6, 6));
    return pixmap;
}

} // namespace

// The collapsed content is built before the manager's signals are connected, since
// refreshCollapsed() and takeBackUnsent() use its widgets without checking them. The last call
// picks up a session the manager may already hold.
FloatingChatToolbar::FloatingChatToolbar(Services services, BottomEdgeDetector& detector, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_detector(detector)
    , m_card(new ChatBubble(
          [this](const QWidget* widget) {
              // The material: the window colour, slightly translucent where a compositor softens the desktop.
              QColor fill = widget->palette().color(QPalette::Window);
              // Read when the bubble calls this, not at construction, so setTranslucent() only has
              // to ask for a repaint.
              if (m_translucent)
                  fill.setAlphaF(0.94);
              return fill;
          },
          kCollapsedRadius, this))
    , m_visibility(new QVariantAnimation(this))
    , m_heightAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("floatingChatToolbar"));
    // Hidden until the window or the user asks for it (the override below would keep the window's wish instead).
    QWidget::setVisible(false);
    m_card->setObjectName(QStringLiteral("chatCard"));
    auto* column = new QVBoxLayout(m_card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildCollapsed();
    column->addWidget(m_collapsed);

    m_expandedContent = new QWidget(m_card);
    auto* expanded = new QVBoxLayout(m_expandedContent);
    expanded->setContentsMargins(0, 0, 0, 0);
    expanded->setSpacing(0);
    m_handle = new ChatDragHandle([this] { return shownPanelHeight(); }, m_expandedContent);
    expanded->addWidget(m_handle, 0, Qt::AlignHCenter);
    m_expandedContent->hide();
    column->addWidget(m_expandedContent, 1);
    connect(m_handle, &ChatDragHandle::heightRequested, this, &FloatingChatToolbar::setPanelHeight);
    m_card->installEventFilter(this);

    m_visibility->setDuration(static_cast<int>(kVisibilitySpring.count()));
    connect(m_visibility, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_slide = value.toReal();
        // The overshoot makes 1 - m_slide exceed 1 for a moment, hence the bound: at m_slide -0.03
        // the opacity stays 1.
        if (m_fade)
            m_fade->setOpacity(qBound(0.0, 1.0 - m_slide, 1.0));
        // A slide leaves the widget's size alone, so no resize event would come by itself; the
        // null event asks for placing and repainting only.
        resizeEvent(nullptr);
    });
    connect(m_visibility, &QVariantAnimation::finished, this, [this] {
        if (!m_shown)
            QWidget::setVisible(false);
        // The fade is only there while it runs: an opacity effect renders the card through a pixmap.
        setGraphicsEffect(nullptr);
        // Removing the effect deleted it, so the pointer is cleared and the next
        // animateVisibility() makes a new one.
        m_fade = nullptr;
    });
    m_heightAnimation->setDuration(static_cast<int>(kExpandSpring.count()));
    m_heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // While this is 0 or more, cardHeight() returns it, so each step changes sizeHint() and
        // the parent can resize the widget along with it.
        m_animatedHeight = value.toInt();
        updateGeometry();
        resizeEvent(nullptr);
    });
    connect(m_heightAnimation, &QVariantAnimation::finished, this, [this] {
        // Hands the height back to the content, so that later changes of its size count again.
        m_animatedHeight = -1;
        updateGeometry();
        resizeEvent(nullptr);
    });
    connect(&m_services.manager, &ChatSessionManager::changed, this, &FloatingChatToolbar::refreshCollapsed);
    connect(&m_services.manager, &ChatSessionManager::unsentMessageChanged, this, &FloatingChatToolbar::takeBackUnsent);
    if (parent)
        parent->installEventFilter(this);
    refreshCollapsed();
}

FloatingChatToolbar::~FloatingChatToolbar() = default;

void FloatingChatToolbar::setTranslucent(bool translucent)
{
    if (m_translucent == translucent)
        return;
    m_translucent = translucent;
    m_card->update();
}

// Stacks the parts from top to bottom. The list, the error and the divider start hidden until
// refreshCollapsed() shows them, while ChatUnsentRow shows and hides itself.
void FloatingChatToolbar::buildCollapsed()
{
    m_collapsed = new QWidget(m_card);
    m_collapsed->setObjectName(QStringLiteral("collapsedContent"));
    auto* column = new QVBoxLayout(m_collapsed);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_inline = new InlineChatList(
        m_services.manager, m_services.clock, [this] { setExpanded(true); }, m_collapsed);
    m_inline->hide();
    column->addWidget(m_inline);
    column->addWidget(makeInlineError(m_collapsed));
    m_unsent = new ChatUnsentRow(m_services.manager, TextStyle::Caption2, 3, m_collapsed);
    m_unsent->setContentsMargins(12, 4, 16, 6);
    column->addWidget(m_unsent);
    m_inlineDivider = insetDivider(m_collapsed);
    m_inlineDivider->hide();
    column->addWidget(m_inlineDivider);
    column->addWidget(makeAskBar(m_collapsed));
}

QWidget* FloatingChatToolbar::makeInlineError(QWidget* parent)
{
    m_inlineError = new QWidget(parent);
    m_inlineError->setObjectName(QStringLiteral("inlineError"));
    auto* error = new QHBoxLayout(m_inlineError);
    error->setContentsMargins(12, 6, 12, 6);
    error->setSpacing(4);
    m_inlineErrorText = new QLabel(m_inlineError);
    m_inlineErrorText->setTextFormat(Qt::PlainText);
    m_inlineErrorText->setWordWrap(true);
    m_inlineErrorText->setFont(ChatStyle::font(TextStyle::Caption2, font()));
    ChatStyle::setTextColour(m_inlineErrorText, ChatStyle::errorRed());
    // One text line high and aligned to the top, so the mark stays beside the first line when a
    // long error wraps.
    error->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), ChatStyle::errorRed(),
                         QFontMetrics(m_inlineErrorText->font()).height(), m_inlineError),
        0, Qt::AlignTop);
    error->addWidget(m_inlineErrorText, 1);
    m_inlineError->hide();
    return m_inlineError;
}

QWidget* FloatingChatToolbar::makeAskBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("askBar"));
    bar->setFixedHeight(kAskBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    row->addWidget(makeAskField(bar), 1);
    row->addWidget(makeSessionBadge(bar));

    m_open = new QToolButton(bar);
    m_open->setObjectName(QStringLiteral("openChatPanel"));
    m_open->setAutoRaise(true);
    m_open->setIcon(SymbolIcon::pixmap(QStringLiteral("bubble.left.and.bubble.right"), ChatStyle::secondary(this), 16));
    m_open->setIconSize(QSize(16, 16));
    m_open->setToolTip(tr("Open Chat Panel"));
    row->addWidget(m_open);

    connect(m_askField, &QLineEdit::returnPressed, this, &FloatingChatToolbar::submitCollapsedInput);
    connect(m_open, &QToolButton::clicked, this, [this] { setExpanded(true); });
    return bar;
}

QWidget* FloatingChatToolbar::makeAskField(QWidget* parent)
{
    auto* field = new ChatBubble(&ChatStyle::controlBackground, 8, parent);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(12, 4, 12, 4);
    fieldRow->setSpacing(8);
    const int captionHeight = QFontMetrics(ChatStyle::font(TextStyle::Caption, font())).height();
    fieldRow->addWidget(new SymbolIcon(QStringLiteral("sparkles"), ChatStyle::tertiary(this), captionHeight, field));
    m_askField = new QLineEdit(field);
    m_askField->setObjectName(QStringLiteral("askField"));
    m_askField->setFrame(false);
    m_askField->setPlaceholderText(tr("Ask Orvane AI..."));
    m_askField->setFont(ChatStyle::font(TextStyle::Subheadline, font()));
    // The rounded bubble behind the field paints the background; an opaque Base would draw a
    // rectangle over it.
    QPalette transparent = m_askField->palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    m_askField->setPalette(transparent);
    fieldRow->addWidget(m_askField, 1);
    return field;
}

QWidget* FloatingChatToolbar::makeSessionBadge(QWidget* parent)
{
    // Made empty and hidden; refreshCollapsed() fills in the dot and the title once there is a
    // session.
    m_badge = new QWidget(parent);
    m_badge->setObjectName(QStringLiteral("sessionBadge"));
    auto* badge = new QHBoxLayout(m_badge);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    m_badgeDot = new QLabel(m_badge);
    badge->addWidget(m_badgeDot);
    m_badgeTitle = new QLabel(m_badge);
    m_badgeTitle->setTextFormat(Qt::PlainText);
    m_badgeTitle->setFont(ChatStyle::font(TextStyle::Caption2, font()));
    ChatStyle::setTextColour(m_badgeTitle, ChatStyle::secondary(this));
    badge->addWidget(m_badgeTitle);
    m_badge->hide();
    return m_badge;
}

// QWidget's show() and hide() arrive here too, so they record a wish instead of changing
// visibility directly. Code in this class that must really show or hide the widget calls
// QWidget::setVisible().
void FloatingChatToolbar::setVisible(bool visible)
{
    m_windowVisible = visible;
    applyShown();
}

// Has to run after a change to any of the three flags. If the window withdraws its wish while the
// panel is open, the result is still true and nothing moves, so a running slide is not restarted.
void FloatingChatToolbar::applyShown()
{
    const bool want = m_windowVisible || m_expanded || m_hovering;
    if (want == m_shown)
        return;
    m_shown = want;
    animateVisibility(want);
}

// Starts from wherever the card is now: a hide reversed at m_slide 0.4 runs from 0.4 back to 0
// without a jump.
void FloatingChatToolbar::animateVisibility(bool show)
{
    if (show) {
        // Comes before updateGeometry(), which does nothing for an explicitly hidden widget.
        QWidget::setVisible(true);
        raise();
        updateGeometry();
    }
    // A fade left over from an interrupted slide is reused. A new one starts at the opacity that
    // matches m_slide, which is 0 for a card fully slid out.
    if (!m_fade) {
        m_fade = new QGraphicsOpacityEffect(this);
        m_fade->setOpacity(1.0 - m_slide);
        setGraphicsEffect(m_fade);
    }
    m_visibility->stop();
    m_visibility->setEasingCurve(show ? visibilityCurve() : QEasingCurve(QEasingCurve::InCubic));
    m_visibility->setStartValue(m_slide);
    m_visibility->setEndValue(show ? 0.0 : 1.0);
    m_visibility->start();
}

void FloatingChatToolbar::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    // Set before the rest, because cardHeight() and applyShown() below read it.
    m_expanded = expanded;
    if (expanded) {
        // After the next collapse the inline list then depends on the session having messages, not
        // on this earlier submit.
        m_showInlineResponse = false;
        // A new panel each time: an empty draft, the input focused, the conversation at its end.
        m_panel = new ChatPanelView(
            ChatPanelView::Services { m_services.manager, m_services.keys, m_services.clock },
            [this] { setExpanded(false); }, m_expandedContent);
        m_expandedContent->layout()->addWidget(m_panel);
        m_collapsed->hide();
        m_expandedContent->show();
        m_card->setRadius(kExpandedRadius);
    } else {
        // Later: the collapse comes from a button inside the panel.
        if (m_panel) {
            // Hidden at once, so the layout gives it no room until the deletion happens.
            m_panel->hide();
            m_panel->deleteLater();
        }
        m_panel = nullptr;
        m_expandedContent->hide();
        m_collapsed->show();
        m_card->setRadius(kCollapsedRadius);
        // Must come before animateHeight(), which takes its target from the collapsed content's
        // size hint.
        refreshCollapsed();
    }
    animateHeight();
    // A collapse may remove the last reason to be shown; the card then slides out while it
    // shrinks.
    applyShown();
}

void FloatingChatToolbar::setPanelHeight(int height)
{
    // Only the lower bound applies to the stored height; shownPanelHeight() applies the upper one
    // when it is read.
    m_panelHeight = qMax(ChatDragHandle::kMinHeight, height);
    m_heightAnimation->stop();
    // Stopping an animation midway does not emit finished, so this is reset by hand. Otherwise
    // cardHeight() would keep returning the last step and a drag would have no effect.
    m_animatedHeight = -1;
    updateGeometry();
    resizeEvent(nullptr);
}

// Caps the stored height without changing it: 400 in an area 400 high shows as 340, and is 400
// again once the area grows to 600, where the limit is 510.
int FloatingChatToolbar::shownPanelHeight() const
{
    const int area = parentWidget() ? parentWidget()->height() : 800;
    return qMin(m_panelHeight, static_cast<int>(kMaxPanelRatio * area));
}

void FloatingChatToolbar::submitCollapsedInput()
{
    const QString text = m_askField->text().trimmed();
    if (text.isEmpty())
        return;
    // Cleared before the send, because takeBackUnsent() puts a question back only into a field
    // without text.
    m_askField->clear();
    // The field keeps the keyboard focus after sending.
    QTimer::singleShot(0, m_askField, [field = m_askField] { field->setFocus(Qt::OtherFocusReason); });
    // Set before the send, so that a refresh during it already shows the list of a session with no
    // messages yet.
    m_showInlineResponse = true;
    m_services.manager.sendMessageWhenReady(text);
    refreshCollapsed();
}

// A field holding only spaces counts as empty, and its content is replaced.
void FloatingChatToolbar::takeBackUnsent()
{
    // Expanded, the panel's input takes it.
    if (m_expanded || !m_services.manager.unsentMessage() || !m_askField->text().trimmed().isEmpty())
        return;
    if (const std::optional<QString> text = m_services.manager.takeUnsentMessage())
        m_askField->setText(*text);
}

void FloatingChatToolbar::refreshCollapsed()
{
    ChatSessionManager& manager = m_services.manager;
    ChatSession* session = manager.activeSession();
    const bool hasInline = session && (m_showInlineResponse || !session->messages().isEmpty());
    const std::optional<QString> error = manager.errorMessage();
    // A question sent with no session to show: say why none started, where its answer would have been.
    const bool showError = !session && m_showInlineResponse && error && !manager.isStartingSession();
    if (showError && m_inlineErrorText->text() != *error)
        m_inlineErrorText->setText(*error);
    m_inline->setVisible(hasInline);
    m_inlineError->setVisible(showError);
    // The unsent row follows the manager by itself, but the divider below it has to count it here.
    m_inlineDivider->setVisible(hasInline || showError || manager.unsentMessage());
    m_badge->setVisible(session != nullptr);
    if (session) {
        const SessionStatus status = session->status();
        const bool live
            = status == SessionStatus::Starting || status == SessionStatus::Running || status == SessionStatus::Ready;
        const QColor colour = live ? QColor(0x2E, 0xA0, 0x43) : QColor(0x8E, 0x8E, 0x93);
        // Redrawn only when the live state changes or there is no dot yet.
        if (m_badgeDot->property("live") != live || m_badgeDot->pixmap().isNull()) {
            m_badgeDot->setProperty("live", live);
            m_badgeDot->setPixmap(badgeDot(colour));
        }
        if (m_badgeTitle->text() != session->title())
            m_badgeTitle->setText(session->title());
    }
    // Parts shown or hidden above change the collapsed height, so the parent has to ask for it
    // again.
    updateGeometry();
}

int FloatingChatToolbar::cardWidth() const
{
    const int area = parentWidget() ? parentWidget()->width() : 800;
    return static_cast<int>(kMaxWidthRatio * area);
}

int FloatingChatToolbar::cardHeight() const
{
    if (m_animatedHeight >= 0)
        return m_animatedHeight;
    if (m_expanded)
        return m_handle->sizeHint().height() + shownPanelHeight();
    return m_collapsed->sizeHint().height();
}

void FloatingChatToolbar::animateHeight()
{
    // The height on screen may be a step of an animation interrupted here. With m_animatedHeight
    // cleared, cardHeight() gives the final height instead of that step.
    const int from = m_card->height();
    m_heightAnimation->stop();
    m_animatedHeight = -1;
    const int to = cardHeight();
    if (!isVisible() || from <= 0 || from == to) {
        updateGeometry();
        resizeEvent(nullptr);
        return;
    }
    m_heightAnimation->setStartValue(from);
    m_heightAnimation->setEndValue(to);
    m_heightAnimation->start();
}

// Room for the shadow is added left, right and above, but not below, where the card meets the
// widget's edge: a card of 600 by 48 asks for 624 by 60.
QSize FloatingChatToolbar::sizeHint() const
{
    return { cardWidth() + 2 * kShadow, cardHeight() + kShadow };
}

// Takes the shadow's room off again and adds the slide. In a widget 60 high the card is 48 high;
// its top is at 12 for m_slide 0, at 42 for 0.5 and at 72 for 1, which is below the widget and so
// clipped away.
QRect FloatingChatToolbar::cardRect() const
{
    const int cardH = height() - kShadow;
    const int offset = qRound(m_slide * (cardH + kShadow));
    return { kShadow, kShadow + offset, width() - 2 * kShadow, cardH };
}

void FloatingChatToolbar::resizeEvent(QResizeEvent* event)
{
    if (event)
        QWidget::resizeEvent(event);
    m_card->setGeometry(cardRect());
    update();
}

void FloatingChatToolbar::paintEvent(QPaintEvent*)
{
    // The card's shadow: black at 0.15 in all, spread over kShadow, shifted up a little.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF card = QRectF(cardRect()).translated(0, -4);
    const qreal radius = m_card->radius();
    // Six rounded rectangles, from 12 down to 2 pixels larger than the card on each side, are
    // painted over one another. Alpha grows from about 0.004 for the largest to 0.021 for the
    // smallest, and they overlap near the card, so the shadow darkens inwards.
    for (int i = kShadow; i > 0; i -= 2) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.15 * 2.0 / kShadow * (1.0 - qreal(i) / (kShadow + 2)));
        painter.setBrush(shade);
        painter.drawRoundedRect(card.adjusted(-i, -i, i, i), radius + i, radius + i);
    }
}

// This can also arrive while the card is sliding out; applyShown() then turns the slide around.
void FloatingChatToolbar::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    m_detector.forceShow();
    applyShown();
}

void FloatingChatToolbar::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    applyShown();
}

bool FloatingChatToolbar::eventFilter(QObject* watched, QEvent* event)
{
    // Both events change what sizeHint() returns: the first through the card's content, the second
    // through the parent's area.
    if (watched == m_card && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    else if (watched == parentWidget() && event->type() == QEvent::Resize)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

// Null while collapsed. Reading the QPointer needs the complete ChatPanelView type, which the
// header only forward-declares.
ChatPanelView* FloatingChatToolbar::panel() const
{
    return m_panel;
}

/*
 * Shows one permission step as a card whose look follows from two inputs, the status and whether
 * the card is current. Both setters end in refresh(), which picks the trailing page, recolours the
 * icon and moves m_highlight towards 0 or 1, by animation or at once. Painting reads m_highlight
 * to blend the border, fill and badge, so a frame in the middle of the animation is drawn by the
 * same code as the end states. Clicks on the buttons leave as signals; the card changes no
 * permission itself.
 */
#include "onboarding/PermissionCard.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

// Moves each channel linearly from one colour to the other: from 0 to 200 with amount 0.15 gives
// 30. Alpha is not carried over, so the result is opaque.
QColor mix(const QColor& from, const QColor& to, qreal amount)
{
    const auto channel = [amount](int a, int b) { return qRound(a + (b - a) * amount); };
    return QColor(channel(from.red(), to.red()), channel(from.green(), to.green()), channel(from.blue(), to.blue()));
}

QFont scaledFont(const QFont& base, qreal delta, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    // setPointSizeF() needs a size above zero, and pointSizeF() is -1 for a font sized in pixels;
    // the floor of 6 covers both a small base and that case.
    font.setPointSizeF(std::max(6.0, base.pointSizeF() + delta));
    font.setWeight(weight);
    return font;
}

// The values are page indexes in m_trailing, so they must keep the order in which addTrailing()
// adds the pages.
enum Page { ProgressPage, CheckPage, ButtonsPage, NothingPage };

} // namespace

PermissionCard::PermissionCard(const PermissionStep& step, QWidget* parent)
    : QWidget(parent)
    , m_step(step)
    , m_animation(new QVariantAnimation(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    // The first three calls set the order from left to right. makeAnimations() needs m_trailing,
    // and refresh() uses the icon, the pages and both animations, so it comes last.
    addBadge(row);
    addText(row);
    addTrailing(row);
    makeAnimations();
    refresh();
}

// The step's symbol on its badge.
void PermissionCard::addBadge(QHBoxLayout* row)
{
    // The badge's rounded square is painted by the card, under the icon.
    m_badge = new QWidget(this);
    m_badge->setFixedSize(kBadgeSize, kBadgeSize);
    auto* badgeLayout = new QHBoxLayout(m_badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    m_icon = new SymbolIcon(m_step.systemImage, palette().color(QPalette::PlaceholderText), 22, m_badge);
    badgeLayout->addWidget(m_icon, 0, Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
}

// The title (with "Optional" beside it for an optional step) and the subtitle.
void PermissionCard::addText(QHBoxLayout* row)
{
    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* title = new QLabel(m_step.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(scaledFont(font(), 0, QFont::DemiBold));
    titleRow->addWidget(title);
    if (m_step.isOptional) {
        auto* optional = new QLabel(tr("Optional"), this);
        optional->setTextFormat(Qt::PlainText);
        optional->setFont(scaledFont(font(), -3));
        // An alpha of 38 out of 255 gives a grey of about 15 % behind the label.
        optional->setStyleSheet(QStringLiteral("QLabel { color: palette(placeholder-text); background: "
                                               "rgba(128, 128, 128, 38); border-radius: 4px; padding: 2px 6px; }"));
        titleRow->addWidget(optional);
    }
    titleRow->addStretch(1);
    text->addLayout(titleRow);
    auto* subtitle = new QLabel(m_step.subtitle, this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setWordWrap(true);
    subtitle->setFont(scaledFont(font(), -2));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    // The subtitle wraps but gets the height of three lines at most.
    subtitle->setMaximumHeight(QFontMetrics(subtitle->font()).lineSpacing() * 3);
    text->addWidget(subtitle);
    row->addLayout(text, 1);
}

// The trailing area: one page each for progress, the check mark, the buttons and nothing.
void PermissionCard::addTrailing(QHBoxLayout* row)
{
    m_trailing = new QStackedWidget(this);
    // Adds the next page, with the child in its middle, and returns the page's layout so that a
    // second button can go below the first. The layout gives a child created without a parent to
    // the page.
    auto centred = [this](QWidget* child) {
        auto* page = new QWidget(m_trailing);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        if (child)
            layout->addWidget(child, 0, Qt::AlignCenter);
        m_trailing->addWidget(page);
        return layout;
    };
    m_progress = new BusyIndicator;
    centred(m_progress);
    m_check = new SymbolIcon(QStringLiteral("checkmark.circle.fill"), kGreen, 26);
    centred(m_check);
    m_request = new QPushButton(m_step.buttonLabel);
    m_request->setAutoDefault(false);
    // The prominent style: the accent colour under the label.
    QPalette prominent = m_request->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText, prominent.color(QPalette::HighlightedText));
    m_request->setPalette(prominent);
    QVBoxLayout* buttons = centred(m_request);
    if (m_step.isOptional) {
        m_skip = new QPushButton(tr("Skip"));
        m_skip->setFlat(true);
        m_skip->setAutoDefault(false);
        m_skip->setFont(scaledFont(font(), -2));
        m_skip->setForegroundRole(QPalette::PlaceholderText);
        buttons->addWidget(m_skip, 0, Qt::AlignCenter);
        connect(m_skip, &QPushButton::clicked, this, &PermissionCard::skipped);
    }
    // The page without a child is NothingPage: it keeps the area in place while there is nothing
    // to show.
    centred(nullptr);
    // A stacked widget asks for the size of its largest page, so with a fixed width policy the
    // text beside it does not wrap anew when the page changes.
    m_trailing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    connect(m_request, &QPushButton::clicked, this, &PermissionCard::requested);
}

void PermissionCard::makeAnimations()
{
    // A new trailing area fades in, eased out, in place of the spring it would have elsewhere.
    m_trailingOpacity = new QGraphicsOpacityEffect(m_trailing);
    // The effect is on only during a fade; otherwise the trailing area paints directly.
    m_trailingOpacity->setEnabled(false);
    m_trailing->setGraphicsEffect(m_trailingOpacity);
    m_trailingFade = new QVariantAnimation(this);
    m_trailingFade->setEasingCurve(QEasingCurve::OutCubic);
    m_trailingFade->setStartValue(0.0);
    m_trailingFade->setEndValue(1.0);
    connect(m_trailingFade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { m_trailingOpacity->setOpacity(value.toReal()); });
    connect(m_trailingFade, &QAbstractAnimation::finished, this, [this] { m_trailingOpacity->setEnabled(false); });

    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    // m_highlight is the animation's present value, which painting and fillColour() read, so each
    // change of it needs a repaint.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_highlight = value.toReal();
        update();
    });
}

// An unchanged value returns early, here and in setCurrent(), so a caller may pass the full state
// each time without restarting an animation.
void PermissionCard::setStatus(Status status)
{
    if (m_status == status)
        return;
    m_status = status;
    refresh();
}

void PermissionCard::setCurrent(bool current)
{
    if (m_current == current)
        return;
    m_current = current;
    refresh();
}

bool PermissionCard::isHighlighted() const
{
    return m_current && (m_status == Status::denied || m_status == Status::notDetermined);
}

// Unknown and granted decide alone. Only a missing permission asks whether the card is current, so
// the buttons are on no other card.
PermissionCard::Trailing PermissionCard::trailing() const
{
    switch (m_status) {
    case Status::unknown:
        return Trailing::progress;
    case Status::granted:
        return Trailing::check;
    case Status::denied:
    case Status::notDetermined:
        break;
    }
    return m_current ? Trailing::buttons : Trailing::nothing;
}

QWidget* PermissionCard::checkMark() const
{
    return m_check;
}

// Brings the page, the icon colour and the highlight in line with m_status, m_current and the
// palette. It may run at any time after construction: what already matches is left alone or set
// again to the same value.
void PermissionCard::refresh()
{
    // Indexed by the value of Trailing, so the entries must follow the order of that enum.
    static constexpr Page kPages[] = { ProgressPage, CheckPage, ButtonsPage, NothingPage };
    const int page = kPages[static_cast<int>(trailing())];
    if (page != m_trailing->currentIndex()) {
        m_trailing->setCurrentIndex(page);
        if (isVisible() && m_animationDuration > 0) {
            // The opacity goes to 0 before the effect is enabled, so the new page does not flash
            // at full strength. Stopping a fade halfway does not emit finished(), so the effect
            // stays enabled for the restart.
            m_trailingOpacity->setOpacity(0);
            m_trailingOpacity->setEnabled(true);
            m_trailingFade->stop();
            m_trailingFade->setDuration(m_animationDuration);
            m_trailingFade->start();
        }
    }

    const QColor accent = palette().color(QPalette::Highlight);
    if (m_status == Status::granted)
        m_icon->setSymbol(m_step.systemImage, kGreen);
    else if (isHighlighted())
        m_icon->setSymbol(m_step.systemImage, accent);
    else
        m_icon->setSymbol(m_step.systemImage, palette().color(QPalette::PlaceholderText));

    const qreal target = isHighlighted() ? 1.0 : 0.0;
    if (m_animation->state() == QAbstractAnimation::Running)
        m_animation->stop();
    // qFuzzyCompare() compares relative to the size of the numbers and is no use against 0, hence
    // the 1 added to both sides. A hidden card, or one with no duration, jumps to the target.
    if (qFuzzyCompare(m_highlight + 1, target + 1) || m_animationDuration <= 0 || !isVisible()) {
        m_highlight = target;
        update();
        return;
    }
    m_animation->setDuration(m_animationDuration);
    // Starting from the present value avoids a jump when the direction turns: at 0.4 on the way
    // up, the way back runs from 0.4 to 0, over the full duration.
    m_animation->setStartValue(m_highlight);
    m_animation->setEndValue(target);
    m_animation->start();
}

// Gives the opaque colour that results from laying the colour over the window background at this
// opacity.
QColor PermissionCard::blendOverWindow(const QColor& colour, qreal opacity) const
{
    return mix(palette().color(QPalette::Window), colour, opacity);
}

// At m_highlight 0 this is the palette's Base, at 1 the window colour with 6 % of the accent; in
// between the two are mixed.
QColor PermissionCard::fillColour() const
{
    return mix(
        palette().color(QPalette::Base), blendOverWindow(palette().color(QPalette::Highlight), 0.06), m_highlight);
}

void PermissionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);

    const QColor border
        = mix(blendOverWindow(palette().color(QPalette::Mid), 0.5), blendOverWindow(accent, 0.3), m_highlight);
    QPainterPath card;
    // A pen 1 wide is centred on its path, so the inset of half a pixel puts the border on whole
    // pixels inside the widget.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fillColour());
    painter.drawPath(card);

    // The accent share grows with the highlight: at m_highlight 0.5 it is 0.15 * 0.5 = 0.075.
    // Green for granted does not depend on the animation.
    QColor badge = palette().color(QPalette::Base);
    if (m_status == Status::granted)
        badge = mix(fillColour(), kGreen, 0.15);
    else if (isHighlighted())
        badge = mix(fillColour(), accent, 0.15 * m_highlight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(badge);
    // m_badge is a direct child of the card, so its geometry is already in the card's coordinates.
    painter.drawRoundedRect(QRectF(m_badge->geometry()), kCornerRadius, kCornerRadius);
}

void PermissionCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icon was given a colour from the palette of that moment, so a new palette has to be
    // passed on to it.
    if (event->type() == QEvent::PaletteChange)
        refresh();
}

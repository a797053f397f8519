/*
 * Ties a search field, a match counter and three buttons to a shared InDocumentSearch and passes
 * the same actions on to the host's callbacks. Typing goes into the model, and the model's signals
 * come back to refresh(), which sets the counter and the buttons. overlay() is an optional second
 * step that adds the host filter and the animations, which followActive() then runs in or out as
 * the model's active state changes. Showing the bar installs an application-wide event filter for
 * Escape; hiding or destroying it takes the filter out.
 */
#include "search/InDocumentSearchBar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>

#include "search/InDocumentSearch.h"
#include "search/SearchStyle.h"
#include "widgets/SymbolIcon.h"

namespace
{

QToolButton* borderless(const QString& symbol, const QString& name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(QIcon(SymbolIcon::pixmap(symbol, SearchStyle::fadedText(parent, 0.55), 10, 2.0)));
    button->setIconSize(QSize(10, 10));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 2px; background: transparent; }"));
    return button;
}

} // namespace

InDocumentSearchBar::InDocumentSearchBar(InDocumentSearch& search, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_search(search)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("inDocumentSearchBar"));
    setMaximumWidth(kMaxWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(6);
    row->addWidget(new SymbolIcon(QStringLiteral("magnifyingglass"), SearchStyle::fadedText(this, 0.55), 11, this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("findField"));
    m_field->setFrame(false);
    m_field->setPlaceholderText(tr("Find in document..."));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QFont font = m_field->font();
    font.setPixelSize(12);
    m_field->setFont(font);
    m_field->setText(m_search.query());
    row->addWidget(m_field, 1);
    m_counter = new QLabel(this);
    m_counter->setObjectName(QStringLiteral("findCounter"));
    m_counter->setTextFormat(Qt::PlainText);
    QFont small = m_counter->font();
    small.setPixelSize(10);
    small.setStyleHint(QFont::Monospace); // digits of equal width
    m_counter->setFont(small);
    row->addWidget(m_counter);
    m_previous = borderless(QStringLiteral("chevron.up"), QStringLiteral("findPrevious"), this);
    m_next = borderless(QStringLiteral("chevron.down"), QStringLiteral("findNext"), this);
    m_close = borderless(QStringLiteral("xmark"), QStringLiteral("findClose"), this);
    m_previous->setToolTip(tr("Previous Match"));
    m_next->setToolTip(tr("Next Match"));
    m_close->setToolTip(tr("Close"));
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_close);

    // textEdited fires for typing but not for setText, so the setText below does not come back
    // here.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_search.setQuery(text); });
    connect(m_field, &QLineEdit::returnPressed, this, &InDocumentSearchBar::next);
    connect(m_previous, &QToolButton::clicked, this, &InDocumentSearchBar::previous);
    connect(m_next, &QToolButton::clicked, this, &InDocumentSearchBar::next);
    connect(m_close, &QToolButton::clicked, this, &InDocumentSearchBar::dismiss);
    // Every change of the query, typed or made by the model; not the value the bar starts with.
    connect(&m_search, &InDocumentSearch::queryChanged, this, [this] {
        // Setting an equal text would still move the cursor to the end while the user types in the
        // middle.
        if (m_field->text() != m_search.query())
            m_field->setText(m_search.query());
        refresh();
        if (m_callbacks.onQueryChanged)
            m_callbacks.onQueryChanged(m_search.query());
    });
    connect(&m_search, &InDocumentSearch::matchingEntryIDsChanged, this, &InDocumentSearchBar::refresh);
    connect(&m_search, &InDocumentSearch::currentMatchIndexChanged, this, &InDocumentSearchBar::refresh);
    refresh();
}

InDocumentSearchBar::~InDocumentSearchBar()
{
    // The hideEvent override is out of reach once this destructor has run, so a bar destroyed
    // while shown takes its filter out here.
    if (m_escapeFilter)
        qApp->removeEventFilter(this);
}

// Needs a parent, and is meant for one call, as each adds an animation group and another
// connection. followActive() and followHostSize() use m_animation, which exists only from here on;
// the connection below and m_overlay keep them from running earlier.
void InDocumentSearchBar::overlay()
{
    m_overlay = true;
    parentWidget()->installEventFilter(this);
    auto* opacity = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity);
    m_animation = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(opacity, "opacity", m_animation);
    fade->setDuration(int(kSlide.count()));
    auto* slide = new QPropertyAnimation(this, "pos", m_animation);
    slide->setDuration(int(kSlide.count()));
    slide->setEasingCurve(QEasingCurve::OutCubic);
    // The order counts: followActive() and followHostSize() fetch the fade as animation 0 and the
    // slide as animation 1 and cast without a check.
    m_animation->addAnimation(fade);
    m_animation->addAnimation(slide);
    connect(m_animation, &QAbstractAnimation::finished, this, [this] {
        // The end of the slide-in arrives here too, so the bar hides only if the model is
        // inactive.
        if (!m_search.isActive())
            hide();
    });
    connect(&m_search, &InDocumentSearch::isActiveChanged, this, &InDocumentSearchBar::followActive);
    setVisible(false);
    // The connection reports only later changes, so a model that is already active brings the bar
    // in now.
    if (m_search.isActive())
        followActive();
}

QRect InDocumentSearchBar::restingGeometry() const
{
    const QWidget* host = parentWidget();
    // A width hint of 200 gives 260 and one of 400 gives 340. In a host 1000 wide, a bar of 260
    // gets x = 1000 - 16 - 260 = 724.
    const int width = qMin(kMaxWidth, qMax(sizeHint().width(), 260));
    const int x = (host ? host->width() : width) - kTrailingInset - width;
    return QRect(x, kTopInset, width, sizeHint().height());
}

void InDocumentSearchBar::followActive()
{
    const bool active = m_search.isActive();
    const QRect resting = restingGeometry();
    // Just out of sight over the host's top edge: a bar 30 high slides between y = -30 and y = 8.
    const QPoint above(resting.x(), -resting.height());
    auto* fade = static_cast<QPropertyAnimation*>(m_animation->animationAt(0));
    auto* slide = static_cast<QPropertyAnimation*>(m_animation->animationAt(1));
    m_animation->stop();
    if (active) {
        setGeometry(QRect(above, resting.size()));
        show();
        raise();
    }
    fade->setStartValue(active ? 0.0 : 1.0);
    fade->setEndValue(active ? 1.0 : 0.0);
    // Leaving starts from the present position, so a slide-in cut short turns back from where it
    // is.
    slide->setStartValue(active ? above : pos());
    slide->setEndValue(active ? resting.topLeft() : above);
    m_animation->start();
}

void InDocumentSearchBar::followHostSize()
{
    const QRect resting = restingGeometry();
    if (m_animation->state() != QAbstractAnimation::Running) {
        setGeometry(resting);
        return;
    }
    // A bar that came up before its host was laid out slides on, into the corner of the host's real size.
    auto* slide = static_cast<QPropertyAnimation*>(m_animation->animationAt(1));
    // Only x changes in the start value, and the bar keeps its current y below, so the slide goes
    // on without starting over.
    slide->setStartValue(QPoint(resting.x(), slide->startValue().toPoint().y()));
    slide->setEndValue(resting.topLeft());
    setGeometry(QRect(QPoint(resting.x(), y()), resting.size()));
}

// Serves two watched objects: the host, for its size, and, while the bar is shown, the
// application, for Escape. The host still gets its resize event. An inactive bar skips it, since
// followActive() works out the geometry afresh.
bool InDocumentSearchBar::eventFilter(QObject* watched, QEvent* event)
{
    if (m_overlay && watched == parentWidget() && event->type() == QEvent::Resize && m_search.isActive()) {
        followHostSize();
        return false;
    }
    // Escape anywhere in the application while the bar is shown: it closes the bar and reaches nothing else
    // (accepting the override keeps it from triggering a shortcut such as "Close Chat").
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // During the slide-out the bar is still visible but the model is inactive, so Escape goes
        // on to other controls, as Shift+Escape does at any time. Only the KeyPress dismisses; the
        // override that precedes it is just claimed.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && m_search.isActive()) {
            event->accept();
            if (event->type() == QEvent::KeyPress)
                dismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void InDocumentSearchBar::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_escapeFilter) {
        qApp->installEventFilter(this);
        m_escapeFilter = true;
    }
    // Three requests, as the window may take a moment to accept the focus after the bar appears.
    for (int delay : { 50, 150, 300 })
        QTimer::singleShot(delay, this, [this] {
            // The bar may have been hidden again before the timer fires.
            if (isVisible())
                m_field->setFocus(Qt::OtherFocusReason);
        });
}

void InDocumentSearchBar::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (m_escapeFilter) {
        qApp->removeEventFilter(this);
        m_escapeFilter = false;
    }
}

void InDocumentSearchBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The bottom gives up 2 pixels more to make room for the shadow: in a bar 30 high the card
    // ends at 27.5 and the shadow at 29.5.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -2.5);
    // A soft shadow below, the translucent card, then a thin inner line.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 38));
    painter.drawRoundedRect(card.translated(0, 2), 8, 8);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94);
    painter.setBrush(fill);
    painter.drawRoundedRect(card, 8, 8);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(SearchStyle::fadedText(this, 0.08), 0.5));
    // Moved in by half the pen's width of 0.5, so the line stays within the card's edge.
    painter.drawRoundedRect(card.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
}

void InDocumentSearchBar::refresh()
{
    const qsizetype count = m_search.matchingEntryIDs().size();
    m_counter->setVisible(!m_search.query().isEmpty());
    QPalette palette = m_counter->palette();
    if (count == 0) {
        m_counter->setText(tr("No matches"));
        palette.setColor(QPalette::WindowText, SearchStyle::fadedText(this, 0.3));
    } else {
        // The index counts from 0: index 1 with three matches reads "2 of 3".
        m_counter->setText(tr("%1 of %2").arg(m_search.currentMatchIndex() + 1).arg(count));
        palette.setColor(QPalette::WindowText, SearchStyle::fadedText(this, 0.55));
    }
    m_counter->setPalette(palette);
    m_previous->setEnabled(count > 0);
    m_next->setEnabled(count > 0);
}

// The model moves first, so onNext can read it after the step. Return comes here even without
// matches, when the button is disabled.
void InDocumentSearchBar::next()
{
    m_search.nextMatch();
    if (m_callbacks.onNext)
        m_callbacks.onNext();
}

void InDocumentSearchBar::previous()
{
    m_search.previousMatch();
    if (m_callbacks.onPrevious)
        m_callbacks.onPrevious();
}

// Serves the close button and Escape. Nothing hides the bar here: after overlay(), isActiveChanged
// leads to followActive(), and the end of its animation hides the bar.
void InDocumentSearchBar::dismiss()
{
    m_search.dismiss();
    if (m_callbacks.onDismiss)
        m_callbacks.onDismiss();
}

/*
 * A search field that folds into a single button. setActive() switches between the two forms and
 * animates the width, while applyActive() shows the matching parts. Text changed by the user goes
 * through writeQuery(), which stores it and emits queryChanged(); a commit, where there is one,
 * follows. setActive() and setQuery() emit none of the bar's own signals, so an owner can push
 * state in, even from a handler of those signals, without setting off another round.
 */
#include "search/ToolbarSearchBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QToolButton>
#include <QVariantAnimation>

#include "search/AutoFocusTextField.h"
#include "widgets/SymbolIcon.h"

namespace
{

QColor secondary(const QWidget* widget)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.55);
    return color;
}

QColor tertiary(const QWidget* widget)
{
    QColor color = widget->palette().color(QPalette::WindowText);
    color.setAlphaF(0.3);
    return color;
}

QToolButton* plainButton(const QString& symbol, const QColor& color, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setCursor(Qt::ArrowCursor);
    button->setIcon(QIcon(SymbolIcon::pixmap(symbol, color, size, parent->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    return button;
}

} // namespace

ToolbarSearchBar::ToolbarSearchBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("toolbarSearchBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_openButton = plainButton(QStringLiteral("magnifyingglass"), secondary(this), 13, this);
    m_openButton->setObjectName(QStringLiteral("searchOpenButton"));
    m_openButton->setFixedSize(kCollapsedWidth, kCollapsedWidth);
    m_openButton->setToolTip(tr("Search (Ctrl+Shift+F)"));
    // setActive() is silent, so the click reports the change itself.
    connect(m_openButton, &QToolButton::clicked, this, [this] {
        setActive(true);
        emit activeChanged(true);
    });
    row->addWidget(m_openButton);

    m_expanded = new QWidget(this);
    auto* content = new QHBoxLayout(m_expanded);
    content->setContentsMargins(6, 2, 6, 2);
    content->setSpacing(4);
    auto* icon = new SymbolIcon(QStringLiteral("magnifyingglass"), secondary(this), 12, m_expanded);
    content->addWidget(icon);
    m_field = new AutoFocusTextField(m_expanded);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(tr("Search notes & transcripts..."));
    QFont font = m_field->font();
    font.setPixelSize(12);
    m_field->setFont(font);
    m_field->setFixedHeight(18);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    content->addWidget(m_field, 1);
    m_clearButton = plainButton(QStringLiteral("xmark.circle.fill"), tertiary(this), 10, m_expanded);
    m_clearButton->setObjectName(QStringLiteral("searchClearButton"));
    m_clearButton->setToolTip(tr("Clear"));
    content->addWidget(m_clearButton);
    m_closeButton = plainButton(QStringLiteral("xmark"), secondary(this), 10, m_expanded);
    m_closeButton->setObjectName(QStringLiteral("searchCloseButton"));
    m_closeButton->setToolTip(tr("Close Search"));
    content->addWidget(m_closeButton);
    row->addWidget(m_expanded);

    // Every edit by the user (not a text set by the program): the text first, then the commit.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        writeQuery(text);
        emit committed();
    });
    // The edits before it have already written the text, so Return only commits.
    connect(m_field, &QLineEdit::returnPressed, this, &ToolbarSearchBar::committed);
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        writeQuery(QString());
        emit committed();
    });
    // Closing empties the query but does not commit. Listeners hear of the closing first and then
    // of the empty text.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        setActive(false);
        emit activeChanged(false);
        writeQuery(QString());
    });

    m_widthAnimation = new QVariantAnimation(this);
    m_widthAnimation->setDuration(static_cast<int>(kExpandDuration.count()));
    m_widthAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Each step fixes the width anew, so the layout around the bar moves along with it.
    connect(m_widthAnimation, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setFixedWidth(value.toInt()); });

    // The first width is set without animation; applyActive() then brings the parts into line with
    // m_active.
    setFixedWidth(kCollapsedWidth);
    setFixedHeight(24);
    applyActive();
}

ToolbarSearchBar::~ToolbarSearchBar() = default;

void ToolbarSearchBar::setActive(bool active)
{
    // A repeated call must not restart the animation.
    if (m_active == active)
        return;
    m_active = active;
    m_widthAnimation->stop();
    // Starts from the present width, so a switch made halfway through turns back from there with
    // no jump.
    m_widthAnimation->setStartValue(width());
    m_widthAnimation->setEndValue(active ? kExpandedWidth : kCollapsedWidth);
    m_widthAnimation->start();
    applyActive();
}

// setText() raises textChanged() but not textEdited(), so a text set here does not come back as an
// edit and a commit.
void ToolbarSearchBar::setQuery(const QString& query)
{
    m_query = query;
    // Only a different text is written, so the caret and the selection survive the commits made while typing.
    if (m_field->text() != query)
        m_field->setText(query);
    refreshClearButton();
}

// Exactly one of the open button and the expanded row is set to show.
void ToolbarSearchBar::applyActive()
{
    m_openButton->setVisible(!m_active);
    // Showing the row shows the field again, which takes the focus again.
    m_expanded->setVisible(m_active);
    refreshClearButton();
}

// Stores first, so a handler of queryChanged() that calls setQuery() with the same text finds
// nothing to change in the field.
void ToolbarSearchBar::writeQuery(const QString& query)
{
    setQuery(query);
    emit queryChanged(query);
}

// Goes by m_query, so a change of it must be followed by this call, as in setQuery().
void ToolbarSearchBar::refreshClearButton()
{
    m_clearButton->setVisible(!m_query.isEmpty());
}

#include "shell/HomeView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "widgets/SymbolIcon.h"

namespace
{

// One empty card: a rounded rectangle in the control background colour, outlined inside in the separator colour.
class WireframeCardView : public QWidget
{
public:
    explicit WireframeCardView(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(HomeView::kCardHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 1 px line lies on the inside edge: the path runs half a pixel in.
        const QRectF inner = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1.0));
        painter.setBrush(palette().color(QPalette::Base));
        painter.drawRoundedRect(inner, 8, 8);
    }
};

// The card column: as wide as offered up to 480 px, so centring it keeps it at 480 px in a wide column.
class CardColumn : public QWidget
{
public:
    explicit CardColumn(QWidget* parent)
        : QWidget(parent)
    {
        setMaximumWidth(HomeView::kColumnWidth);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return { HomeView::kColumnWidth, QWidget::sizeHint().height() }; }
};

} // namespace

HomeView::HomeView(int cardCount, QWidget* parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->addStretch(1);

    // With no card to show the screen is an empty state: its symbol, the title and the note.
    if (cardCount == 0) {
        QColor faded = palette().color(QPalette::WindowText);
        faded.setAlphaF(0.3F);
        m_symbol = new SymbolIcon(QStringLiteral("house"), faded, kSymbolSize, this);
        layout->addWidget(m_symbol, 0, Qt::AlignHCenter);
        layout->addSpacing(12);
    }

    auto* title = new QLabel(tr("Orvane Home"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 2.0);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    // Across the whole width, centred within it: a wrapped label gets the height of its lines only there.
    layout->addWidget(title);

    layout->addSpacing(4);
    auto* note = new QLabel(tr("Updates from Orvane will appear here"), this);
    QFont noteFont = note->font();
    noteFont.setPointSizeF(noteFont.pointSizeF() * 0.92);
    note->setFont(noteFont);
    note->setForegroundRole(QPalette::PlaceholderText);
    note->setAlignment(Qt::AlignHCenter);
    note->setWordWrap(true);
    layout->addWidget(note);

    layout->addSpacing(32);
    auto* column = new CardColumn(this);
    auto* cards = new QVBoxLayout(column);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(kCardSpacing);
    for (int index = 0; index < cardCount; ++index) {
        auto* card = new WireframeCardView(column);
        cards->addWidget(card);
        m_cards.append(card);
    }
    layout->addWidget(column, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

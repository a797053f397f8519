/*
 * Lays out two exclusive tab buttons and, pushed to the far end by a stretch, a control made of a
 * spinner, an icon, a label and a button. Clicks leave as signals and start nothing here: the
 * owner answers them by calling select() or one of the show functions. Those set the widgets
 * afresh from the state passed in, of which the bar keeps no copy. The Summary tab's opacity
 * effect is made while building, and the show functions rely on it.
 */
#include "meeting/MeetingDetailTabBar.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "meeting/IngestControlState.h"
#include "meeting/MeetingDetailStyle.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

using MeetingDetailStyle::plainLabel;
using MeetingDetailStyle::withAlpha;

namespace
{

/// The widest the ingest control's one-line status (the summary's progress, a failure) grows before it is cut.
constexpr int kIngestLineWidth = 320;

} // namespace

MeetingDetailTabBar::MeetingDetailTabBar(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    buildTabs();
    layout->addWidget(m_transcriptTab);
    layout->addWidget(m_summaryTab);
    layout->addStretch();
    buildIngestControl();
    layout->addWidget(m_ingestControl);
    // The tabs report clicked, not toggled, so a select() from the owner does not come back to it
    // as another tabClicked.
    connect(m_transcriptTab, &QPushButton::clicked, this, [this] { emit tabClicked(MeetingDetailTab::transcript); });
    connect(m_summaryTab, &QPushButton::clicked, this, [this] { emit tabClicked(MeetingDetailTab::summary); });
}

void MeetingDetailTabBar::buildTabs()
{
    // The selected tab: semibold in the text colour on the accent at 12 %; the other regular and secondary.
    const auto rgba = [](const QColor& c, int percent) {
        // The last marker is followed by a literal percent sign: black at 60 gives "rgba(0, 0, 0,
        // 60%)".
        return QStringLiteral("rgba(%1, %2, %3, %4%)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(percent);
    };
    const QColor text = palette().color(QPalette::WindowText);
    const QString tabStyle = QStringLiteral(
        "QPushButton { border: none; border-radius: 6px; padding: 6px 12px; background: transparent; color: %1; }"
        "QPushButton:checked { background: %2; color: %3; }")
                                 .arg(rgba(text, 60), rgba(palette().color(QPalette::Highlight), 12), rgba(text, 100));
    const auto tabButton = [this, tabStyle](const QString& title) {
        auto* button = new QPushButton(title, this);
        button->setCheckable(true);
        button->setFlat(true);
        // Auto-exclusive buttons with the same parent form one group, so checking one tab unchecks
        // the other. Both must therefore stay direct children of this bar.
        button->setAutoExclusive(true);
        button->setStyleSheet(tabStyle);
        // toggled fires on the tab that loses the check as well as on the one that gains it, so
        // both weights follow. It is connected before the first setChecked(true) below, which
        // gives the starting tab its semibold font.
        connect(button, &QPushButton::toggled, button, [button](bool checked) {
            QFont font = button->font();
            font.setWeight(checked ? QFont::DemiBold : QFont::Normal);
            button->setFont(font);
        });
        return button;
    };
    m_transcriptTab = tabButton(QStringLiteral("Transcript"));
    m_summaryTab = tabButton(QStringLiteral("Summary"));
    m_transcriptTab->setChecked(true);
    m_summaryTab->setIcon(
        QIcon(SymbolIcon::pixmap(QStringLiteral("doc.richtext"), palette().color(QPalette::ButtonText), 12)));
    // Dims the icon and the title together. A new effect starts at Qt's default opacity of 0.7, so
    // the tab has its proper look only after showNoIngest() or showIngest() has run.
    m_summaryTab->setGraphicsEffect(new QGraphicsOpacityEffect(m_summaryTab));
}

void MeetingDetailTabBar::buildIngestControl()
{
    m_ingestControl = new QWidget(this);
    auto* control = new QHBoxLayout(m_ingestControl);
    control->setContentsMargins(0, 0, 0, 0);
    control->setSpacing(6);
    m_ingestBusy = new BusyIndicator(m_ingestControl);
    m_ingestBusy->setFixedSize(BusyIndicator::kSmallSize, BusyIndicator::kSmallSize);
    m_ingestIcon = new SymbolIcon(QStringLiteral("checkmark.circle.fill"), QColor(52, 199, 89), 12, m_ingestControl);
    m_ingestLabel = plainLabel(QString(), m_ingestControl);
    QFont caption = m_ingestLabel->font();
    // The status and the button share a font at 85 % of the normal size: 12 pt becomes 10.2 pt.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_ingestLabel->setFont(caption);
    m_ingestButton = new QPushButton(m_ingestControl);
    m_ingestButton->setFont(caption);
    control->addWidget(m_ingestBusy);
    control->addWidget(m_ingestIcon);
    control->addWidget(m_ingestLabel);
    control->addWidget(m_ingestButton);
    // As wide as what it shows: the row's stretch keeps the rest, so the button stays at its own width and the
    // status sits next to it.
    m_ingestControl->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    connect(m_ingestButton, &QPushButton::clicked, this, &MeetingDetailTabBar::ingestClicked);
}

QPushButton* MeetingDetailTabBar::tabButton(MeetingDetailTab tab) const
{
    return tab == MeetingDetailTab::transcript ? m_transcriptTab : m_summaryTab;
}

void MeetingDetailTabBar::select(MeetingDetailTab tab)
{
    // Unchecks the other tab through the exclusive group and emits toggled but not clicked.
    // Selecting the tab that is already checked changes nothing.
    tabButton(tab)->setChecked(true);
}

void MeetingDetailTabBar::showSummaryTab(bool enabled, double opacity)
{
    m_summaryTab->setEnabled(enabled);
    // The cast holds because buildTabs() gives the tab exactly this kind of effect; a different
    // effect there must change this line too.
    static_cast<QGraphicsOpacityEffect*>(m_summaryTab->graphicsEffect())->setOpacity(opacity);
}

void MeetingDetailTabBar::showNoIngest()
{
    m_ingestControl->hide();
    showSummaryTab(true, 1.0);
}

void MeetingDetailTabBar::showIngest(const IngestControlState& shown)
{
    using Kind = IngestControlState::Kind;
    showSummaryTab(shown.summaryTabEnabled, shown.summaryTabOpacity);

    // Hiding the control hides its children whatever their own flags say, so the steps below can
    // run for Kind::none as well.
    m_ingestControl->setVisible(shown.kind != Kind::none);
    m_ingestBusy->setVisible(shown.kind == Kind::progress);
    const bool failed = shown.kind == Kind::failed;
    const bool green
        = shown.kind == Kind::ingested || shown.kind == Kind::ingestedRetry || shown.kind == Kind::complete;
    const QColor red(255, 59, 48);
    const QColor greenColour(52, 199, 89);
    m_ingestIcon->setVisible(green || failed);
    if (green || failed)
        m_ingestIcon->setSymbol(
            failed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.circle.fill"),
            failed ? red : greenColour);
    // Starts from the bar's palette, not the label's, so the red or green of an earlier state
    // cannot carry over.
    QPalette labelPalette = palette();
    const QColor text = palette().color(QPalette::WindowText);
    labelPalette.setColor(QPalette::WindowText, failed ? red : green ? greenColour : withAlpha(text, 0.6F));
    m_ingestLabel->setPalette(labelPalette);
    m_ingestLabel->setVisible(!shown.text.isEmpty());
    // One line, cut at the end at a fixed width, so that a long error never pushes the tabs aside.
    m_ingestLabel->setText(shown.oneLine
            ? m_ingestLabel->fontMetrics().elidedText(
                QString(shown.text).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, kIngestLineWidth)
            : shown.text);
    m_ingestButton->setVisible(!shown.buttonTitle.isEmpty());
    m_ingestButton->setText(shown.buttonTitle);
    // One button serves all kinds, so the icon and tooltip set for a first run have to be cleared
    // again for the others.
    if (shown.kind == Kind::send) {
        m_ingestButton->setIcon(
            QIcon(SymbolIcon::pixmap(QStringLiteral("brain"), palette().color(QPalette::ButtonText), 12)));
        m_ingestButton->setToolTip(
            QStringLiteral("Ingest this meeting's transcript for knowledge extraction and generate a summary"));
    } else {
        m_ingestButton->setIcon(QIcon());
        m_ingestButton->setToolTip(QString());
    }
}

/*
 * Draws the status footer: a divider above one row with spinner, mark, text, bar and retry button.
 * All widgets are made once in the constructor and afterwards only shown, hidden or refilled. Each
 * update() has StatusFooterContent::choose() pick the content, and apply() puts it on the widgets,
 * so no widget keeps anything from an earlier state that still shows.
 */
#include "shell/StatusFooterView.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "refinement/RefinementProgress.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

namespace
{
// QProgressBar counts in whole numbers, so a fraction is scaled to this many steps; 0.437 becomes
// 437.
constexpr int kBarSteps = 1000;
constexpr int kMarkSize = 14;

QFont captionFont(const QWidget* widget)
{
    // Scales the widget's own font instead of fixing a size: 10 points give 8.5.
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}
} // namespace

const QColor StatusFooterView::kSuccessColor(52, 199, 89);

StatusFooterView::StatusFooterView(std::function<void()> retry, QWidget* parent)
    : QWidget(parent)
    , m_retry(std::move(retry))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    auto* rowWidget = new QWidget(this);
    rowWidget->setBackgroundRole(QPalette::Window);
    rowWidget->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    m_spinner = new BusyIndicator(rowWidget);
    // This symbol is only a starting value; apply() sets the fitting one whenever the mark is
    // shown.
    m_mark = new SymbolIcon(QStringLiteral("checkmark.circle.fill"), kSuccessColor, kMarkSize, rowWidget);
    m_text = new QLabel(rowWidget);
    // The text can come from outside this view, and a QLabel would otherwise guess the format and
    // might render markup in it.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(false);
    m_text->setFont(captionFont(this));
    m_text->setForegroundRole(QPalette::PlaceholderText);
    // One line: a long message is cut at the window's edge instead of widening the window.
    m_text->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // An explicit minimum replaces the label's minimum size hint, which for an unwrapped line is
    // the full text width. Together with the Maximum policy the label may shrink but does not grow
    // past its text.
    m_text->setMinimumWidth(1);
    m_bar = new QProgressBar(rowWidget);
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_retryButton = new QPushButton(tr("Retry"), rowWidget);
    m_retryButton->setFlat(true);
    m_retryButton->setFont(captionFont(this));
    m_retryButton->setCursor(Qt::PointingHandCursor);
    // The callback may be empty; a click then does nothing.
    connect(m_retryButton, &QPushButton::clicked, this, [this] {
        if (m_retry)
            m_retry();
    });
    row->addWidget(m_spinner);
    row->addWidget(m_mark);
    row->addWidget(m_text);
    row->addWidget(m_bar);
    row->addWidget(m_retryButton);
    // Takes the spare width, so the visible items stay together at the left.
    row->addStretch(1);
    outer->addWidget(rowWidget);

    // Joined with the struct's defaults (spinner, no bar, no retry), this text gives what choose()
    // returns for an idle preloader, so the footer is complete before the first update().
    m_content.text = tr("Preparing models...");
    apply(m_content);
}

void StatusFooterView::update(const ModelPreloader::State& preloader, const RefinementProgress& refinement,
    const std::optional<QString>& preparationStatus, bool isStarting, const std::optional<QString>& noteNotice)
{
    apply(StatusFooterContent::choose(preloader, refinement, preparationStatus, isStarting, noteNotice));
}

void StatusFooterView::apply(const StatusFooterContent& content)
{
    m_content = content;
    // Spinner and mark exclude each other: exactly one of them is set visible.
    m_spinner->setVisible(content.mark == StatusFooterContent::Mark::Spinner);
    m_mark->setVisible(content.mark != StatusFooterContent::Mark::Spinner);
    // A spinner content matches neither branch and leaves the old symbol in place, which does no
    // harm while the mark is hidden.
    if (content.mark == StatusFooterContent::Mark::Success)
        m_mark->setSymbol(QStringLiteral("checkmark.circle.fill"), kSuccessColor);
    else if (content.mark == StatusFooterContent::Mark::Warning)
        m_mark->setSymbol(QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::kWarningColor);
    m_text->setText(content.text);
    m_bar->setVisible(content.fraction.has_value());
    // Without a fraction the hidden bar keeps its old value; it is set again here before it next
    // appears.
    if (content.fraction) {
        m_bar->setMaximumWidth(content.barMaximumWidth);
        // Clamped first, then scaled and rounded: 0.4567 gives 457, and 1.2 gives 1000, so the
        // value stays within the bar's range.
        m_bar->setValue(qRound(qBound(0.0, *content.fraction, 1.0) * kBarSteps));
    }
    m_retryButton->setVisible(content.showsRetry);
}

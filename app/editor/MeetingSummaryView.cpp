/*
 * Shows one of three stacked states for a meeting's summary. The constructor builds the loading
 * and error states; the editor is made only once there is text for it. Each show event runs
 * loadSummary(), which reads the summary and stores a text or an error, and showState() then picks
 * the state from those two members, the error first.
 */
#include "editor/MeetingSummaryView.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "agent/MeetingIngestService.h"
#include "editor/SummaryEditorWebView.h"
#include "widgets/BusyIndicator.h"
#include "widgets/SymbolIcon.h"

namespace
{

// Makes a centred, wrapping label that shows markup as plain characters. pointScale multiplies the
// inherited size, so 1.5 turns 10 points into 15. The colour of role is written to WindowText, the
// role a label draws with, after alpha thins it.
QLabel* plainLabel(
    const QString& text, qreal pointScale, bool semibold, QPalette::ColorRole role, qreal alpha, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * pointScale);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    QPalette palette = label->palette();
    QColor colour = palette.color(role);
    colour.setAlphaF(alpha);
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

} // namespace

// An empty function is passed on, which leaves the error state without its button and
// regenerateButton() null.
MeetingSummaryView::MeetingSummaryView(const SavedMeeting& meeting, Clock& clock, QWidget* parent)
    : MeetingSummaryView(meeting, clock, {}, parent)
{ }

MeetingSummaryView::MeetingSummaryView(
    const SavedMeeting& meeting, Clock& clock, std::function<void()> onRegenerate, QWidget* parent)
    : QWidget(parent)
    , m_meeting(meeting)
    , m_clock(clock)
    , m_stack(new QStackedLayout(this))
{
    m_loading = new QWidget(this);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new BusyIndicator(m_loading), 0, Qt::AlignHCenter);
    // Wrapped labels take the full width (their text is centred): aligned, they would get only their minimum.
    loadingLayout->addWidget(
        plainLabel(QStringLiteral("Loading summary..."), 1.0, false, QPalette::WindowText, 1.0, m_loading));
    loadingLayout->addStretch();

    m_error = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(m_error);
    errorLayout->setSpacing(12);
    errorLayout->addStretch();
    errorLayout->addWidget(
        new SymbolIcon(QStringLiteral("exclamationmark.triangle"), QColor(0xff, 0xcc, 0x00), 48, m_error), 0,
        Qt::AlignHCenter);
    // Second-level title, secondary and tertiary styles: the palette's text colour, fainter.
    errorLayout->addWidget(
        plainLabel(QStringLiteral("Failed to Load Summary"), 1.5, true, QPalette::WindowText, 0.7, m_error));
    m_errorText = plainLabel(QString(), 0.9, false, QPalette::WindowText, 0.5, m_error);
    errorLayout->addWidget(m_errorText);
    if (onRegenerate) {
        m_regenerate = new QPushButton(QStringLiteral("Regenerate Summary"), m_error);
        m_regenerate->setIcon(
            QIcon(SymbolIcon::pixmap(QStringLiteral("brain"), palette().color(QPalette::ButtonText), 12)));
        connect(m_regenerate, &QPushButton::clicked, this, [this, regenerate = std::move(onRegenerate)] {
            // Disabled before the call, so a second click cannot start another run.
            m_regenerate->setEnabled(false);
            regenerate();
        });
        errorLayout->addSpacing(4);
        errorLayout->addWidget(m_regenerate, 0, Qt::AlignHCenter);
    }
    errorLayout->addStretch();

    m_stack->addWidget(m_loading);
    m_stack->addWidget(m_error);
    m_stack->setCurrentWidget(m_loading);
}

MeetingSummaryView::~MeetingSummaryView() = default;

SummaryEditorWebView* MeetingSummaryView::editor() const
{
    return m_editor;
}

QWidget* MeetingSummaryView::currentState() const
{
    return m_stack->currentWidget();
}

void MeetingSummaryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Hiding and showing the tab reads the summary again, so a changed one reaches the existing
    // editor.
    loadSummary();
}

void MeetingSummaryView::loadSummary()
{
    // The read happens within this call, so the loading state gives way before the method returns.
    // m_loadError is not cleared by a later good read, and a failure leaves the earlier m_markdown
    // in place.
    if (const auto markdown = MeetingIngestService::loadSummaryMarkdown(m_meeting))
        m_markdown = *markdown;
    else
        m_loadError = QStringLiteral("Could not read summary.json");
    showState();
}

void MeetingSummaryView::showState()
{
    if (m_loadError) {
        m_errorText->setText(*m_loadError);
        m_stack->setCurrentWidget(m_error);
        return;
    }
    if (!m_markdown) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // The editor is kept across reads and given the new text; m_editor turns null if the editor is
    // destroyed, and the next pass makes another.
    if (!m_editor) {
        m_editor = new SummaryEditorWebView(*m_markdown, m_meeting, m_clock, this);
        m_stack->addWidget(m_editor);
    } else {
        m_editor->setMarkdown(*m_markdown, m_meeting);
    }
    m_stack->setCurrentWidget(m_editor);
}

/*
 * Builds the strip once, then only brings its labels in line with the notice's lines. A click on
 * the dismiss button never touches the labels directly: it goes to the notice, which clears its
 * lines and emits changed(), and that signal leads back to showNotice(), where the paragraphs are
 * dropped and the strip hides. The failure list itself lives in the notice.
 */
#include "shell/RecordingFailureBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/RecordingFailureNotice.h"
#include "widgets/SymbolIcon.h"
#include "widgets/ViewStyle.h"

RecordingFailureBanner::RecordingFailureBanner(RecordingFailureNotice& notice, QWidget* parent)
    : QWidget(parent)
    , m_notice(notice)
{
    setObjectName(QStringLiteral("recordingFailureBanner"));
    QColor wash = ViewStyle::kWarningColor;
    wash.setAlphaF(float(kWashAlpha));
    QPalette colours = palette();
    colours.setColor(QPalette::Window, wash);
    setPalette(colours);
    setBackgroundRole(QPalette::Window);
    // A plain QWidget fills its own background only with this set; the colour then comes from the
    // Window role changed above.
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    auto* mark
        = new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), ViewStyle::kWarningColor, kMarkSize, this);
    row->addWidget(mark, 0, Qt::AlignTop);
    m_column = new QVBoxLayout;
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(kParagraphSpacing);
    row->addLayout(m_column, 1);
    m_dismiss = new QToolButton(this);
    m_dismiss->setText(tr("Dismiss"));
    m_dismiss->setToolTip(tr("Dismiss"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("xmark"), palette().color(QPalette::WindowText), 10)));
    m_dismiss->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_notice.dismiss(); });

    connect(&m_notice, &RecordingFailureNotice::changed, this, &RecordingFailureBanner::showNotice);
    // Shows at once what the notice gathered before the banner existed; with no lines, this
    // explicit hide keeps the strip hidden when its parent is shown.
    showNotice();
}

void RecordingFailureBanner::showNotice()
{
    const QStringList& lines = m_notice.lines();
    // Labels are matched to lines by position and reused. Going from three lines to one deletes
    // the last two labels, and a deleted label leaves the layout by itself; going from two to
    // three adds one label, and the first two keep their text untouched.
    while (m_paragraphs.size() > lines.size())
        delete m_paragraphs.takeLast();
    while (m_paragraphs.size() < lines.size()) {
        auto* paragraph = new QLabel(this);
        paragraph->setObjectName(QStringLiteral("recordingFailureText"));
        paragraph->setTextFormat(Qt::PlainText);
        paragraph->setWordWrap(true);
        paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        paragraph->setCursor(Qt::IBeamCursor);
        paragraph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        // Never wider than the window: a word too long for it is cut rather than widen the window.
        paragraph->setMinimumWidth(1);
        m_column->addWidget(paragraph);
        m_paragraphs.append(paragraph);
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (m_paragraphs[i]->text() != lines[i])
            m_paragraphs[i]->setText(lines[i]);
    }
    setVisible(!lines.isEmpty());
}

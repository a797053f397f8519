/*
 * Shows a meeting's summary in one of three ways: a view made by the supplied factory, plain
 * Markdown text, or an empty state. All three share one layout, and refresh() decides from the
 * files and the ingest service which is visible, with a line about unreadable files above it. The
 * view is made on demand and kept between refreshes until dropSummaryView() deletes it. Requests
 * for a run, from the view or the empty state, leave through the same signal.
 */
#include "meeting/MeetingSummaryPane.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include "agent/MeetingIngestService.h"
#include "base/FileOps.h"
#include "meeting/MeetingDetailStyle.h"
#include "meeting/SummaryEmptyState.h"

MeetingSummaryPane::MeetingSummaryPane(SavedMeeting meeting, MakeView makeView, QWidget* parent)
    : QWidget(parent)
    , m_meeting(std::move(meeting))
    , m_makeView(std::move(makeView))
{
    setObjectName(QStringLiteral("summaryLayer"));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(this);
    // Why a meeting file was not read, above whatever the summary shows; file text, so plain.
    m_problem = MeetingDetailStyle::plainLabel(QString(), this);
    m_problem->setObjectName(QStringLiteral("summaryProblem"));
    m_problem->setWordWrap(true);
    QPalette problemPalette = m_problem->palette();
    problemPalette.setColor(QPalette::WindowText, QColor(255, 149, 0));
    m_problem->setPalette(problemPalette);
    m_problem->hide();
    layout->addWidget(m_problem);
    m_text = new QPlainTextEdit(this);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_text);
    m_empty = new SummaryEmptyState(this);
    connect(m_empty, &SummaryEmptyState::sendRequested, this, &MeetingSummaryPane::runRequested);
    layout->addWidget(m_empty, 1);
}

QString MeetingSummaryPane::ingestedProblemText(const QString& reason)
{
    return QStringLiteral("%1, so it is disregarded.").arg(reason);
}

void MeetingSummaryPane::dropSummaryView()
{
    // Deleted at once and not later, so the QPointer is null by the time refresh() next asks for a
    // view. Without a view this does nothing.
    delete m_view;
}

void MeetingSummaryPane::refresh(const MeetingIngestService* ingest, bool hasEntries)
{
    const auto read = MeetingIngestService::readSummaryMarkdown(m_meeting);
    const std::optional<QString> markdown = read ? std::optional(*read) : std::nullopt;
    QStringList problems;
    // Only a refused file is explained here. Other read errors just leave `markdown` empty, and
    // the code below chooses what to show.
    if (!read && read.error().kind == MeetingIngestService::SummaryReadError::Kind::Refused)
        problems.append(QStringLiteral("%1, so the summary is not shown.").arg(read.error().message));
    if (const auto ingested = ingest ? ingest->ingestedFileProblem() : std::nullopt)
        problems.append(ingestedProblemText(*ingested));
    m_problem->setText(problems.join(u'\n'));
    m_problem->setVisible(!problems.isEmpty());
    // A summary the meeting has but that does not read goes to the summary view too, which says it failed to load
    // and offers a new run; "No summary yet" is only for a meeting without one.
    const bool stored = markdown.has_value()
        || (ingest ? ingest->hasSummary()
                   : FileOps::entryExists(
                       QDir(m_meeting.folderPath()).filePath(QLatin1StringView(MeetingIngestService::kSummaryFile))));
    const bool inView = stored && m_makeView;
    if (inView && !m_view) {
        // The view keeps the callback for as long as it likes, so the pane is held through a
        // QPointer: a call after the pane has gone does nothing.
        m_view = m_makeView(
            m_meeting,
            [pane = QPointer(this)] {
                if (pane)
                    emit pane->runRequested();
            },
            this);
        layout()->addWidget(m_view);
    }
    // The text is emptied while the view shows the summary, so no outdated copy stays in the
    // hidden editor.
    m_text->setPlainText(inView ? QString() : markdown.value_or(QString()));
    m_text->setVisible(markdown.has_value() && !inView);
    // A view made earlier is hidden, not deleted, when the meeting no longer has a summary to show
    // in it.
    if (m_view)
        m_view->setVisible(inView);
    if (stored)
        m_empty->showProblem(QStringLiteral("Could not read summary.json"));
    else
        m_empty->showNoSummary(ingest && !ingest->isIngested() && hasEntries);
    // The conditions exclude each other: the view wins when there is one to show, then the text if
    // the Markdown was read, and the empty state takes what is left, such as a stored summary that
    // does not read when no factory was given.
    m_empty->setVisible(!markdown.has_value() && !inView);
}

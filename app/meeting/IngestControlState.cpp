/*
 * Maps the ingest service's state and a few flags to the label, button and tab values that a view
 * shows. derive() depends on its arguments alone: it starts from the defaults and overrides what
 * the state calls for, while of() reads those arguments from a service.
 */
#include "meeting/IngestControlState.h"

IngestControlState IngestControlState::derive(State state, bool isIngested, bool hasSummary, bool hasEntries,
    const QString& statusMessage, const std::optional<QString>& errorMessage)
{
    IngestControlState out;
    switch (state) {
    // Entries matter only before ingestion: with none there is nothing to send, and kind stays
    // none.
    case State::Idle:
        if (!isIngested) {
            if (hasEntries) {
                out.kind = Kind::send;
                out.buttonTitle = QStringLiteral("Send to Orvane AI");
            }
        } else if (!hasSummary) {
            out.kind = Kind::ingestedRetry;
            out.text = QStringLiteral("Ingested");
            out.buttonTitle = QStringLiteral("Retry Summary");
        } else {
            out.kind = Kind::ingested;
            out.text = QStringLiteral("Meeting Ingested");
        }
        break;
    case State::Ingesting:
    case State::Summarizing:
        out.kind = Kind::progress;
        out.text = statusMessage;
        out.oneLine = state == State::Summarizing;
        break;
    case State::Complete:
        out.kind = Kind::complete;
        // The fallback keeps the label from being blank when the run ended without a status line.
        out.text = statusMessage.isEmpty() ? QStringLiteral("Summary ready") : statusMessage;
        break;
    case State::Failed:
        out.kind = Kind::failed;
        out.text = errorMessage.value_or(QStringLiteral("Failed"));
        out.buttonTitle = QStringLiteral("Retry");
        out.oneLine = true;
        break;
    }
    // Summarizing opens the tab before a summary exists, and an existing summary keeps it open
    // even after a failed run.
    out.summaryTabEnabled = hasSummary || state == State::Summarizing || state == State::Complete;
    out.summaryTabOpacity = out.summaryTabEnabled ? 1.0 : kDisabledTabOpacity;
    return out;
}

IngestControlState IngestControlState::of(const MeetingIngestService& service, bool hasEntries)
{
    return derive(service.state(), service.isIngested(), service.hasSummary(), hasEntries, service.statusMessage(),
        service.errorMessage());
}

#pragma once

#include <optional>

#include <QString>

#include "agent/MeetingIngestService.h"

// What the tab row shows of a meeting's ingest and summary run, and whether the Summary tab can be chosen, derived
// from the ingest service's published fields and whether the screen holds entries. Keeps no state of its own.
//
// Thread rule: a plain value; any thread.
struct IngestControlState
{
    using State = MeetingIngestService::IngestState;

    enum class Kind {
        none, ///< nothing in the tab row's corner
        send, ///< the "Send to Orvane AI" button
        ingestedRetry, ///< "Ingested" with "Retry Summary"
        ingested, ///< "Meeting Ingested"
        progress, ///< a busy indicator and the status line
        complete, ///< a green check and the status line
        failed, ///< a red warning, the error line and "Retry"
    };

    static constexpr double kDisabledTabOpacity = 0.4;

    Kind kind = Kind::none;
    /// The label's text; empty for the button-only and empty kinds.
    QString text;
    /// The one button's title ("Send to Orvane AI", "Retry Summary", "Retry"); empty: no button. Each starts a run.
    QString buttonTitle;
    /// The text is kept on one line and cut at its end.
    bool oneLine = false;
    bool summaryTabEnabled = false;
    /// The Summary tab button's opacity: 40 % while disabled, full otherwise.
    double summaryTabOpacity = 1.0;

    static IngestControlState derive(State state, bool isIngested, bool hasSummary, bool hasEntries,
        const QString& statusMessage = {}, const std::optional<QString>& errorMessage = std::nullopt);
    static IngestControlState of(const MeetingIngestService& service, bool hasEntries);
};

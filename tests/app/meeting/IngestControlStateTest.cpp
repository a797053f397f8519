/*
 * Checks row by row how a meeting's ingest state and three flags become the control's kind, text,
 * button and line mode, and the Summary tab's enabled flag and opacity. Each row carries its
 * inputs and the results expected from them. A loop passes the inputs to
 * IngestControlState::derive and compares what it returns, so a new case needs only a new row.
 */
#include <vector>

#include <gtest/gtest.h>

#include "agent/MeetingIngestService.h"
#include "common/AppTestSupport.h"
#include "meeting/IngestControlState.h"

// The tab row's ingest control and the Summary tab's enabled flag, over the service's state, whether the meeting
// is ingested, whether it has a summary and whether the screen holds entries; the rows are decided in order.
TEST(IngestControlState, ControlAndSummaryTabOverStateIngestedSummaryAndEntries)
{
    using S = MeetingIngestService::IngestState;
    using K = IngestControlState::Kind;
    // The fields up to error are the arguments of derive, in its order; the rest are the expected
    // results. Rows are filled by position, so two neighbouring bools put in the wrong order would
    // still compile.
    struct Row
    {
        S state;
        bool ingested, summary, entries;
        QString status;
        std::optional<QString> error;
        K kind;
        QString text, button;
        bool oneLine, tabEnabled;
    };
    const QString send = u"Send to Orvane AI"_s;
    // The tab is enabled by a summary, or by Summarizing and Complete even without one; the other
    // states alone leave it off. Complete with no status falls back to "Summary ready", and Failed
    // with no error to "Failed".
    const Row rows[] = {
        { S::Idle, false, false, true, {}, {}, K::send, {}, send, false, false },
        { S::Idle, false, false, false, {}, {}, K::none, {}, {}, false, false },
        { S::Idle, true, false, true, {}, {}, K::ingestedRetry, u"Ingested"_s, u"Retry Summary"_s, false, false },
        { S::Idle, true, false, false, {}, {}, K::ingestedRetry, u"Ingested"_s, u"Retry Summary"_s, false, false },
        { S::Idle, true, true, true, {}, {}, K::ingested, u"Meeting Ingested"_s, {}, false, true },
        // Not ingested comes first: a summary alone still offers the run, and enables the tab.
        { S::Idle, false, true, true, {}, {}, K::send, {}, send, false, true },
        { S::Ingesting, false, false, true, u"Connecting to server..."_s, {}, K::progress, u"Connecting to server..."_s,
            {}, false, false },
        { S::Ingesting, true, true, true, u"Sending transcript to Orvane AI..."_s, {}, K::progress,
            u"Sending transcript to Orvane AI..."_s, {}, false, true },
        { S::Summarizing, true, false, true, u"Generating summary... (12 words)"_s, {}, K::progress,
            u"Generating summary... (12 words)"_s, {}, true, true },
        { S::Complete, true, true, true, u"Summary ready"_s, {}, K::complete, u"Summary ready"_s, {}, false, true },
        { S::Complete, true, false, true, {}, {}, K::complete, u"Summary ready"_s, {}, false, true },
        { S::Failed, false, false, true, {}, {}, K::failed, u"Failed"_s, u"Retry"_s, true, false },
        { S::Failed, false, false, false, {}, u"Cannot reach server: refused"_s, K::failed,
            u"Cannot reach server: refused"_s, u"Retry"_s, true, false },
        { S::Failed, true, true, true, {}, u""_s, K::failed, u""_s, u"Retry"_s, true, true },
    };
    for (const Row& row : rows) {
        // The checks below are shared by all rows, so the trace is what tells which inputs failed.
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.state) << " ingested " << row.ingested << " summary "
                                        << row.summary << " entries " << row.entries);
        const IngestControlState got
            = IngestControlState::derive(row.state, row.ingested, row.summary, row.entries, row.status, row.error);
        EXPECT_EQ(got.kind, row.kind);
        EXPECT_EQ(got.text, row.text);
        EXPECT_EQ(got.buttonTitle, row.button);
        EXPECT_EQ(got.oneLine, row.oneLine);
        EXPECT_EQ(got.summaryTabEnabled, row.tabEnabled);
        EXPECT_DOUBLE_EQ(got.summaryTabOpacity, row.tabEnabled ? 1.0 : 0.4);
    }
}

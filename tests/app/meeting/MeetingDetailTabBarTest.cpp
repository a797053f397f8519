#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "agent/MeetingIngestService.h"
#include "common/MeetingDetailFixture.h"
#include "meeting/IngestControlState.h"

// The screen shows what the service's fields give: the run's button calls the service, a failure shows its text
// and "Retry", a meeting ingested without a summary "Ingested" and "Retry Summary", one with a summary "Meeting
// Ingested" with the Summary tab enabled at full opacity.
TEST_F(MeetingDetailTest, IngestControlAndSummaryTabFollowTheService)
{
    withIngest = true;
    open({ entry(u"Alice"_s, 0, 2, u"Hello"_s) });
    MeetingIngestService* service = view->ingestService();
    ASSERT_NE(service, nullptr);
    const auto expectShown = [&](const QString& text, const QString& button, bool tabEnabled) {
        const IngestControlState want = IngestControlState::of(*service, true);
        EXPECT_EQ(want.text, text);
        EXPECT_EQ(want.buttonTitle, button);
        EXPECT_EQ(want.summaryTabEnabled, tabEnabled);
        EXPECT_EQ(view->ingestLabel()->isVisibleTo(view.get()), !text.isEmpty());
        EXPECT_EQ(view->ingestLabel()->text(), text);
        EXPECT_EQ(view->ingestButton()->isVisibleTo(view.get()), !button.isEmpty());
        EXPECT_EQ(view->ingestButton()->text(), button);
        QPushButton* tab = view->tabButton(MeetingDetailView::Tab::summary);
        EXPECT_EQ(tab->isEnabled(), tabEnabled);
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(tab->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), want.summaryTabOpacity);
    };

    expectShown({}, u"Send to Orvane AI"_s, false);
    EXPECT_EQ(view->ingestButton()->toolTip(),
        u"Ingest this meeting's transcript for knowledge extraction and generate a summary"_s);

    // No key is stored, so the run the button starts fails before any request.
    view->ingestButton()->click();
    ASSERT_TRUE(testsupport::waitUntil([&] { return service->state() == MeetingIngestService::IngestState::Failed; }));
    expectShown(u"No API key configured. Open Settings to add one."_s, u"Retry"_s, false);

    MeetingIngestService::writeIngestMetadata(false, meeting, QDateTime::currentDateTimeUtc());
    service->loadState(meeting);
    expectShown(u"Ingested"_s, u"Retry Summary"_s, false);

    ASSERT_TRUE(MeetingIngestService::writeSummary(u"# Notes"_s, meeting));
    service->loadState(meeting);
    expectShown(u"Meeting Ingested"_s, {}, true);
}

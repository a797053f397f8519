/*
 * Checks what the rename, delete and reassign alerts do once they are answered. The fixture's
 * prompter only records the requests, so a test can change the transcript while an alert is open
 * and call its callback later. Alerts are tied to an entry's id and not to its row.
 */
#include "common/MeetingDetailFixture.h"

TEST_F(MeetingDetailTest, AlertsActOnTheEntryTheyWereOpenedForAfterTheListChanged)
{
    const TranscriptEntry a = entry(u"Alice"_s, 0, 4, u"One"_s);
    const TranscriptEntry b = entry(u"Bob"_s, 4, 9, u"Two"_s);
    const TranscriptEntry c = entry(u"Carol"_s, 9, 12, u"Three"_s);
    open({ a, b, c });

    view->requestRename(b.id);
    view->requestDelete(c.id);
    ASSERT_EQ(prompter->renames.size(), 1U);
    ASSERT_EQ(prompter->confirmations.size(), 1U);
    EXPECT_EQ(prompter->confirmations[0].title, u"Delete Segment?"_s);
    EXPECT_EQ(
        prompter->confirmations[0].message, u"This will permanently remove this Carol segment from the transcript."_s);

    // The first row goes while both alerts are open: Bob is now second to none, Carol at Bob's old place.
    view->model().deleteSegment(a.id);
    // By now Bob is at index 0 and Carol at index 1, so a remembered index would rename Carol. The
    // answer is trimmed to "Dana" first.
    prompter->renames[0].onAnswer(u"  Dana \n"_s, MeetingDetailPrompter::RenameScope::thisSegment);
    EXPECT_EQ(speakers(), (QStringList { u"Dana"_s, u"Carol"_s }));
    prompter->confirmations[0].onConfirm();
    EXPECT_EQ(speakers(), QStringList { u"Dana"_s });

    // An alert for an entry that has gone does nothing.
    view->requestDelete(view->model().entries().constFirst().id);
    view->model().updateSegmentText(view->model().entries().constFirst().id, u"changed"_s);
    // Editing the text keeps the entry but changes its content; then the entry goes, and the open
    // alert's id matches nothing.
    const QUuid gone = view->model().entries().constFirst().id;
    view->model().deleteSegment(gone);
    prompter->confirmations.back().onConfirm();
    EXPECT_TRUE(view->model().entries().isEmpty());
}

TEST_F(MeetingDetailTest, RenameIgnoresABlankNameAndReassignAllAsksWithItsMessage)
{
    const TranscriptEntry a = entry(u"Alice"_s, 0, 4, u"One"_s);
    const TranscriptEntry b = entry(u"Bob"_s, 4, 9, u"Two"_s);
    open({ a, b });
    view->requestRename(a.id);
    EXPECT_EQ(prompter->renames[0].oldSpeaker, u"Alice"_s);
    // Three spaces trim to nothing, so no row is renamed, even with the scope set to all segments.
    prompter->renames[0].onAnswer(u"   "_s, MeetingDetailPrompter::RenameScope::allSegments);
    EXPECT_EQ(speakers(), (QStringList { u"Alice"_s, u"Bob"_s }));

    view->requestReassignAll(a.id, u"Bob"_s);
    ASSERT_EQ(prompter->confirmations.size(), 1U);
    EXPECT_EQ(prompter->confirmations[0].title, u"Reassign All Segments?"_s);
    EXPECT_EQ(prompter->confirmations[0].confirmTitle, u"Reassign All"_s);
    EXPECT_EQ(prompter->confirmations[0].message,
        u"This will reassign every \"Alice\" segment to \"Bob\". This affects the entire transcript."_s);
    prompter->confirmations[0].onConfirm();
    // One name is left, not two: the reassigned row and Bob's own are now neighbours with the same
    // speaker and count as one.
    EXPECT_EQ(speakers(), QStringList { u"Bob"_s });

    EXPECT_EQ(MeetingDetailPrompter::renameMessage(u"Alice"_s, {}), u"Alice \u2192 ..."_s);
    // The preview shows the name untrimmed: one space after the arrow plus the two typed.
    EXPECT_EQ(MeetingDetailPrompter::renameMessage(u"Alice"_s, u"  "_s), u"Alice \u2192   "_s);
}

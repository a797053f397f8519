#include <cmath>
#include <limits>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "HostileFile.h"
#include "agent/MeetingIngestService.h"
#include "common/MeetingDetailFixture.h"
#include "common/Screenshot.h"
#include "meeting/IngestControlState.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/SummaryEmptyState.h"
#include "meeting/TranscriptListModel.h"
#include "meeting/TranscriptRowStyle.h"
#include "meetingaudio/MeetingPlayer.h"
#include "recording/WAVFileWriter.h"
#include "refinement/RecordingCompressor.h"
#include "voiceid/SpeakerColorPalette.h"
#include "voiceid/VoiceID.h"

using State = MeetingDetailView::ContentState;

TEST_F(MeetingDetailTest, ContentShowsTheEmptyStateErrorOrList)
{
    open({});
    EXPECT_EQ(view->contentState(), State::empty);
    EXPECT_FALSE(view->findRow()->isVisible());
    view.reset();

    write(u"transcript.json"_s, "{ not json");
    open({});
    EXPECT_EQ(view->contentState(), State::error);
    EXPECT_EQ(view->model().loadError(), u"Could not read transcript.json"_s);
    EXPECT_TRUE(view->model().entries().isEmpty());
    view.reset();

    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s), entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    EXPECT_EQ(view->contentState(), State::list);
    EXPECT_EQ(view->listModel()->rowCount(), 2);
    EXPECT_EQ(view->titleLabel()->text(), u"Standup"_s);
    EXPECT_EQ(view->titleLabel()->textFormat(), Qt::PlainText);
}

// Each speaker keeps its label colour for the meeting: a rename leaves the others theirs and the renamed speaker
// its own, no two speakers share one, and the meeting opens again in the same colours.
TEST_F(MeetingDetailTest, SpeakerColoursStayThroughARenameAndAReopen)
{
    QTemporaryDir voiceFolder;
    VoiceID voices(clock, nullptr, voiceFolder.path());
    const SpeakerColorPalette palette(voices);
    speakerColors = &palette;
    const QStringList labels { u"Remote-Speaker1"_s, u"Remote-Speaker2"_s, u"Local-Speaker1"_s, u"Local-Speaker4"_s,
        u"Remote-Speaker7"_s };
    QList<TranscriptEntry> rows;
    for (qsizetype i = 0; i < labels.size(); ++i)
        rows.append(entry(labels[i], double(i), double(i + 1), u"Hello"_s));
    open(rows);
    ASSERT_EQ(view->contentState(), State::list);
    const auto colours = [&](const QStringList& speakers) {
        QStringList out;
        for (const QString& speaker : speakers)
            out.append(view->speakerColor(speaker).name());
        return out;
    };
    const QStringList first = colours(labels);
    EXPECT_EQ(QSet<QString>(first.begin(), first.end()).size(), labels.size()) << first.join(u' ').toStdString();

    QStringList renamed = labels;
    renamed[0] = u"R&D"_s;
    view->model().renameAllSpeakers(labels[0], renamed[0]);
    ASSERT_EQ(speakers(), renamed);
    EXPECT_EQ(colours(renamed), first);

    view.reset();
    open({});
    ASSERT_EQ(speakers(), renamed);
    EXPECT_EQ(colours(renamed), first);
    view.reset();
}

TEST_F(MeetingDetailTest, PlayerBarAppearsOnceTheRecordingIsWritten)
{
    write(u"recording.wav"_s, "RIFF");
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    EXPECT_FALSE(view->playerBar()->isVisibleTo(view.get()));
    write(u"recording.opus"_s, "OggS");
    EXPECT_TRUE(testsupport::waitUntil([&] { return view->playerBar()->isVisibleTo(view.get()); }));
}

TEST_F(MeetingDetailTest, FindRowFollowsTheSearchOnTheTranscriptTabAndTypingMatches)
{
    const TranscriptEntry hello = entry(u"Alice"_s, 0, 4, u"Hello there"_s);
    open({ hello, entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    search.setActive(true);
    EXPECT_TRUE(view->findRow()->isVisible());
    QTest::keyClicks(view->findField(), u"hello"_s);
    EXPECT_EQ(search.query(), u"hello"_s);
    EXPECT_EQ(search.matchingEntryIDs(), QList<QUuid> { hello.id });

    view->setActiveTab(MeetingDetailView::Tab::summary);
    EXPECT_FALSE(view->findRow()->isVisible());
    EXPECT_TRUE(view->summaryLayer()->isVisible());
    view->setActiveTab(MeetingDetailView::Tab::transcript);
    EXPECT_TRUE(view->findRow()->isVisible());
    EXPECT_EQ(view->findField()->text(), u"hello"_s);

    // Leaving the screen ends the search and clears its query.
    view.reset();
    EXPECT_FALSE(search.isActive());
    EXPECT_TRUE(search.query().isEmpty());
}

TEST_F(MeetingDetailTest, FinishedRefinementReloadsTheRewrittenTranscript)
{
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    const QList<TranscriptEntry> refined { entry(u"Remote-Speaker1"_s, 0, 4, u"Hello all"_s) };
    ASSERT_TRUE(store->saveTranscriptEntries(meeting, refined));
    refinement.setState(RefinementProgress::State::compressingAudio());
    EXPECT_EQ(speakers(), QStringList { u"Alice"_s });
    refinement.setState(RefinementProgress::State::complete(1, 3));
    EXPECT_EQ(view->model().entries(), refined);
}

// The delay starts when the toast comes into view; a second text while it shows keeps that delay. The clock holds
// the delay's timer, so the second text comes while the first is up however slow the machine is, and the test
// ends the delay itself. The hold is over before the second text: a delay started again would be a short one.
TEST_F(MeetingDetailTest, SecondToastKeepsTheDelayOfTheFirst)
{
    const TranscriptEntry alice = entry(u"Alice"_s, 0, 4, u"Hello"_s);
    open({ alice, entry(u"Bob"_s, 4, 9, u"Hi"_s) });
    QSignalSpy hidden(view.get(), &MeetingDetailView::toastHidden);
    clock.holdTimers(true);
    view->model().reassignSegment(alice.id, u"Carol"_s);
    clock.holdTimers(false);
    ASSERT_TRUE(view->toast()->isVisible());
    const QString first = view->toast()->text();
    constexpr int kHeld = int(ManualClock::kHeldInterval.count());
    QList<QTimer*> delays;
    for (QTimer* timer : view->findChildren<QTimer*>()) {
        if (timer->isActive() && timer->interval() == kHeld)
            delays.append(timer);
    }
    ASSERT_EQ(delays.size(), 1);
    QTimer* delay = delays.front();

    view->model().deleteSegment(view->model().entries().constLast().id);
    const QString second = view->toast()->text();
    EXPECT_NE(second, first);
    EXPECT_TRUE(view->toast()->isVisible());
    EXPECT_TRUE(delay->isActive());
    EXPECT_EQ(delay->interval(), kHeld) << "the second text started the delay again";
    EXPECT_TRUE(hidden.isEmpty());

    // The first toast's delay runs out: the toast goes, with the second text shown to the end.
    QTimerEvent due(delay->timerId());
    QCoreApplication::sendEvent(delay, &due);
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_FALSE(view->toast()->isVisible());
    EXPECT_EQ(view->toast()->text(), second);
}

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
    prompter->renames[0].onAnswer(u"  Dana \n"_s, MeetingDetailPrompter::RenameScope::thisSegment);
    EXPECT_EQ(speakers(), (QStringList { u"Dana"_s, u"Carol"_s }));
    prompter->confirmations[0].onConfirm();
    EXPECT_EQ(speakers(), QStringList { u"Dana"_s });

    // An alert for an entry that has gone does nothing.
    view->requestDelete(view->model().entries().constFirst().id);
    view->model().updateSegmentText(view->model().entries().constFirst().id, u"changed"_s);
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
    prompter->renames[0].onAnswer(u"   "_s, MeetingDetailPrompter::RenameScope::allSegments);
    EXPECT_EQ(speakers(), (QStringList { u"Alice"_s, u"Bob"_s }));

    view->requestReassignAll(a.id, u"Bob"_s);
    ASSERT_EQ(prompter->confirmations.size(), 1U);
    EXPECT_EQ(prompter->confirmations[0].title, u"Reassign All Segments?"_s);
    EXPECT_EQ(prompter->confirmations[0].confirmTitle, u"Reassign All"_s);
    EXPECT_EQ(prompter->confirmations[0].message,
        u"This will reassign every \"Alice\" segment to \"Bob\". This affects the entire transcript."_s);
    prompter->confirmations[0].onConfirm();
    EXPECT_EQ(speakers(), QStringList { u"Bob"_s });

    EXPECT_EQ(MeetingDetailPrompter::renameMessage(u"Alice"_s, {}), u"Alice \u2192 ..."_s);
    EXPECT_EQ(MeetingDetailPrompter::renameMessage(u"Alice"_s, u"  "_s), u"Alice \u2192   "_s);
}

TEST_F(MeetingDetailTest, PlayerBarClampsAndOnlyUserMovesSeek)
{
    write(u"recording.opus"_s, "OggS");
    audio->total = 100;
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    MeetingPlayerBar* bar = view->playerBar();
    ASSERT_TRUE(bar->isVisibleTo(view.get()));
    EXPECT_FALSE(bar->stopButton()->isEnabled());
    EXPECT_EQ(bar->slider()->maximum(), MeetingPlayerBar::kSliderScale); // nothing loaded: [0, 1] s
    EXPECT_EQ(bar->totalLabel()->text(), u"0:00"_s);

    bar->playPauseButton()->click();
    EXPECT_TRUE(view->player()->isPlaying());
    EXPECT_TRUE(bar->stopButton()->isEnabled());
    audio->calls.clear();
    audio->position = 42;
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->currentLabel()->text() == u"0:42"_s; }));
    EXPECT_EQ(bar->slider()->value(), 42 * MeetingPlayerBar::kSliderScale);
    EXPECT_FALSE(audio->calls.join(u' ').contains(u"seek"_s));

    bar->slider()->setValue(50 * MeetingPlayerBar::kSliderScale);
    EXPECT_TRUE(audio->calls.contains(u"seek 50"_s));

    EXPECT_EQ(MeetingPlayerBar::backTarget(4), 0);
    EXPECT_EQ(MeetingPlayerBar::backTarget(14), 4);
    EXPECT_EQ(MeetingPlayerBar::forwardTarget(95, 100), 100);
    EXPECT_EQ(MeetingPlayerBar::forwardTarget(30, 100), 40);
}

// Before the first play the player knows no length: the bar shows the recording's own, read from the Opus file.
TEST_F(MeetingDetailTest, PlayerBarShowsTheRecordingsLengthBeforeItPlays)
{
    const QDir folder(meeting.folderPath());
    {
        auto writer = WAVFileWriter::create(folder.filePath(u"recording.wav"_s));
        ASSERT_TRUE(writer.hasValue());
        ASSERT_TRUE(writer.value().append(std::vector<float>(16000 * 75, 0.0F)).hasValue());
        writer.value().close();
    }
    ASSERT_TRUE(
        RecordingCompressor::compressFile(folder.filePath(u"recording.wav"_s), folder.filePath(u"recording.opus"_s)));
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    MeetingPlayerBar* bar = view->playerBar();
    ASSERT_TRUE(testsupport::waitUntil([&] { return bar->totalLabel()->text() == u"1:15"_s; }))
        << qPrintable(bar->totalLabel()->text());
    EXPECT_EQ(bar->slider()->maximum(), 75 * MeetingPlayerBar::kSliderScale);
    EXPECT_FALSE(view->player()->isPlaying());
    testsupport::keepScreenshot(*view, u"player-total.png"_s);
}

TEST_F(MeetingDetailTest, SpaceInTheFindFieldTypesASpace)
{
    write(u"recording.opus"_s, "OggS");
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    search.setActive(true);
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    view->findField()->setFocus();
    QTest::keyClicks(view->findField(), u"a b"_s);
    EXPECT_EQ(view->findField()->text(), u"a b"_s);
    EXPECT_FALSE(view->player()->isPlaying());

    // Elsewhere Space plays.
    view->list()->setFocus();
    QTest::keyClick(view->list(), Qt::Key_Space);
    EXPECT_TRUE(view->player()->isPlaying());
}

TEST(TranscriptRowStyle, FormatsStartTimes)
{
    const std::vector<std::pair<double, QString>> cases {
        { 0, u"0:00"_s },
        { 59.9, u"0:59"_s },
        { 60, u"1:00"_s },
        { 754.9, u"12:34"_s },
        { 3600, u"60:00"_s },
        { 3725, u"62:05"_s },
        { std::numeric_limits<double>::quiet_NaN(), u"0:00"_s },
        { std::numeric_limits<double>::infinity(), u"0:00"_s },
        { -5, u"0:00"_s },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TranscriptRowStyle::formatTime(seconds), text) << seconds;
}

TEST(TranscriptRowStyle, RowBackgroundsInOrderOfPrecedence)
{
    const QUuid current = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QUuid plain = QUuid::createUuid();
    const TranscriptRowStyle::SearchState active { true, { current, other }, current };
    const TranscriptRowStyle::SearchState inactive { false, { current, other }, current };
    const auto colour = [](QColor c, float alpha) {
        c.setAlphaF(alpha);
        return c;
    };
    struct Case
    {
        QUuid id;
        TranscriptRowStyle::SearchState search;
        std::optional<QUuid> highlight;
        QColor expected;
    };
    const std::vector<Case> cases {
        { current, active, current, colour(TranscriptRowStyle::kOrange, 0.25F) },
        { other, active, other, colour(TranscriptRowStyle::kYellow, 0.12F) },
        { current, inactive, current, colour(TranscriptRowStyle::kYellow, 0.15F) },
        { other, inactive, std::nullopt, QColor(Qt::transparent) },
        { plain, active, std::nullopt, QColor(Qt::transparent) },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranscriptRowStyle::rowBackground(c.id, c.search, c.highlight), c.expected);
}

TEST(TranscriptRowStyle, PlaybackTintAtTheBoundsAndWhilePaused)
{
    TranscriptEntry e;
    e.start = 10;
    e.end = 20;
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 10), 0.15);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 20), 0.15);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 20.001), 0.12);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, true, 9.999), 0.12);
    EXPECT_EQ(TranscriptRowStyle::tintOpacity(e, false, 15), 0.12);
}

// With an editor to make, a stored summary is shown in it, and only then.
TEST_F(MeetingDetailTest, SummaryTabHostsTheEditorOnceASummaryExists)
{
    int made = 0;
    makeSummaryView = [&made](const SavedMeeting& shown, std::function<void()>, QWidget* parent) -> QWidget* {
        ++made;
        auto* editor = new QLabel(shown.folderPath(), parent);
        editor->setObjectName(u"summaryEditor"_s);
        return editor;
    };
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    EXPECT_EQ(made, 0);
    view.reset();

    ASSERT_TRUE(MeetingIngestService::writeSummary(u"# Notes"_s, meeting));
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    const auto* editor = view->summaryLayer()->findChild<QLabel*>(u"summaryEditor"_s);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), meeting.folderPath());
    EXPECT_FALSE(view->summaryLayer()->findChild<QPlainTextEdit*>()->isVisible());
    view->setActiveTab(MeetingDetailView::Tab::transcript);
    view->setActiveTab(MeetingDetailView::Tab::summary);
    EXPECT_EQ(made, 1);
}

// Without a summary the tab says what one would hold and offers the run; the selected tab is the semibold one.
TEST_F(MeetingDetailTest, AnEmptySummaryTabOffersTheRunAndTheSelectedTabStandsOut)
{
    withIngest = true;
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    const SummaryEmptyState* empty = view->summaryEmptyState();
    ASSERT_TRUE(empty->isVisibleTo(view.get()));
    EXPECT_EQ(empty->titleLabel()->text(), u"No summary yet"_s);
    const QLabel* description = empty->descriptionLabel();
    EXPECT_TRUE(description->isVisibleTo(view.get()));
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_TRUE(empty->sendButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->tabButton(MeetingDetailView::Tab::summary)->font().weight(), QFont::DemiBold);
    EXPECT_EQ(view->tabButton(MeetingDetailView::Tab::transcript)->font().weight(), QFont::Normal);
    testsupport::keepScreenshot(*view, u"summary-empty.png"_s);

    // No key is stored, so the run it starts fails at once, in the tab row.
    empty->sendButton()->click();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return view->ingestService()->state() == MeetingIngestService::IngestState::Failed; }));
    view->setActiveTab(MeetingDetailView::Tab::transcript);
    EXPECT_EQ(view->tabButton(MeetingDetailView::Tab::transcript)->font().weight(), QFont::DemiBold);
    EXPECT_EQ(view->tabButton(MeetingDetailView::Tab::summary)->font().weight(), QFont::Normal);
}

// A summary the meeting has but that does not read goes to the summary view, which says it failed to load and
// offers a new run, rather than to "No summary yet"; without a view the layer says the file could not be read.
TEST_F(MeetingDetailTest, AnUnreadableSummaryGoesToTheSummaryViewWhoseRegenerateStartsARun)
{
    const auto shownTexts = [this] {
        QStringList texts;
        for (const QLabel* label : view->summaryLayer()->findChildren<QLabel*>()) {
            if (label->isVisible())
                texts.append(label->text());
        }
        return texts;
    };
    withIngest = true;
    std::function<void()> regenerate;
    makeSummaryView = [&regenerate](const SavedMeeting&, std::function<void()> run, QWidget* parent) -> QWidget* {
        regenerate = std::move(run);
        return new QLabel(u"summary view"_s, parent);
    };
    for (const QByteArray bytes : { QByteArray(R"({"content": 42})"), QByteArray("# not JSON") }) {
        SCOPED_TRACE(bytes.toStdString());
        regenerate = {};
        write(u"summary.json"_s, bytes);
        open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
        EXPECT_TRUE(view->tabButton(MeetingDetailView::Tab::summary)->isEnabled());
        view->setActiveTab(MeetingDetailView::Tab::summary);
        EXPECT_EQ(shownTexts(), QStringList { u"summary view"_s });
        ASSERT_TRUE(regenerate);
        // No key is stored, so the run fails at once, in the tab row.
        regenerate();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return view->ingestService()->state() == MeetingIngestService::IngestState::Failed; }));
        EXPECT_EQ(view->ingestLabel()->text(), u"No API key configured. Open Settings to add one."_s);
        view.reset();
    }

    makeSummaryView = {};
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    EXPECT_EQ(shownTexts(), QStringList { u"Could not read summary.json"_s });
}

// A summary.json or ingested.json that is no regular file or too large: the meeting opens at once without it, and
// the Summary tab says above the summary view which file was not read and why (for ingested.json, a toast also says
// so as the meeting opens, since the tab may not be open to choose).
TEST_F(MeetingDetailTest, ARefusedMeetingFileIsNamedWithItsReasonInTheSummaryTab)
{
    using testsupport::HostileFile;
    withIngest = true;
    makeSummaryView = [](const SavedMeeting&, std::function<void()>, QWidget* parent) -> QWidget* {
        return new QLabel(u"summary view"_s, parent);
    };
    struct Case
    {
        const char* file;
        HostileFile kind;
        QString problem;
    };
    const Case cases[] = {
        { "summary.json", HostileFile::Fifo, u"summary.json is not a regular file, so the summary is not shown."_s },
        { "summary.json", HostileFile::Huge, u"summary.json is larger than 32 MB, so the summary is not shown."_s },
        { "ingested.json", HostileFile::LinkToZero, u"ingested.json is not a regular file, so it is disregarded."_s },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = QDir(meeting.folderPath()).filePath(QString::fromUtf8(c.file));
        QFile::remove(u"%1/summary.json"_s.arg(meeting.folderPath()));
        QFile::remove(u"%1/ingested.json"_s.arg(meeting.folderPath()));
        if (QByteArrayView(c.file) == "ingested.json")
            ASSERT_TRUE(MeetingIngestService::writeSummary(u"# Notes"_s, meeting));
        ASSERT_TRUE(testsupport::makeHostileFile(c.kind, path, {}, MeetingIngestService::kMaxSummaryBytes + 1));
        // The screen reads the file on this thread: a read that would hang fails here instead.
        ASSERT_TRUE(testsupport::finishesWithin([&] { (void)MeetingIngestService::readSummaryMarkdown(meeting); },
            c.kind == HostileFile::Fifo ? path : QString()));

        open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
        if (QByteArrayView(c.file) == "ingested.json") {
            EXPECT_TRUE(view->toast()->isVisible());
            EXPECT_EQ(view->toast()->text(), c.problem);
        }
        ASSERT_TRUE(view->tabButton(MeetingDetailView::Tab::summary)->isEnabled());
        view->setActiveTab(MeetingDetailView::Tab::summary);
        EXPECT_TRUE(view->summaryProblem()->isVisible());
        EXPECT_EQ(view->summaryProblem()->text(), c.problem);
        EXPECT_EQ(view->summaryProblem()->textFormat(), Qt::PlainText);
        view.reset();
    }
}

TEST_F(MeetingDetailTest, SummaryTabShowsTheStoredMarkdownAsPlainText)
{
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    const auto* text = view->summaryLayer()->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isVisible());
    view.reset();

    ASSERT_TRUE(MeetingIngestService::writeSummary(u"# Notes\n<b>not markup</b>"_s, meeting));
    open({ entry(u"Alice"_s, 0, 4, u"Hello"_s) });
    view->setActiveTab(MeetingDetailView::Tab::summary);
    const auto* shown = view->summaryLayer()->findChild<QPlainTextEdit*>();
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(shown->toPlainText(), u"# Notes\n<b>not markup</b>"_s);
    EXPECT_EQ(view->contentState(), State::list); // the content stays under the layer
    testsupport::keepScreenshot(*view, u"summary-text.png"_s);
}

// The tab row's ingest control and the Summary tab's enabled flag, over the service's state, whether the meeting
// is ingested, whether it has a summary and whether the screen holds entries; the rows are decided in order.
TEST(IngestControlState, ControlAndSummaryTabOverStateIngestedSummaryAndEntries)
{
    using S = MeetingIngestService::IngestState;
    using K = IngestControlState::Kind;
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

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "HostileFile.h"
#include "agent/MeetingIngestService.h"
#include "common/MeetingDetailFixture.h"
#include "common/Screenshot.h"
#include "meeting/SummaryEmptyState.h"

using State = MeetingDetailView::ContentState;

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

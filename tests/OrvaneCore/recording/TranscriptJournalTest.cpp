#include "recording/TranscriptJournal.h"

#include <functional>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "TestEnvironment.h"
#include "live/MergeEngineFixture.h"

namespace
{

// One row as the journal keeps it: everything but its identity.
QStringList described(const QList<TaggedSegment>& segments)
{
    QStringList out;
    for (const TaggedSegment& s : segments) {
        QStringList words;
        for (const WordTiming& word : s.wordTimings)
            words.append(word.word);
        out.append(QStringLiteral("%1 %2 [%3-%4] %5: %6 (%7)")
                       .arg(rawValue(s.stream))
                       .arg(s.isFinal ? QStringLiteral("final") : QStringLiteral("volatile"))
                       .arg(s.start)
                       .arg(s.end)
                       .arg(s.speaker, s.text, words.join(u'|')));
    }
    return out;
}

// One text of lines, so that a failed comparison prints readably.
std::string lines(const QStringList& texts)
{
    return texts.join(u'\n').toStdString();
}

QList<TaggedSegment> finalRows(const QList<TaggedSegment>& published)
{
    QList<TaggedSegment> finals;
    for (const TaggedSegment& row : published) {
        if (row.isFinal && row.hasSubstantialContent())
            finals.append(row);
    }
    return finals;
}

// The real merge engine publishes; the journal follows each publication as the recording controller has it do.
class TranscriptJournalTest : public MergeEngineTest
{
protected:
    void SetUp() override
    {
        MergeEngineTest::SetUp();
        path = QDir(TestEnvironment::home()).filePath(QStringLiteral("transcript_test.jsonl"));
        auto created = TranscriptJournal::create(path,
            { QDir(TestEnvironment::home()).filePath(QStringLiteral("meeting_x.wav")),
                QDir(TestEnvironment::home()).filePath(QStringLiteral("local_x.wav")), std::nullopt });
        ASSERT_TRUE(created) << qPrintable(created.error().message);
        journal.emplace(std::move(created).value());
    }

    /// One merge pass, its publication journalled; what the journal reads back then.
    TranscriptJournal::Contents publish()
    {
        engine->mergePass();
        const auto written = journal->update(engine->mergedSegments());
        EXPECT_TRUE(written);
        auto contents = TranscriptJournal::read(path);
        EXPECT_TRUE(contents);
        return contents ? contents.value() : TranscriptJournal::Contents {};
    }

    qint64 size() const { return QFileInfo(path).size(); }

    QString path;
    std::optional<TranscriptJournal> journal;
};

} // namespace

// Rows that wait for a speaker (a new identity at every publication), are attributed, join their speaker's row and
// come from both streams: after every publication the journal reads back the final rows as published, and a
// publication that changes none of them writes nothing.
TEST_F(TranscriptJournalTest, ReadsBackTheFinalRowsOfTheLastPublication)
{
    struct Step
    {
        const char* name;
        std::function<void()> run;
        bool writes; // whether the final rows change
    };
    const std::vector<Step> steps {
        { "a partial only", [&] { engine->addASR(partialText(kLocal, QStringLiteral("hello wor"), 0, 1)); }, false },
        { "final text waiting for its speaker",
            [&] { engine->addASR(finalText(kLocal, QStringLiteral("other words"), 5, 6)); }, true },
        { "still waiting, under a new identity", [] {}, false },
        { "its speaker's turn comes", [&] { engine->add(turn(kLocal, QStringLiteral("Local-1"), 4.5, 6.5)); }, true },
        { "the same speaker goes on: the rows join",
            [&] {
                engine->add(turn(kLocal, QStringLiteral("Local-1"), 6.5, 7.5));
                engine->addASR(finalText(kLocal, QStringLiteral("more words"), 6.6, 7.2));
            },
            true },
        { "the other stream",
            [&] {
                engine->add(turn(kRemote, QStringLiteral("Remote-1"), 1, 3));
                engine->addASR(finalText(kRemote, QStringLiteral("far away"), 1.2, 2.8));
            },
            true },
        { "the flush labels what still waits",
            [&] {
                engine->addASR(finalText(kRemote, QStringLiteral("last call"), 20, 21));
                engine->flushUnattributed();
            },
            true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const qint64 before = size();
        step.run();
        const TranscriptJournal::Contents contents = publish();
        EXPECT_EQ(lines(described(contents.segments)), lines(described(finalRows(engine->mergedSegments()))));
        EXPECT_EQ(contents.skippedLines, 0);
        EXPECT_EQ(size() > before, step.writes);
        const qint64 after = size();
        ASSERT_TRUE(journal->update(engine->mergedSegments()));
        EXPECT_EQ(size(), after);
    }
    EXPECT_EQ(lines(described(TranscriptJournal::read(path)->segments)),
        lines({ QStringLiteral("Remote final [1-3] Remote-1: far away (far away)"),
            QStringLiteral("Local final [4.5-7.5] Local-1: other words more words (other words|more words)"),
            QStringLiteral("Remote final [20-21] Speaker-?: last call (last call)") }));
    const TranscriptJournal::Files files = TranscriptJournal::read(path)->files;
    EXPECT_EQ(files.mixed, QDir(TestEnvironment::home()).filePath(QStringLiteral("meeting_x.wav")));
    EXPECT_EQ(files.local, QDir(TestEnvironment::home()).filePath(QStringLiteral("local_x.wav")));
    EXPECT_EQ(files.remote, std::nullopt);
}

// A process killed in the middle of a write leaves part of a line: it is skipped, the lines before it hold.
TEST_F(TranscriptJournalTest, ATornLastLineIsSkipped)
{
    engine->add(turn(kLocal, QStringLiteral("Local-1"), 0, 2));
    engine->addASR(finalText(kLocal, QStringLiteral("kept words"), 0.2, 1.8));
    const QStringList kept = described(publish().segments);
    ASSERT_EQ(kept.size(), 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(R"({"segment":{"end":3,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isFinal":true,"speak)");
    file.close();
    const auto contents = TranscriptJournal::read(path);
    ASSERT_TRUE(contents);
    EXPECT_EQ(lines(described(contents->segments)), lines(kept));
    EXPECT_EQ(contents->skippedLines, 1);
}

#include "meeting/MeetingSpeakerColors.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ManualClock.h"
#include "common/AppTestSupport.h"
#include "transcript/TranscriptEntry.h"
#include "voiceid/SpeakerColorPalette.h"
#include "voiceid/VoiceEmbedding.h"
#include "voiceid/VoiceID.h"

namespace
{

using Positions = QHash<QString, qsizetype>;

// One meeting folder and a voice store with the voices each test enrols, read through the real palette.
class MeetingSpeakerColorsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(meetingFolder.isValid());
        ASSERT_TRUE(voiceFolder.isValid());
    }

    /// Opens the voice store over `voices` (user and colour) and the palette over it.
    void enrolled(const QList<std::pair<QString, std::optional<qint64>>>& voices)
    {
        palette.reset();
        store.reset();
        QMap<QString, VoiceEmbedding> table;
        for (const auto& [user, colour] : voices)
            table.insert(user, VoiceEmbedding::create(user, { 0.6f, 0.8f }, 1, colour, clock.now()));
        const auto bytes = VoiceEmbedding::encodeFile(table);
        ASSERT_TRUE(bytes.hasValue());
        write(QDir(voiceFolder.path()).filePath(u"enrolledVoices.json"_s), *bytes);
        store = std::make_unique<VoiceID>(clock, nullptr, voiceFolder.path());
        palette = std::make_unique<SpeakerColorPalette>(*store);
    }

    /// A new screen's colours: made and loaded.
    std::unique_ptr<MeetingSpeakerColors> open() const
    {
        auto colours = std::make_unique<MeetingSpeakerColors>(meetingFolder.path(), palette.get());
        colours->load();
        return colours;
    }

    /// A transcript of one row per label, in order; ids stay with the row index, so relabelled() keeps them.
    QList<TranscriptEntry> rows(const QStringList& labels)
    {
        QList<TranscriptEntry> out;
        for (qsizetype i = 0; i < labels.size(); ++i) {
            while (ids.size() <= i)
                ids.append(QUuid::createUuid());
            out.append({ ids[i], labels[i], double(i), double(i + 1), u"x"_s, u"Remote"_s, true });
        }
        return out;
    }

    static QList<TranscriptEntry> relabelled(QList<TranscriptEntry> entries, const QString& from, const QString& to)
    {
        for (TranscriptEntry& e : entries) {
            if (e.speaker == from)
                e.speaker = to;
        }
        return entries;
    }

    static Positions placed(const MeetingSpeakerColors& colours, const QList<TranscriptEntry>& entries)
    {
        Positions out;
        for (const TranscriptEntry& e : entries)
            out.insert(e.speaker, colours.position(e.speaker));
        return out;
    }

    static void expectDistinct(const Positions& positions, const char* when)
    {
        const QList<qsizetype> values = positions.values();
        EXPECT_EQ(QSet<qsizetype>(values.begin(), values.end()).size(), values.size()) << when;
    }

    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QString colourFile() const { return QDir(meetingFolder.path()).filePath(MeetingSpeakerColors::fileName()); }

    QByteArray colourFileBytes() const
    {
        QFile file(colourFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir meetingFolder;
    QTemporaryDir voiceFolder;
    ManualClock clock;
    std::unique_ptr<VoiceID> store;
    std::unique_ptr<SpeakerColorPalette> palette;
    QList<QUuid> ids;
};

const QStringList kSpeakers { u"Remote-Speaker1"_s, u"Remote-Speaker2"_s, u"Local-Speaker1"_s, u"Local-Speaker4"_s,
    u"Remote-Speaker7"_s };

// A rename and two enrolments: every other speaker keeps its colour throughout; the renamed speaker keeps its own;
// an enrolled one takes the colour chosen for the voice when no one on screen has it, else keeps its own. Undo
// brings back the colours of before, and a new screen of the meeting shows the same, whatever voices were
// enrolled since.
TEST_F(MeetingSpeakerColorsTest, RenamingOrEnrollingOneSpeakerLeavesTheOthersTheirColours)
{
    // Voices stored without a colour take none; setColor() then stands for the enrolment sheet's choice.
    enrolled(
        { { u"Vic"_s, 5 }, { u"Team Lead"_s, std::nullopt }, { u"Ann"_s, std::nullopt }, { u"Bo"_s, std::nullopt } });
    auto colours = open();
    QList<TranscriptEntry> meeting = rows(kSpeakers);
    colours->update(meeting);
    const Positions first = placed(*colours, meeting);
    expectDistinct(first, "opened");

    const auto expectOthersKept = [&](const Positions& now, const QStringList& changed, const char* when) {
        for (const QString& speaker : kSpeakers) {
            if (!changed.contains(speaker))
                EXPECT_EQ(now.value(speaker), first.value(speaker)) << when << ' ' << qPrintable(speaker);
        }
        expectDistinct(now, when);
    };

    meeting = relabelled(meeting, u"Remote-Speaker1"_s, u"R&D"_s);
    colours->update(meeting);
    Positions now = placed(*colours, meeting);
    EXPECT_EQ(now.value(u"R&D"_s), first.value(u"Remote-Speaker1"_s));
    expectOthersKept(now, { u"Remote-Speaker1"_s }, "renamed");

    // The enrolment sheet stores the voice with its colour, then the rows are relabelled.
    qsizetype freeColour = 0;
    while (QList<qsizetype>(now.values()).contains(freeColour) || freeColour == 5)
        ++freeColour;
    ASSERT_TRUE(store->setColor(u"Team Lead"_s, freeColour));
    meeting = relabelled(meeting, u"Local-Speaker1"_s, u"Team Lead"_s);
    colours->update(meeting);
    now = placed(*colours, meeting);
    EXPECT_EQ(now.value(u"Team Lead"_s), freeColour);
    EXPECT_EQ(now.value(u"R&D"_s), first.value(u"Remote-Speaker1"_s));
    expectOthersKept(now, { u"Remote-Speaker1"_s, u"Local-Speaker1"_s }, "enrolled");

    // A colour chosen that another speaker on screen has: the enrolled speaker keeps its own.
    const qsizetype taken = first.value(u"Remote-Speaker2"_s);
    ASSERT_TRUE(store->setColor(u"Ann"_s, taken));
    meeting = relabelled(meeting, u"Local-Speaker4"_s, u"Ann"_s);
    colours->update(meeting);
    now = placed(*colours, meeting);
    EXPECT_EQ(now.value(u"Ann"_s), first.value(u"Local-Speaker4"_s));
    expectOthersKept(now, { u"Remote-Speaker1"_s, u"Local-Speaker1"_s, u"Local-Speaker4"_s }, "enrolled again");
    const Positions edited = now;

    // Undo of all three.
    const QList<TranscriptEntry> original = rows(kSpeakers);
    colours->update(original);
    EXPECT_EQ(placed(*colours, original), first);
    colours->update(meeting);
    EXPECT_EQ(placed(*colours, meeting), edited);

    // Reopened, with one more voice enrolled and another's colour changed in the meantime.
    ASSERT_TRUE(store->setColor(u"Vic"_s, 9));
    ASSERT_TRUE(store->setColor(u"Bo"_s, 0));
    colours = open();
    colours->update(meeting);
    EXPECT_EQ(placed(*colours, meeting), edited);
    colours = open();
    colours->update(original);
    EXPECT_EQ(placed(*colours, original), first);
}

// Without the file (a meeting of an older version) the speakers get the colours the palette gave them before, and
// those are written. A file with members it does not know, or a position out of the palette, still loads what it
// can; one that is no colour file is never overwritten.
TEST_F(MeetingSpeakerColorsTest, OlderMeetingsOpenInTheirColoursAndFilesOfOtherShapesLoad)
{
    enrolled({ { u"Vic"_s, 3 } });
    const QStringList labels { u"Vic"_s, u"Local-Speaker4"_s, u"Remote-Speaker7"_s, u"Remote-Speaker1"_s };
    const QList<TranscriptEntry> meeting = rows(labels);
    auto colours = open();
    colours->update(meeting);
    const QHash<QString, qsizetype> before = palette->colorIndices(labels);
    EXPECT_EQ(placed(*colours, meeting), before);
    EXPECT_EQ(colours->stored(), before);
    ASSERT_FALSE(colourFileBytes().isEmpty());
    EXPECT_EQ(open()->stored(), before);

    // Other members kept out of the way; a bad position is placed again (and the file then rewritten).
    QJsonObject stored;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        stored.insert(it.key(), qint64(it.value()));
    stored.insert(u"Remote-Speaker1"_s, 99);
    write(colourFile(), QJsonDocument(QJsonObject { { u"speakerColors"_s, stored }, { u"later"_s, true } }).toJson());
    colours = open();
    EXPECT_EQ(colours->stored().size(), 3);
    colours->update(meeting);
    EXPECT_EQ(placed(*colours, meeting), before);
    EXPECT_EQ(open()->stored(), before);

    for (const QByteArray& foreign : { QByteArray("{\"speakerColors\": ["), QByteArray("[1, 2]") }) {
        write(colourFile(), foreign);
        colours = open();
        EXPECT_TRUE(colours->stored().isEmpty());
        colours->update(meeting);
        expectDistinct(placed(*colours, meeting), foreign.constData());
        EXPECT_EQ(colourFileBytes(), foreign);
    }
}

// Fourteen speakers get fourteen colours. Two that a file gives one colour keep it in the order they are first
// heard, the later one moves. A row given a new label while its old speaker still speaks is a new speaker.
TEST_F(MeetingSpeakerColorsTest, SpeakersOnScreenNeverShareAColour)
{
    enrolled({});
    QStringList many;
    for (int i = 1; i <= SpeakerColorPalette::kColorCount; ++i)
        many.append(u"Remote-Speaker%1"_s.arg(i));
    QList<TranscriptEntry> meeting = rows(many);
    auto colours = open();
    colours->update(meeting);
    expectDistinct(placed(*colours, meeting), "fourteen");

    write(colourFile(), R"({"speakerColors": {"B": 4, "A": 4, "C": 7}})");
    colours = open();
    ids.clear();
    meeting = rows({ u"A"_s, u"B"_s, u"C"_s, u"A"_s });
    colours->update(meeting);
    const Positions positions = placed(*colours, meeting);
    EXPECT_EQ(positions.value(u"A"_s), 4);
    EXPECT_EQ(positions.value(u"C"_s), 7);
    expectDistinct(positions, "shared in the file");

    meeting[3].speaker = u"D"_s;
    colours->update(meeting);
    EXPECT_EQ(placed(*colours, meeting).value(u"A"_s), 4);
    expectDistinct(placed(*colours, meeting), "one row relabelled");
}

} // namespace

/*
 * Checks what becomes of a press's words once the key is up: depending on the mode they turn into
 * a note file, a chat request, typed text or nothing. The completion under test reaches the
 * program through callbacks, and the fixture's callbacks append to one shared list, so a test
 * compares both the calls and their order. Notes are really written to a temporary folder and read
 * back as JSON. Clock and id are fixed, which makes file names and block ids predictable.
 */
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "voice/VoiceCommandCompletion.h"

namespace
{

using namespace Qt::StringLiterals;

// The completion over recorded stand-ins for the editor, the notes tree, the window and the chat.
class VoiceCommandCompletionTest : public testing::Test
{
protected:
    // Builds a new object at each call, but the callbacks capture the fixture, so separate calls
    // add to the same list and write to the same folder. The initialisers are positional and must
    // keep the order in which Services declares its members.
    VoiceCommandCompletion completion()
    {
        return VoiceCommandCompletion(VoiceCommandCompletion::Services {
            [this](const QString& text) {
                calls << u"insert:"_s + text;
                return true;
            },
            [this] { return m_folder.path() + u"/Notes"_s; },
            [this] { calls << u"refresh"_s; },
            [this](const QString& path) { calls << u"open:"_s + QFileInfo(path).fileName(); },
            [this] { calls << u"raise"_s; },
            [this] { calls << u"showChatPanel"_s; },
            [this](const QString& message) { calls << u"send:"_s + message; },
            [] { return QDateTime(QDate(2025, 3, 3), QTime(14, 5, 9)); },
            [] { return u"0A1B2C3D-4E5F-4061-8263-646566676869"_s; },
        });
    }

    QTemporaryDir m_folder;
    QStringList calls;
};

TEST_F(VoiceCommandCompletionTest, AVoiceNoteIsWrittenAndOpened)
{
    // The blanks and the newline around the words are dropped before the note is written: the
    // block's text below is just "buy milk".
    completion().finish(VoiceCommandMode::voiceNote(), u"  buy milk \n"_s, 0);
    EXPECT_EQ(calls, (QStringList { u"refresh"_s, u"open:voice-2025-03-03-140509.blocknote"_s }));
    QFile file(m_folder.path() + u"/Notes/voice-2025-03-03-140509.blocknote"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject note = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(note.value(u"version"_s).toInt(), 1);
    EXPECT_EQ(note.value(u"title"_s).toString(), u"voice-2025-03-03-140509"_s);
    const QJsonArray blocks = note.value(u"blocks"_s).toArray();
    ASSERT_EQ(blocks.size(), 1);
    const QJsonObject expected = QJsonDocument::fromJson(R"({
        "id": "0A1B2C3D-4E5F-4061-8263-646566676869", "type": "paragraph",
        "props": { "textColor": "default", "backgroundColor": "default", "textAlignment": "left" },
        "content": [ { "type": "text", "text": "buy milk", "styles": {} } ], "children": [] })")
                                     .object();
    // Objects compare by keys and values, so the order of keys in the file does not matter, while
    // an extra or missing key fails.
    EXPECT_EQ(blocks.at(0).toObject(), expected);
    // Private, as every note the program creates.
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther), 0);
    // Nothing else is left in the folder (no temporary file).
    EXPECT_EQ(QDir(m_folder.path() + u"/Notes"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(VoiceCommandCompletionTest, TwoNotesInOneSecondKeepBothFiles)
{
    // The fixed clock gives both notes the same second, so they want the same file name: the
    // second takes the suffix -2, in its title too, and the first file keeps its text.
    auto done = completion();
    ASSERT_TRUE(done.createVoiceNote(u"first"_s));
    const auto second = done.createVoiceNote(u"second"_s);
    ASSERT_TRUE(second);
    EXPECT_EQ(QFileInfo(*second).fileName(), u"voice-2025-03-03-140509-2.blocknote"_s);
    QFile file(*second);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(
        QJsonDocument::fromJson(file.readAll()).object().value(u"title"_s).toString(), u"voice-2025-03-03-140509-2"_s);
    QFile first(m_folder.path() + u"/Notes/voice-2025-03-03-140509.blocknote"_s);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll().contains("first"));
}

TEST_F(VoiceCommandCompletionTest, AReadOnlyNotesFolderOpensNothing)
{
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(u"Notes"_s));
    QFile::setPermissions(m_folder.path() + u"/Notes"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root can write in spite of the missing write right, and then the failure this test needs
    // cannot be produced.
    if (QFile probe(m_folder.path() + u"/Notes/probe"_s); probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
    completion().finish(VoiceCommandMode::voiceNote(), u"hello"_s, 0);
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u", "_s).toStdString();
    QFile::setPermissions(
        m_folder.path() + u"/Notes"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(VoiceCommandCompletionTest, OnlySubstantiveTextMakesANoteOrARequest)
{
    struct Case
    {
        QString text;
        bool substantive;
    };
    // One letter or digit is enough, be it Cyrillic, an Arabic-Indic digit or a letter with a
    // combining accent; punctuation alone is not.
    for (const Case& c :
        { Case { u"..."_s, false }, Case { u""_s, false }, Case { u"a"_s, true }, Case { u"привет"_s, true },
            Case { u"٣"_s, true }, Case { u"e\u0301"_s, true }, Case { u"?!"_s, false } }) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(VoiceCommandCompletion::isSubstantive(c.text), c.substantive);
        calls.clear();
        completion().finish(VoiceCommandMode::aiContext(u"sel"_s), c.text, 0);
        EXPECT_EQ(!calls.isEmpty(), c.substantive) << calls.join(u", "_s).toStdString();
    }
    // Released before the mode was known: any non-empty text is a note.
    calls.clear();
    completion().finish(std::nullopt, u"..."_s, 0);
    EXPECT_EQ(calls.size(), 2);
}

TEST_F(VoiceCommandCompletionTest, TheRequestGoesOutAfterRaiseAndNotify)
{
    const QString command = u"translate this into French, please, and keep the tone"_s;
    const LogCapture log({ u"orvane.VoiceCommand"_s });
    completion().finish(VoiceCommandMode::aiContext(u"Hello there"_s), u" "_s + command + u"\n"_s, 0);
    EXPECT_EQ(calls,
        (QStringList { u"raise"_s, u"showChatPanel"_s,
            u"send:I have the following text selected:\n\n---\nHello there\n---\n\n"_s + command }));
    // The log holds the first 40 characters of the command, cut here after "and ", and of the
    // selection just its length: "Hello there" is 11.
    EXPECT_EQ(log.matching(u"Sending to AI chat"_s),
        QStringList { u"Sending to AI chat: command='translate this into French, please, and ' context=11 chars"_s });
}

TEST_F(VoiceCommandCompletionTest, DictationTypesTheRestNotYetStreamed)
{
    struct Case
    {
        QString text;
        int streamed;
        QString typed; // empty: nothing typed
    };
    // The count is in characters as the user sees them, not in UTF-16 units: o, k, space, emoji,
    // space and the accented e make 6, though they take 8 units, so " done" is left. A rest that
    // begins without a space, as "xagain" after 11 characters, gets one in front.
    for (const Case& c : {
             Case { u"hello world"_s, 0, u"hello world"_s },
             Case { u"hello world"_s, 11, u""_s },
             Case { u"hello worldxagain"_s, 11, u" xagain"_s },
             Case { u"   "_s, 0, u""_s },
             Case { u"ok 😀 e\u0301 done"_s, 6, u" done"_s },
         }) {
        SCOPED_TRACE(c.text.toStdString());
        calls.clear();
        completion().finish(VoiceCommandMode::dictation(), c.text, c.streamed);
        EXPECT_EQ(calls, c.typed.isEmpty() ? QStringList() : QStringList { u"insert:"_s + c.typed });
    }
}

} // namespace

#include "notes/NoteFileSession.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "FileProbe.h"
#include "FileSizeLimit.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "Wait.h"

using testsupport::fileBytes;
using testsupport::fileMode;

namespace
{

using Kind = NoteFileSession::Notice::Kind;

QByteArray noteBytes(const QString& title, const QString& text = {})
{
    BlockNoteFile file { 1, title, {} };
    if (!text.isEmpty())
        file.blocks.push_back(JSONValue::object({ { QStringLiteral("text"), JSONValue::string(text) } }));
    return *file.toJSON();
}

void setModified(const QString& path, const QDateTime& when)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

class NoteFileSessionTest : public testing::Test
{
protected:
    void SetUp() override { m_clock.setTimerSpeedUp(1000); }

    QString write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    // Someone else writes the file, later than the session's last look (a coarse file system keeps one stamp for
    // writes in the same instant).
    void writeOutside(const QString& path, const QByteArray& bytes) const
    {
        write(QFileInfo(path).fileName(), bytes);
        setModified(path, QFileInfo(path).lastModified().addSecs(5));
    }
    // The user types: the editor page hands over a changed block array.
    void type(const QString& text) const
    {
        m_session.document().updateBlocks(QStringLiteral(R"([{"text": "%1"}])").arg(text));
    }
    QString typed() const
    {
        const auto& blocks = m_session.document().file().blocks;
        const JSONValue* text = blocks.empty() ? nullptr : blocks.front().find(u"text");
        return text ? text->toString() : QString();
    }
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir m_dir;
    ManualClock m_clock;
    mutable NoteFileSession m_session { m_clock };
};

// Opening, looking and leaving writes nothing: the bytes, the date and the mode stay as the user left them. An
// edit is written and keeps the mode too.
TEST_F(NoteFileSessionTest, ViewingANoteLeavesItsFileAlone)
{
    // Another tool's formatting: the same note, other bytes than ours.
    const QByteArray theirs = R"({"version":1,"title":"Trip","blocks":[{"text":"day one"}]})";
    const QString path = write(QStringLiteral("Trip.blocknote"), theirs);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    setModified(path, QFileInfo(path).lastModified().addDays(-3));
    const QDateTime modified = QFileInfo(path).lastModified();

    ASSERT_TRUE(m_session.open(path));
    type(QStringLiteral("day one")); // the page echoes what it was given
    EXPECT_TRUE(m_session.save());
    EXPECT_TRUE(m_session.open(path)); // reopened: saved first

    EXPECT_EQ(fileBytes(path), theirs);
    EXPECT_EQ(QFileInfo(path).lastModified(), modified);
    EXPECT_EQ(fileMode(path), 0644u);
    EXPECT_FALSE(m_session.document().hasUnsavedChanges());

    type(QStringLiteral("day two"));
    EXPECT_TRUE(m_session.save());
    EXPECT_EQ(fileBytes(path), noteBytes(QStringLiteral("Trip"), QStringLiteral("day two")));
    EXPECT_EQ(fileMode(path), 0644u);
}

// A full disk: the text stays in memory, the failure is logged and shown, switching notes keeps it open, and the
// retry writes it once the disk has room.
TEST_F(NoteFileSessionTest, AFailedSaveKeepsTheTextAndRetries)
{
    const QString path = write(QStringLiteral("A.blocknote"), noteBytes(QStringLiteral("A")));
    const QString other = write(QStringLiteral("B.blocknote"), noteBytes(QStringLiteral("B")));
    ASSERT_TRUE(m_session.open(path));
    const BlockNoteDocument* open = &m_session.document();
    const LogCapture log({ QStringLiteral("orvane.App") });
    {
        const testsupport::FileSizeLimit full(64);
        ASSERT_TRUE(full.active());
        type(QString(200, u'x'));
        EXPECT_FALSE(m_session.save());
        EXPECT_FALSE(m_session.open(other)); // refused: nothing is dropped by switching
    }

    EXPECT_EQ(&m_session.document(), open);
    EXPECT_EQ(m_session.path(), path);
    EXPECT_EQ(typed(), QString(200, u'x'));
    EXPECT_TRUE(m_session.hasUnsavedText());
    EXPECT_EQ(fileBytes(path), noteBytes(QStringLiteral("A")));
    ASSERT_TRUE(m_session.notice());
    EXPECT_EQ(m_session.notice()->kind, Kind::SaveFailed);
    EXPECT_TRUE(m_session.notice()->text.contains(QStringLiteral("\u201cA\u201d stays open")))
        << m_session.notice()->text.toStdString();
    EXPECT_EQ(log.matching(QStringLiteral("Failed to save document at ") + path).size(), 2);

    // No event loop ran yet, so no retry: the one now due writes the latest text.
    type(QString(200, u'y'));
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_session.notice(); }));
    EXPECT_FALSE(m_session.hasUnsavedText());
    EXPECT_EQ(fileBytes(path), noteBytes(QStringLiteral("A"), QString(200, u'y')));
    EXPECT_TRUE(m_session.open(other));
}

// Someone else changed the open note. Without local edits the note is reloaded; with them both versions are kept:
// theirs in its file, ours beside it, which becomes the open file.
TEST_F(NoteFileSessionTest, AChangeMadeOutsideIsNeverOverwritten)
{
    struct Case
    {
        const char* name;
        bool edited;
    };
    for (const Case c : { Case { "NoLocalEdits", false }, Case { "LocalEdits", true } }) {
        SCOPED_TRACE(c.name);
        for (const QString& name : files())
            QFile::remove(m_dir.filePath(name));
        const QString path = write(QStringLiteral("Trip.blocknote"), noteBytes(QStringLiteral("Trip"), u"ours"_qs));
        ASSERT_TRUE(m_session.open(path));
        if (c.edited)
            type(QStringLiteral("local edit"));
        const QByteArray external = noteBytes(QStringLiteral("Trip"), QStringLiteral("EXTERNAL"));
        writeOutside(path, external);

        EXPECT_TRUE(m_session.save()); // the check before the save

        EXPECT_EQ(fileBytes(path), external);
        ASSERT_TRUE(m_session.notice());
        EXPECT_FALSE(m_session.hasUnsavedText());
        if (!c.edited) {
            EXPECT_EQ(m_session.notice()->kind, Kind::Reloaded);
            EXPECT_EQ(typed(), QStringLiteral("EXTERNAL"));
            EXPECT_EQ(files(), QStringList { QStringLiteral("Trip.blocknote") });
            continue;
        }
        const QString conflict = m_dir.filePath(QStringLiteral("Trip (conflict).blocknote"));
        EXPECT_EQ(m_session.notice()->kind, Kind::Conflict);
        EXPECT_EQ(m_session.notice()->text,
            u"\u201cTrip\u201d changed outside Orvane. Your version is saved beside it as \u201cTrip (conflict)\u201d."_qs);
        EXPECT_EQ(m_session.path(), conflict);
        EXPECT_EQ(fileBytes(conflict), noteBytes(QStringLiteral("Trip"), QStringLiteral("local edit")));
        type(QStringLiteral("more"));
        EXPECT_TRUE(m_session.save());
        EXPECT_EQ(fileBytes(path), external);
        EXPECT_EQ(fileBytes(conflict), noteBytes(QStringLiteral("Trip"), QStringLiteral("more")));
    }
}

// A sync tool replaces the file while the note is only shown: the watch notices without any save.
TEST_F(NoteFileSessionTest, AReplacedFileIsReloadedWithoutASave)
{
    const QString path = write(QStringLiteral("Trip.blocknote"), noteBytes(QStringLiteral("Trip"), u"ours"_qs));
    ASSERT_TRUE(m_session.open(path));
    QSignalSpy replaced(&m_session, &NoteFileSession::documentReplaced);
    const QString temporary = write(QStringLiteral(".sync-tmp"), noteBytes(QStringLiteral("Trip"), u"synced"_qs));
    setModified(temporary, QFileInfo(path).lastModified().addSecs(5));
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);

    ASSERT_TRUE(testsupport::waitUntil([&] { return !replaced.isEmpty(); }));
    EXPECT_EQ(typed(), QStringLiteral("synced"));
    EXPECT_EQ(m_session.notice()->kind, Kind::Reloaded);
}

// The open note deleted outside Orvane: without unsaved text it closes; with some, the text stays and goes
// nowhere until the user saves it as a new note, and nothing else opens meanwhile.
TEST_F(NoteFileSessionTest, ADeletedNoteNeverTakesTextIntoNothing)
{
    const QString path = write(QStringLiteral("Trip.blocknote"), noteBytes(QStringLiteral("Trip")));
    const QString other = write(QStringLiteral("Other.blocknote"), noteBytes(QStringLiteral("Other")));
    ASSERT_TRUE(m_session.open(path));
    ASSERT_TRUE(QFile::remove(path));
    m_session.checkFile();
    EXPECT_FALSE(m_session.path());
    EXPECT_EQ(m_session.document().file(), BlockNoteFile::empty());
    EXPECT_EQ(m_session.notice()->text, u"\u201cTrip\u201d was deleted outside Orvane and is closed."_qs);

    ASSERT_TRUE(m_session.open(other));
    type(QStringLiteral("typed after delete"));
    QSignalSpy asked(&m_session, &NoteFileSession::removedWithUnsavedText);
    ASSERT_TRUE(QFile::remove(other));
    EXPECT_FALSE(m_session.save());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(m_session.path());
    EXPECT_EQ(typed(), QStringLiteral("typed after delete"));
    EXPECT_TRUE(m_session.hasUnsavedText());
    EXPECT_FALSE(m_session.open(write(QStringLiteral("Third.blocknote"), noteBytes(QStringLiteral("Third")))));
    EXPECT_EQ(asked.size(), 2); // asked again
    EXPECT_FALSE(QFileInfo::exists(other)); // never brought back unasked

    ASSERT_TRUE(m_session.saveAsNewNote(m_dir.path()));
    EXPECT_EQ(m_session.path(), other);
    EXPECT_EQ(fileBytes(other), noteBytes(QStringLiteral("Other"), QStringLiteral("typed after delete")));
    EXPECT_FALSE(m_session.hasUnsavedText());
    EXPECT_FALSE(m_session.notice());
}

// Only a regular file of a note's size opens; anything else is refused at once, unread, the open note stays, and
// the notice names the file and says why. A link to a note opens as the note.
TEST_F(NoteFileSessionTest, OnlyARegularFileOfANotesSizeOpens)
{
    const QString open = write(QStringLiteral("Open.blocknote"), noteBytes(QStringLiteral("Open")));
    ASSERT_TRUE(m_session.open(open));
    // A real note, longer than any a person writes.
    QByteArray huge = R"({"version":1,"title":"Huge","blocks":[{"text":")";
    huge += QByteArray(60 * 1024 * 1024, 'a') + R"("}]})";
    const QString hugePath = write(QStringLiteral("Huge.blocknote"), huge);
    const qint64 hugeSize = huge.size();
    huge.clear();
    const QString zero = m_dir.filePath(QStringLiteral("Zero.blocknote"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString fifo = m_dir.filePath(QStringLiteral("Pipe.blocknote"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    const std::pair<QString, QString> refused[] = {
        { zero, u"\u201cZero.blocknote\u201d cannot be opened: it is not a regular file."_qs },
        { fifo, u"\u201cPipe.blocknote\u201d cannot be opened: it is not a regular file."_qs },
        { hugePath, u"\u201cHuge.blocknote\u201d cannot be opened: it is larger than 32 MB."_qs },
    };
    for (const auto& [path, text] : refused) {
        const auto opened = m_session.open(path);
        ASSERT_FALSE(opened) << qPrintable(path);
        EXPECT_EQ(opened.error(), NoteFileSession::OpenError::Unreadable);
        EXPECT_EQ(m_session.path(), open);
        ASSERT_TRUE(m_session.notice());
        EXPECT_EQ(m_session.notice()->kind, Kind::Unopenable);
        EXPECT_EQ(m_session.notice()->text, text);
    }
    EXPECT_EQ(QFileInfo(hugePath).size(), hugeSize);

    const QString linked = m_dir.filePath(QStringLiteral("Linked.blocknote"));
    ASSERT_TRUE(QFile::link(open, linked));
    ASSERT_TRUE(m_session.open(linked));
    EXPECT_EQ(m_session.document().file().title, u"Open");
    EXPECT_FALSE(m_session.notice());
}

} // namespace

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "UpdaterTestFiles.h"
#include "updater/DesktopLauncher.h"
#include "updater/UpdateInstallFolder.h"

// The desktop entry an installation folder of Orvane's own writes for itself, launched for real by `gio launch`
// from a private data folder. The folder's program is a stand-in that reports the path it was started by into a
// named pipe.
namespace
{

using DesktopLauncher::Result;
using updatertest::readFile;
using updatertest::writeFile;

const QString kEntry = QStringLiteral("share/applications/app.orvane.Orvane.desktop");
const QString kIcon = QStringLiteral("share/icons/hicolor/scalable/apps/app.orvane.Orvane.svg");

QByteArray shippedEntry()
{
    return readFile(QStringLiteral(ORVANE_SOURCE_DIR "/app/resources/app.orvane.Orvane.desktop"));
}

class DesktopLauncherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo()).constData(), 0600), 0);
    }

    QString dataHome() const { return m_dir.filePath(QStringLiteral("home/.local/share")); }
    QString writtenEntry() const { return dataHome() + QStringLiteral("/applications/app.orvane.Orvane.desktop"); }
    QString writtenIcon() const
    {
        return dataHome() + QStringLiteral("/icons/hicolor/scalable/apps/app.orvane.Orvane.svg");
    }
    QString fifo() const { return m_dir.filePath(QStringLiteral("started")); }

    /// Orvane as its release archive unpacks: the stand-in program, VERSION, the shipped entry, an icon and the
    /// marker naming them.
    QString install(const QString& relative, const QByteArray& icon = "<svg/>")
    {
        const QString folder = m_dir.filePath(relative);
        const QDir top(folder);
        writeFile(top.filePath(QStringLiteral("bin/orvane")),
            "#!/bin/sh\nprintf '%s\\nend\\n' \"$0\" > '" + QFile::encodeName(fifo()) + "'\n", 0755);
        writeFile(top.filePath(QStringLiteral("VERSION")), "1.0.0\n");
        writeFile(top.filePath(kEntry), shippedEntry());
        writeFile(top.filePath(kIcon), icon);
        writeFile(top.filePath(UpdateInstallFolder::kMarkerName),
            UpdateInstallFolder::kMarkerHeader + "\nVERSION\nbin/orvane\n" + kEntry.toUtf8() + '\n' + kIcon.toUtf8()
                + '\n');
        return QFileInfo(folder).canonicalFilePath();
    }

    QStringList entriesWritten() const
    {
        return QDir(dataHome() + QStringLiteral("/applications")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    /// `gio launch` of the written entry as a desktop starts it; the path the stand-in was started by, or what
    /// went wrong.
    QString launchWrittenEntry()
    {
        const int fd = ::open(QFile::encodeName(fifo()).constData(), O_RDWR | O_NONBLOCK);
        if (fd < 0)
            return QStringLiteral("(cannot open the pipe)");
        QProcess gio;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        gio.setProcessEnvironment(environment);
        gio.setProcessChannelMode(QProcess::MergedChannels);
        gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), writtenEntry() });
        if (!gio.waitForFinished(30000) || gio.exitCode() != 0) {
            ::close(fd);
            return QStringLiteral("(gio launch failed: %1)").arg(QString::fromLocal8Bit(gio.readAll()));
        }
        QByteArray said;
        while (!said.endsWith("\nend\n")) {
            pollfd readable { fd, POLLIN, 0 };
            if (::poll(&readable, 1, 30000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                said.append(buffer, n);
        }
        ::close(fd);
        if (!said.endsWith("\nend\n"))
            return QStringLiteral("(the program did not start: %1)").arg(QString::fromUtf8(said));
        return QString::fromUtf8(said.chopped(5));
    }

    QTemporaryDir m_dir;
};

struct FolderCase
{
    const char* name;
    const char* folder;
    // GLib looks the program up before it turns "%%" back into "%", so its desktops cannot start a program whose
    // path holds a "%" (KDE's can): for such a folder the entry is checked as text.
    bool glibLaunches = true;
};

class DesktopLauncherFolderTest : public DesktopLauncherTest, public testing::WithParamInterface<FolderCase>
{ };

// Each name the desktop reads through two layers of escaping (string value, then Exec's quoting) and a field code.
TEST_P(DesktopLauncherFolderTest, WrittenEntryLaunchesTheFoldersOwnProgram)
{
    const QString folder = install(QString::fromUtf8(GetParam().folder));
    ASSERT_FALSE(folder.isEmpty());

    const Result result = DesktopLauncher::writeFor(folder, dataHome());
    ASSERT_EQ(result.kind, Result::Kind::written) << qPrintable(result.text);
    EXPECT_EQ(entriesWritten(), QStringList { QStringLiteral("app.orvane.Orvane.desktop") });
    EXPECT_EQ(readFile(writtenIcon()), "<svg/>");

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, { writtenEntry() });
        ASSERT_TRUE(validate.waitForFinished(30000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().constData();
    }
    if (GetParam().glibLaunches)
        EXPECT_EQ(launchWrittenEntry(), folder + QStringLiteral("/bin/orvane"));
    else {
        const QByteArray exec
            = "\nExec=" + DesktopLauncher::execArgument(folder + QStringLiteral("/bin/orvane")) + '\n';
        EXPECT_TRUE(readFile(writtenEntry()).contains(exec));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, DesktopLauncherFolderTest,
    testing::Values(FolderCase { "Plain", "Applications/Orvane" }, FolderCase { "Spaces", "My Apps/Orvane 2" },
        FolderCase { "ShellCharacters", "odd 'q' \"dq\" $HOME `tick` back\\slash;&|<>*?#~()" },
        FolderCase { "FieldCodes", "100% %U", false },
        FolderCase { "NotAscii", "Programme/\xc3\x89t\xc3\xa9 \xe2\x98\x83" }),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// Quoting for Exec first, then the string escapes: a backslash of the path is four in the file.
TEST(DesktopLauncherExec, QuotesThenEscapesAsAString)
{
    EXPECT_EQ(DesktopLauncher::execArgument(QStringLiteral("/o \"q\" $`x` \\ 5%/orvane")),
        R"("/o \\"q\\" \\$\\`x\\` \\\\ 5%%/orvane")");
    EXPECT_EQ(DesktopLauncher::escapedString(QStringLiteral("/a\tb\nc\\d")), R"(/a\tb\nc\\d)");
}

TEST_F(DesktopLauncherTest, RewritesOnlyWhatChangedAndNeverADuplicate)
{
    const QString folder = install(QStringLiteral("Applications/Orvane"));
    ASSERT_EQ(DesktopLauncher::writeFor(folder, dataHome()).kind, Result::Kind::written);
    const QByteArray first = readFile(writtenEntry());

    // The next start finds it as it should be.
    EXPECT_EQ(DesktopLauncher::writeFor(folder, dataHome()).kind, Result::Kind::unchanged);
    EXPECT_EQ(readFile(writtenEntry()), first);

    // An update brings another entry and icon.
    writeFile(QDir(folder).filePath(kEntry), shippedEntry().replace("Comment=", "Comment=New: "));
    writeFile(QDir(folder).filePath(kIcon), "<svg version='2'/>");
    ASSERT_EQ(DesktopLauncher::writeFor(folder, dataHome()).kind, Result::Kind::written);
    EXPECT_TRUE(readFile(writtenEntry()).contains("\nComment=New: "));
    EXPECT_EQ(readFile(writtenIcon()), "<svg version='2'/>");

    // The folder moved: the one entry follows it.
    ASSERT_TRUE(QDir().rename(folder, m_dir.filePath(QStringLiteral("Moved"))));
    const QString moved = QFileInfo(m_dir.filePath(QStringLiteral("Moved"))).canonicalFilePath();
    ASSERT_EQ(DesktopLauncher::writeFor(moved, dataHome()).kind, Result::Kind::written);
    EXPECT_EQ(entriesWritten(), QStringList { QStringLiteral("app.orvane.Orvane.desktop") });
    const QByteArray tryExec = "\nTryExec=" + QFile::encodeName(moved) + "/bin/orvane\n";
    EXPECT_TRUE(readFile(writtenEntry()).contains(tryExec));
    EXPECT_EQ(launchWrittenEntry(), moved + QStringLiteral("/bin/orvane"));
}

TEST_F(DesktopLauncherTest, OtherCopiesWriteNothingAndAnotherInstallationsEntryStays)
{
    // A build tree or a prefix shared with other programs: no marker.
    const QString folder = install(QStringLiteral("Applications/Orvane"));
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(UpdateInstallFolder::kMarkerName)));
    EXPECT_EQ(DesktopLauncher::writeFor(folder, dataHome()).kind, Result::Kind::notOwnFolder);
    EXPECT_FALSE(QFileInfo::exists(dataHome()));

    // `cmake --install --prefix ~/.local` put its entry at the name.
    const QString own = install(QStringLiteral("Opt/Orvane"));
    writeFile(writtenEntry(), shippedEntry());
    EXPECT_EQ(DesktopLauncher::writeFor(own, dataHome()).kind, Result::Kind::leftAlone);
    EXPECT_EQ(readFile(writtenEntry()), shippedEntry());
    EXPECT_FALSE(QFileInfo::exists(writtenIcon()));
}

} // namespace

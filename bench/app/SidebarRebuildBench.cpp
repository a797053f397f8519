// sidebar-rebuild-bench: one rebuild of the sidebar's lists after a change, offscreen: the notes tree of 5,000
// notes in 500 folders with 50 of them expanded (the manager's refresh from disk and the tree's rebuild with its
// expansion restored), and the meetings list of 2,000 meetings. Prints the median of 7 rebuilds of each.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "BenchHome.h"
#include "base/Clock.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/FileTreeOutlineView.h"
#include "sidebar/MeetingsListView.h"

namespace
{

constexpr int kFolders = 500;
constexpr int kNotesPerFolder = 10;
// Multiplied by the stride of 10 used when expanding, this must stay within kFolders: 50 * 10 =
// 500, so the last folder opened is 490.
constexpr int kExpanded = 50;
constexpr int kMeetings = 2000;
constexpr int kRuns = 7;

// Each call of `run` is timed on its own, so the vector holds kRuns values. After sorting, index 7
// / 2 = 3 is the fourth smallest, with three values on either side, so a single slow run can't set
// the result. An even kRuns would give the upper of the two middle values.
template <typename F> double medianMilliseconds(F&& run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first, so it is destroyed last, and the directory is removed only after the widgets
    // and stores below are gone.
    QTemporaryDir home;
    if (!useTemporaryHome(home))
        return 1;
    // Qt picks its platform plugin while QApplication is constructed, so this has to come before
    // it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QSettings().setValue(SettingsKeys::kDataFolder.name(), QString(home.path() + QStringLiteral("/data")));

    DataFolder dataFolder;
    DocumentManager documents(dataFolder);
    const QDir notes(documents.rootFolder());
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = QStringLiteral("Folder %1").arg(f);
        notes.mkpath(folder);
        for (int n = 0; n < kNotesPerFolder; ++n) {
            // The QFile closes at the end of each pass, which flushes the note to disk before the
            // refresh below.
            QFile note(notes.filePath(QStringLiteral("%1/Note %2.blocknote").arg(folder).arg(n)));
            if (!note.open(QIODevice::WriteOnly))
                return 1;
            note.write(R"({"version":1,"title":"Note","blocks":[]})");
        }
    }
    documents.refresh();
    FileTreeOutlineView tree(documents, nullptr, {});
    tree.resize(240, 800);
    tree.show();
    // Opens folders 0, 10, 20 and so on up to 490, spreading the expanded ones over the whole
    // tree.
    for (int f = 0; f < kExpanded; ++f)
        tree.expand(tree.fileModel().indexForPath(notes.filePath(QStringLiteral("Folder %1").arg(f * 10))));
    const double refresh = medianMilliseconds([&] {
        documents.refresh();
        // Inside the timed part, so that events the refresh has posted, such as layout and repaint
        // requests, count towards the rebuild.
        QCoreApplication::processEvents();
    });

    MeetingStore store(Clock::system(), dataFolder);
    QList<SavedMeeting> meetings;
    for (int m = 0; m < kMeetings; ++m) {
        SavedMeeting meeting;
        meeting.id = QStringLiteral("Meeting %1").arg(m);
        meeting.folderURL = QUrl::fromLocalFile(home.path() + u'/' + meeting.id);
        meeting.displayName = meeting.id;
        // One minute apart, newest first: the last, m = 1999, lies 33 h 19 min back.
        meeting.date = QDateTime::currentDateTime().addSecs(-60 * m);
        meeting.hasTranscript = m % 2 == 0;
        meetings << meeting;
    }
    MeetingsListView list(store, Clock::system(), {});
    list.resize(240, 400);
    list.show();
    const double listRebuild = medianMilliseconds([&] {
        list.setMeetings(meetings);
        QCoreApplication::processEvents();
    });

    std::printf("notes tree, %d notes in %d folders, %d expanded: refresh and rebuild %.1f ms (median of %d)\n",
        kFolders * kNotesPerFolder, kFolders, kExpanded, refresh, kRuns);
    std::printf("meetings list, %d meetings: rebuild %.1f ms (median of %d)\n", kMeetings, listRebuild, kRuns);
    return 0;
}

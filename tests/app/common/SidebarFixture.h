/*
 * Runs the sidebar on real note and meeting stores over a temporary folder and turns what the user
 * does into string lists a test can compare. SetUp writes the data folder setting, builds both
 * stores, then makes the window with the sidebar in it. Opening an item appends to m_opened;
 * renaming and deleting a meeting go on to the meeting store, whose answer returns to the sidebar.
 * Export requests end in ExportSpy. The helpers that add notes, folders or meetings refresh the
 * store they changed, and the dialog helpers search the window's children.
 */
#pragma once

#include <memory>

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "ManualClock.h"
#include "Wait.h"
#include "base/DataFolder.h"
#include "base/SettingsKeys.h"
#include "meetings/MeetingStore.h"
#include "notes/DocumentManager.h"
#include "shell/ContentView.h"
#include "sidebar/NoteExportActions.h"
#include "sidebar/SidebarView.h"
#include "transcript/TaggedSegment.h"

// Records what the tree asked of the exporter.
struct ExportSpy : NoteExportActions
{
    QStringList calls;
    void exportToFile(const QString& path, ExportFormat format) override
    {
        // The format is logged as its enum number: a file a.json with a format of value 1 gives
        // "export a.json 1". Reordering ExportFormat therefore changes the strings that tests
        // compare.
        calls << u"export "_s + QFileInfo(path).fileName() + u' ' + QString::number(int(format));
    }
    void copyToClipboard(const QString& path, ExportFormat format) override
    {
        calls << u"copy "_s + QFileInfo(path).fileName() + u' ' + QString::number(int(format));
    }
};

// The sidebar in a shown window on a temporary data folder, with actions that record what they were given and
// answer with the real store.
class SidebarTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Written before the stores are made, so they are built with the setting already naming
        // the temporary folder.
        QSettings().setValue(SettingsKeys::kDataFolder.name(), m_data.path());
        m_documents = std::make_unique<DocumentManager>(m_dataFolder);
        m_meetings = std::make_unique<MeetingStore>(m_clock, m_dataFolder);
        ContentView::SidebarActions actions {
            .selectDocument = [this](const QString& path) { m_opened << QFileInfo(path).fileName(); },
            .selectHome = [this] { m_opened << u"home"_s; },
            .selectMeetingRecorder = {},
            .selectMeeting = [this](const SavedMeeting& meeting) { m_opened << meeting.id; },
            .deleteMeeting = [this](const SavedMeeting& meeting) { return m_meetings->deleteMeeting(meeting); },
            .renameMeeting =
                [this](const SavedMeeting& meeting, const QString& name) {
                    // Recorded before the store is asked, so a name the store refuses is in
                    // m_renamed too.
                    m_renamed << name;
                    return m_meetings->renameMeeting(meeting, name);
                },
        };
        m_window = std::make_unique<QWidget>();
        m_sidebar = new SidebarView(
            SidebarView::Services { *m_documents, *m_meetings, m_clock, &m_exports }, actions, m_window.get());
        m_window->resize(300, 600);
        m_window->show();
    }
    // Members are destroyed in reverse order, so m_opened and m_renamed would go before the window
    // whose callbacks append to them. Resetting here ends the window while everything it uses
    // still exists.
    void TearDown() override { m_window.reset(); }

    QString notes() const { return m_documents->rootFolder(); }
    QString notePath(const QString& relative) const { return QDir(notes()).filePath(relative); }
    void makeFolders(const QString& relative)
    {
        // A failed ASSERT in a helper leaves only the helper; the test that called it goes on.
        ASSERT_TRUE(QDir(notes()).mkpath(relative));
        m_documents->refresh();
    }
    void writeNote(const QString& relative)
    {
        // Parent folders are made first because opening a file for writing does not create them.
        QDir().mkpath(QFileInfo(notePath(relative)).absolutePath());
        QFile file(notePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"version":1,"title":"x","blocks":[]})");
        // Closed before the refresh, so the buffered text is on disk when the manager looks at the
        // folder.
        file.close();
        m_documents->refresh();
    }
    /// Every entry below the notes root, as relative paths, sorted.
    QStringList onDisk() const
    {
        QStringList found;
        QDir root(notes());
        // A std::function rather than auto, because the lambda calls itself by name.
        std::function<void(const QString&)> walk = [&](const QString& folder) {
            for (const QFileInfo& info :
                QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                found << root.relativeFilePath(info.filePath());
                // A link to a folder is listed but not entered, so a link back to a parent cannot
                // make the walk endless.
                if (info.isDir() && !info.isSymLink())
                    walk(info.filePath());
            }
        };
        walk(notes());
        found.sort();
        return found;
    }

    /// The shown dialog of `T` named `name`, waiting for it to show.
    template <typename T> T* shown(const QString& name) { return find<T>(name, true); }
    /// The dialog of `T` named `name` shown by what has happened until now, or null.
    template <typename T> T* shownNow(const QString& name)
    {
        // Lets queued work run first, so a dialog opened from a posted event counts as shown.
        testsupport::drainEvents();
        return find<T>(name, false);
    }
    // With `wait` false the condition holds at its first check, so the children are searched
    // without waiting and the result may be null. With `wait` true the search repeats for up to
    // five seconds. Hidden dialogs that are still children of the window are passed over, and the
    // last visible match wins.
    template <typename T> T* find(const QString& name, bool wait)
    {
        T* found = nullptr;
        testsupport::waitUntil(
            [&] {
                for (T* candidate : m_window->findChildren<T*>(name)) {
                    if (candidate->isVisible())
                        found = candidate;
                }
                return found != nullptr || !wait;
            },
            std::chrono::seconds(5));
        return found;
    }
    /// Types `text` into the dialog's field and clicks the button labelled `button`.
    static void answer(QDialog* dialog, const QString& text, const QString& button)
    {
        if (auto* field = dialog->findChild<QLineEdit*>()) {
            // The old text is removed by key, so an empty `text` leaves an empty field instead of
            // the prefilled name.
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, text);
        }
        click(dialog, button);
    }
    static void click(QWidget* dialog, const QString& button)
    {
        for (QAbstractButton* candidate : dialog->findChildren<QAbstractButton*>()) {
            // Button texts can carry a shortcut marker: "&Delete" matches "Delete".
            if (candidate->text().remove(u'&') == button) {
                QTest::mouseClick(candidate, Qt::LeftButton);
                testsupport::drainEvents();
                // Stops at the first match: the click may have closed and deleted the dialog, so
                // the other pointers in the list must not be touched.
                return;
            }
        }
        ADD_FAILURE() << "no button " << button.toStdString();
    }
    /// The dialog's message, as the user reads it.
    static QString message(QDialog* dialog)
    {
        QStringList texts;
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Hidden labels are left out, as the user can't read them; two visible ones come back
            // as "first|second".
            if (!label->text().isEmpty() && label->isVisible())
                texts << label->text();
        }
        return texts.join(u'|');
    }

    SavedMeeting saveMeeting(const QString& name, QList<TaggedSegment> segments = {})
    {
        // An empty list means the default line, "hello" by Alice, so this helper never saves a
        // meeting without a transcript.
        if (segments.isEmpty()) {
            TaggedSegment segment;
            segment.id = QUuid::createUuid();
            segment.speaker = u"Alice"_s;
            segment.end = 1;
            segment.text = u"hello"_s;
            segments << segment;
        }
        auto saved = m_meetings->saveMeeting(name, std::nullopt, std::nullopt, std::nullopt, segments);
        EXPECT_TRUE(saved);
        m_meetings->refresh();
        return saved->meeting;
    }

    // Declared first and so destroyed last: the folder outlives the stores that work in it.
    QTemporaryDir m_data;
    DataFolder m_dataFolder;
    ManualClock m_clock;
    ExportSpy m_exports;
    std::unique_ptr<DocumentManager> m_documents;
    std::unique_ptr<MeetingStore> m_meetings;
    std::unique_ptr<QWidget> m_window;
    SidebarView* m_sidebar = nullptr;
    QStringList m_opened;
    QStringList m_renamed;
};

#include <functional>

#include <QAction>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QToolTip>

#include "common/SidebarFixture.h"
#include "meeting/MeetingDetailPrompter.h"
#include "meeting/TranscriptMenuBuilder.h"
#include "settings/MiddleElidedLabel.h"
#include "sidebar/FileTreeModel.h"
#include "sidebar/FileTreeOutlineView.h"
#include "sidebar/MeetingsListView.h"

namespace
{

// Markup that loads /dev/zero when read as rich text, a tag that would turn bold, and an "&" that a menu would take
// as a mnemonic. It holds no "/" (the entities stand for it), so it is also a legal file name.
const QString kHostile = u"<img src=\"&#47;dev&#47;zero\"><b>x & y"_s;

/// A menu text, or a label's with a buddy, as drawn: "&&" shows one "&", a single "&" is dropped and underlines
/// what follows.
QString shownInMenu(const QString& text)
{
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        shown += text[i];
    }
    return shown;
}

/// The first action of `menu` or its submenus whose shown text holds `text`.
QAction* actionShowing(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (shownInMenu(action->text()).contains(text))
            return action;
        if (action->menu()) {
            if (QAction* inner = actionShowing(*action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

/// The label of `window` whose text holds `text`.
QLabel* labelShowing(const QWidget* window, const QString& text)
{
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->text().contains(text))
            return label;
    }
    return nullptr;
}

} // namespace

// Where a place shows the text: exactly one of box, label, tooltip or action is set; `window` is what is shown.
struct Seen
{
    QPointer<QWidget> window;
    QPointer<QMessageBox> box;
    QPointer<QLabel> label;
    QString toolTip;
    QPointer<QAction> action;
};

class PlainTextPlaces;

struct PlaceCase;
void PrintTo(const PlaceCase& place, std::ostream* out);

struct PlaceCase
{
    const char* name;
    std::function<Seen(PlainTextPlaces&)> open;
};

void PrintTo(const PlaceCase& place, std::ostream* out)
{
    *out << place.name;
}

// Every widget that shows a name or text from the user, a file or a server, fed markup: the user reads it as
// typed, and showing it returns at once.
class PlainTextPlaces : public SidebarTest, public testing::WithParamInterface<PlaceCase>
{
public:
    using SidebarTest::m_meetings;
    using SidebarTest::m_sidebar;
    using SidebarTest::makeFolders;
    using SidebarTest::shown;
    using SidebarTest::writeNote;

    QWidget* window() const { return m_window.get(); }
    /// The meeting screen's real alerts, over the test's window.
    MeetingDetailPrompter& prompter()
    {
        if (!m_prompter)
            m_prompter = MeetingDetailPrompter::dialogs(m_window.get());
        return *m_prompter;
    }
    /// The alert or dialog the last step opened.
    template <typename T> T* opened() { return shown<T>(QString()); }
    QModelIndex treeIndex(const QString& relative)
    {
        return m_sidebar->fileTree().fileModel().indexForPath(notePath(relative));
    }
    Seen deleteFromTree(const QString& relative)
    {
        m_sidebar->fileTree().confirmDelete(treeIndex(relative));
        auto* box = shown<QMessageBox>(u"deleteItem"_s);
        return { box, box };
    }

    std::unique_ptr<MeetingDetailPrompter> m_prompter;
    std::unique_ptr<QMenu> m_menu;
};

TEST_P(PlainTextPlaces, ShowTheTextAsTyped)
{
    const Seen seen = GetParam().open(*this);
    ASSERT_TRUE(seen.window) << "the place did not open";
    if (seen.box) {
        // Both lines follow the box's format, and no label of it reads markup.
        ASSERT_EQ(seen.box->textFormat(), Qt::PlainText);
        for (QLabel* label : seen.box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty())
                ASSERT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
        EXPECT_TRUE(QString(seen.box->text() + u'\n' + seen.box->informativeText()).contains(kHostile))
            << seen.box->informativeText().toStdString();
    } else if (seen.label) {
        ASSERT_EQ(seen.label->textFormat(), Qt::PlainText);
        const QString shown = seen.label->buddy() ? shownInMenu(seen.label->text()) : seen.label->text();
        EXPECT_TRUE(shown.contains(kHostile)) << shown.toStdString();
    } else if (!seen.toolTip.isEmpty()) {
        // A tooltip is read as markup when it looks like markup: the name's own tags must not be live.
        ASSERT_FALSE(seen.toolTip.contains(u"<img"_s)) << seen.toolTip.toStdString();
        const QString read = Qt::mightBeRichText(seen.toolTip)
            ? QTextDocumentFragment::fromHtml(seen.toolTip).toPlainText()
            : seen.toolTip;
        EXPECT_TRUE(read.contains(kHostile)) << read.toStdString();
        // The tip is laid out before showText() returns.
        QToolTip::showText(seen.window->mapToGlobal(QPoint(4, 4)), seen.toolTip, seen.window);
        EXPECT_EQ(QToolTip::text(), seen.toolTip);
        QToolTip::hideText();
    } else {
        ASSERT_TRUE(seen.action) << "no menu item shows the name as typed";
        EXPECT_TRUE(shownInMenu(seen.action->text()).contains(kHostile)) << seen.action->text().toStdString();
        EXPECT_TRUE(QKeySequence::mnemonic(seen.action->text()).isEmpty()) << "the name's \"&\" made a mnemonic";
    }
    seen.window->show();
    testsupport::drainEvents();
    EXPECT_TRUE(seen.window->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Places, PlainTextPlaces,
    testing::Values(PlaceCase { "DeleteSegmentAlert",
                        [](PlainTextPlaces& t) -> Seen {
                            t.prompter().confirm(u"Delete Segment?"_s, MeetingDetailPrompter::deleteMessage(kHostile),
                                u"Delete"_s, [] {});
                            auto* box = t.opened<QMessageBox>();
                            return { box, box };
                        } },
        PlaceCase { "ReassignAllAlert",
            [](PlainTextPlaces& t) -> Seen {
                t.prompter().confirm(u"Reassign All Segments?"_s,
                    MeetingDetailPrompter::reassignAllMessage(kHostile, u"Bob"_s), u"Reassign All"_s, [] {});
                auto* box = t.opened<QMessageBox>();
                return { box, box };
            } },
        PlaceCase { "MeetingErrorAlert",
            [](PlainTextPlaces& t) -> Seen {
                t.prompter().showError(u"Could not read "_s + kHostile);
                auto* box = t.opened<QMessageBox>();
                return { box, box };
            } },
        PlaceCase { "RenameSpeakerDialog",
            [](PlainTextPlaces& t) -> Seen {
                t.prompter().askRename(kHostile, [](const QString&, MeetingDetailPrompter::RenameScope) {});
                auto* dialog = t.opened<QDialog>();
                return { .window = dialog, .label = dialog ? labelShowing(dialog, kHostile) : nullptr };
            } },
        PlaceCase { "SpeakerMenu",
            [](PlainTextPlaces& t) -> Seen {
                const TranscriptMenuBuilder::Row row { u"A"_s, 12, false, {}, { u"A"_s, kHostile }, u"Local"_s };
                t.m_menu.reset(TranscriptMenuBuilder::toMenu(
                    TranscriptMenuBuilder::rowMenu(row), t.window(), [](const auto&) {}, nullptr));
                return { .window = t.m_menu.get(), .action = actionShowing(*t.m_menu, kHostile) };
            } },
        PlaceCase { "DeleteNoteAlert",
            [](PlainTextPlaces& t) -> Seen {
                t.writeNote(kHostile + u".blocknote"_s);
                return t.deleteFromTree(kHostile + u".blocknote"_s);
            } },
        PlaceCase { "DeleteFolderAlert",
            [](PlainTextPlaces& t) -> Seen {
                t.makeFolders(kHostile);
                return t.deleteFromTree(kHostile);
            } },
        PlaceCase { "NewSubfolderPrompt",
            [](PlainTextPlaces& t) -> Seen {
                t.makeFolders(kHostile);
                std::unique_ptr<QMenu> menu(t.m_sidebar->fileTree().contextMenuFor(t.treeIndex(kHostile)));
                if (QAction* create = actionShowing(*menu, u"New Subfolder..."_s))
                    create->trigger();
                auto* prompt = t.shown<QInputDialog>(u"newFolderPrompt"_s);
                return { .window = prompt, .label = prompt ? prompt->findChild<QLabel*>() : nullptr };
            } },
        PlaceCase { "NoteTreeToolTip",
            [](PlainTextPlaces& t) -> Seen {
                t.writeNote(kHostile + u".blocknote"_s);
                return { .window = &t.m_sidebar->fileTree(),
                    .toolTip = t.treeIndex(kHostile + u".blocknote"_s).data(Qt::ToolTipRole).toString() };
            } },
        PlaceCase { "DeleteMeetingAlert",
            [](PlainTextPlaces& t) -> Seen {
                // The app cleans the names it gives; a folder made elsewhere is listed under its own name.
                const QString folder = QDir(t.m_meetings->rootFolder()).filePath(kHostile);
                QDir().mkpath(folder);
                QFile transcript(QDir(folder).filePath(u"transcript.json"_s));
                if (!transcript.open(QIODevice::WriteOnly) || transcript.write("[]") != 2)
                    return {};
                transcript.close();
                t.m_meetings->refresh();
                for (const SavedMeeting& meeting : t.m_meetings->meetings()) {
                    if (meeting.displayName == kHostile)
                        t.m_sidebar->meetingsList().beginDelete(meeting);
                }
                auto* box = t.shown<QMessageBox>(u"deleteMeeting"_s);
                return { box, box };
            } },
        PlaceCase { "FolderPathToolTip",
            [](PlainTextPlaces& t) -> Seen {
                auto* path = new MiddleElidedLabel(t.window());
                path->setFullText(u"/home/me/"_s + kHostile);
                return { .window = path, .toolTip = path->toolTip() };
            } }),
    [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

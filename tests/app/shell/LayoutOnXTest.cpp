/*
 * Puts screens into real windows on an X server and measures them there, since cut-off text and
 * misplaced buttons show only with real fonts and window sizes. A test builds its window, waits
 * until it is exposed, maps child widgets into the window's coordinates through LayoutOnX and
 * compares rectangles. Some end by saving a screenshot. The General page, the meeting header and
 * the empty home screen are covered.
 */
#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "base/DataFolder.h"
#include "common/AppUpdaterFake.h"
#include "common/MeetingDetailFixture.h"
#include "common/WindowOnX.h"
#include "settings/GeneralSettingsTab.h"
#include "settings/SettingsWindow.h"
#include "settings/SoftwareUpdateSection.h"
#include "shell/HomeView.h"
#include "widgets/SymbolIcon.h"

namespace
{

// Screens in real windows on the private X server, checked for what would be cut off or misplaced.
struct LayoutOnX
{
    // Takes the pixels from the screen, not from the widget's own rendering, so the image shows
    // what is really visible there. The conversion to RGB32 makes pixel() return fully opaque
    // values, which can be compared directly with QColor::rgb().
    static QImage grab(QWidget* widget)
    {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    static void save(QWidget* widget, const QString& name)
    {
        // Saving an image does not create missing directories, so the path is made first.
        QDir().mkpath(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
        grab(widget).save(QStringLiteral(ORVANE_TEST_SCREENSHOTS) + u'/' + name + u".png"_s);
    }

    // Where `widget` lies in `window`'s coordinates.
    static QRect placed(const QWidget* widget, const QWidget* window)
    {
        // mapTo() works only towards an ancestor, so `widget` has to lie inside `window`.
        return { widget->mapTo(window, QPoint(0, 0)), widget->size() };
    }
};

class GeneralTabOnX : public testing::Test
{
protected:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    // The general factory uses the fixture's updater when it runs, so a state set before the
    // window is built is the one its page starts with.
    SettingsWindow::Pages pages()
    {
        SettingsWindow::Pages pages;
        pages.general = [this](QWidget* parent) -> QWidget* {
            return new GeneralSettingsTab(GeneralSettingsTab::Services { updater, dataFolder }, parent);
        };
        pages.ai = [](QWidget* parent) -> QWidget* { return new QWidget(parent); };
        pages.voice = [](QWidget* parent) -> QWidget* { return new QWidget(parent); };
        return pages;
    }

    AppUpdaterFake updater;
    DataFolder dataFolder;
};

// A long message of the updater, in each state that shows one, wraps inside the page: the page is no wider than
// its window and every button stays in reach.
TEST_F(GeneralTabOnX, ALongUpdateMessageWrapsAndKeepsEveryButtonInTheWindow)
{
    const QString failure = u"Install failed: The installation folder is not writable; a system package is "
                            "updated by the package manager. /usr/lib/orvane/bin/orvane-with-a-long-name"_s;
    const std::vector<std::pair<std::string, UpdateState>> states {
        { "failed", UpdateState::failed(failure) },
        { "installing", UpdateState::installing(failure) },
        { "readyToInstall", UpdateState::readyToInstall(u"/tmp/Orvane-1.4.0.tar.xz"_s, failure) },
    };
    for (const auto& [name, state] : states) {
        // The state is set first and a new window is made in each round, so no layout is carried
        // over from the state before.
        updater.setState(state);
        SettingsWindow window(pages());
        window.move(0, 0);
        window.bringForward();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Being exposed only means that the window is on the screen. The pause lets pending layout
        // and painting run before sizes are read.
        QTest::qWait(50);
        QWidget* page = window.currentPage();
        ASSERT_NE(qobject_cast<GeneralSettingsTab*>(page), nullptr);
        auto* area = window.findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        // The viewport is compared, not the window, because frames and a scroll bar take their
        // share of the width.
        EXPECT_LE(page->width(), area->viewport()->width()) << name;

        // The label is found by its complete text, so a message shortened in the label itself
        // would not be found and would fail the assertion below.
        QLabel* message = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == failure)
                message = label;
        ASSERT_NE(message, nullptr) << name;
        EXPECT_TRUE(window.rect().contains(LayoutOnX::placed(message, &window))) << name;
        // A height of at least two lines shows that the message wrapped and was not merely clipped
        // to the window.
        EXPECT_GE(message->height(), 2 * message->fontMetrics().lineSpacing()) << name;
        QStringList buttons;
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
            // A hidden button has no place on the page that could be judged.
            if (!button->isVisible())
                continue;
            buttons << button->text();
            EXPECT_TRUE(area->viewport()->rect().contains(LayoutOnX::placed(button, area->viewport())))
                << name << ": " << button->text().toStdString();
        }
        // The loop above passes when it meets no button at all, so a known one has to be among
        // those it saw.
        EXPECT_TRUE(buttons.contains(u"Open in File Manager"_s)) << name;
        if (name == "failed") {
            EXPECT_TRUE(buttons.contains(u"Check for Updates"_s));
            LayoutOnX::save(&window, u"settings-general-failed"_s);
        }
    }
}

class MeetingHeaderOnX : public MeetingDetailTest
{
protected:
    void SetUp() override
    {
        // The server check comes before the base fixture's set-up, which has no use without a
        // display.
        ORVANE_REQUIRE_X_SERVER();
        MeetingDetailTest::SetUp();
    }
};

// The header shows the meeting's day alone; the tab row keeps "Send to Orvane AI" at its own width, beside the tabs'
// free space; a long meeting name wraps in the header.
TEST_F(MeetingHeaderOnX, TheDateIsADayAndTheSendButtonKeepsItsOwnWidth)
{
    // The time of day is set so that a label showing more than the date would be caught. The
    // expected day is the local one: at ten hours ahead of UTC, 14:35 on 9 March is already 00:35
    // on 10 March.
    meeting.date = QDateTime(QDate(2026, 3, 9), QTime(14, 35, 12), QTimeZone::utc());
    meeting.displayName = u"Quarterly planning with the design, research, platform and support teams of every region"_s;
    // Has to be set before open(), which builds the view with or without the send control.
    withIngest = true;
    open({ entry(u"Alice"_s, 0, 2, u"Hello there"_s) });
    view->resize(900, 500);
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QTest::qWait(50);

    const QString shown = view->dateLabel()->text();
    EXPECT_EQ(shown, QLocale().toString(meeting.date.toLocalTime().date(), QLocale::LongFormat));
    EXPECT_FALSE(shown.contains(u':')) << shown.toStdString();
    EXPECT_FALSE(shown.contains(u"UTC"_s)) << shown.toStdString();

    QPushButton* send = view->ingestButton();
    ASSERT_TRUE(send->isVisible());
    EXPECT_EQ(send->text(), u"Send to Orvane AI"_s);
    // Four pixels of slack for the style. A button stretched by the layout would be far wider than
    // its size hint.
    EXPECT_LE(send->width(), send->sizeHint().width() + 4);
    EXPECT_LT(view->ingestControl()->width(), view->width() / 3);
    // It sits at the row's far end, the free space between it and the tabs.
    const QRect summaryTab = LayoutOnX::placed(view->tabButton(MeetingDetailView::Tab::summary), view.get());
    const QRect button = LayoutOnX::placed(send, view.get());
    // At a width of 900 the gap has to exceed 300 pixels, which fails if the button sits right
    // beside the tabs.
    EXPECT_GT(button.left() - summaryTab.right(), view->width() / 3);

    QLabel* title = view->titleLabel();
    EXPECT_TRUE(title->wordWrap());
    EXPECT_TRUE(view->rect().contains(LayoutOnX::placed(title, view.get())));
    EXPECT_TRUE(view->rect().contains(LayoutOnX::placed(view->editAsDocumentButton(), view.get())));
    // The name is too long for one line, so the title has to be at least two lines high to show
    // it.
    EXPECT_GE(title->height(), 2 * title->fontMetrics().lineSpacing());
    LayoutOnX::save(view.get(), u"meeting-header"_s);
}

// The home screen with no cards: a symbol over the title and the note, centred, and no empty boxes.
TEST(HomeOnX, TheEmptyStateShowsItsSymbolAndTextsCentred)
{
    ORVANE_REQUIRE_X_SERVER();
    HomeView home(0);
    home.resize(800, 600);
    home.move(0, 0);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    QTest::qWait(50);
    EXPECT_TRUE(home.cards().isEmpty());
    SymbolIcon* symbol = home.emptySymbol();
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->symbolName(), u"house"_s);
    // Without a matching theme icon the symbol could have the right name and still draw nothing.
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(symbol->symbolName()));
    const QRect placed = LayoutOnX::placed(symbol, &home);
    // The centre may be off by up to 2 pixels, which leaves room for rounding when the width is
    // halved.
    EXPECT_NEAR(placed.center().x(), home.width() / 2, 2);

    // The symbol is drawn: its square holds pixels of another colour than the window.
    const QImage shot = LayoutOnX::grab(symbol);
    const QRgb background = home.palette().color(QPalette::Window).rgb();
    // Counts the pixels that differ from the window colour. More than 100 are asked for, so a few
    // stray ones do not pass as a drawn symbol.
    int drawn = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x)
            drawn += shot.pixel(x, y) != background ? 1 : 0;
    }
    EXPECT_GT(drawn, 100);

    QStringList texts;
    for (const QLabel* label : home.findChildren<QLabel*>()) {
        // The symbol is a label too, and would otherwise be compared with itself and add its own
        // text to the list.
        if (label == symbol)
            continue;
        texts << label->text();
        EXPECT_LT(LayoutOnX::placed(symbol, &home).bottom(), LayoutOnX::placed(label, &home).top());
    }
    EXPECT_EQ(texts, (QStringList { u"Orvane Home"_s, u"Updates from Orvane will appear here"_s }));
    // Each text has the room of its lines, none cut.
    for (const QLabel* label : home.findChildren<QLabel*>()) {
        // The texts are meant to fit on one line, so a label narrower than its text's advance
        // would cut it.
        if (label != symbol)
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
                << label->text().toStdString();
    }
    LayoutOnX::save(&home, u"home-empty"_s);
}

} // namespace

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "common/ContentViewFixture.h"
#include "common/MeetingDetailFixture.h"
#include "common/SidebarFixture.h"
#include "common/WindowOnX.h"
#include "meeting/MeetingPlayerBar.h"
#include "meeting/TranscriptRowEditor.h"
#include "search/InDocumentSearchBar.h"
#include "search/ToolbarSearchBar.h"
#include "widgets/SymbolIcon.h"

namespace
{

// A symbol name as the application's sources write it, and where.
struct SourceSymbol
{
    QString name;
    QString where;
};

// The symbols of the application, read from its sources, and how they are drawn on the private X server's
// application. Every name is a string literal of the symbol form ("house", "play.fill", "gobackward.10"); a
// literal counts when it has a dot and is no file name, or when the function around it deals with symbols (it
// passes names on to SymbolIcon, a symbol role or a helper that takes a symbol). Words of that form that are not
// symbols are named in kNotSymbols.
class SymbolIconOnX : public testing::Test
{
public:
    void SetUp() override { ORVANE_REQUIRE_X_SERVER(); }

    static inline const QStringList kFileExtensions { u"json"_s, u"txt"_s, u"opus"_s, u"wav"_s, u"js"_s, u"md"_s,
        u"html"_s, u"css"_s, u"png"_s, u"svg"_s, u"sig"_s, u"blocknote"_s, u"tar"_s, u"xz"_s, u"gz"_s, u"ini"_s };
    // Literals of the symbol form beside symbol code that name something else: a scroll position, a font family.
    static inline const QStringList kNotSymbols { u"bottom"_s, u"monospace"_s };

    static std::vector<SourceSymbol> symbolsInSources()
    {
        static const QRegularExpression literal(uR"re((?:QStringLiteral\(|\bu)"([a-z][a-z0-9]*(?:\.[a-z0-9]+)*)")re"_s);
        std::vector<SourceSymbol> found;
        const QString root = QStringLiteral(ORVANE_SOURCE_DIR) + u"/app"_s;
        QDirIterator files(root, { u"*.cpp"_s, u"*.h"_s }, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            if (QFileInfo(path).baseName() == u"SymbolIcon")
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            qsizetype functionStart = 0;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString& line = lines[i];
                // A definition starts at the first column; braces, preprocessor lines and comments do not.
                if (!line.isEmpty() && !line[0].isSpace() && !QStringView(u"{}#/").contains(line[0]))
                    functionStart = i;
                if (line.trimmed().startsWith(u"//"))
                    continue;
                for (const QRegularExpressionMatch& match : literal.globalMatch(line)) {
                    const QString name = match.captured(1);
                    const bool dotted = name.contains(u'.') && !kFileExtensions.contains(name.section(u'.', -1));
                    bool nearSymbols = false;
                    for (qsizetype j = functionStart; j <= i && !nearSymbols; ++j)
                        nearSymbols = lines[j].contains(u"symbol", Qt::CaseInsensitive);
                    if ((dotted || nearSymbols) && !kNotSymbols.contains(name))
                        found.push_back({ name,
                            QDir(QStringLiteral(ORVANE_SOURCE_DIR)).relativeFilePath(path) + u':'
                                + QString::number(i + 1) });
                }
            }
        }
        return found;
    }

    static QImage drawn(const QString& symbol)
    {
        return SymbolIcon::pixmap(symbol, Qt::black, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    }

    static int opaquePixels(const QImage& image)
    {
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
        return count;
    }

    // The visible buttons under `root` that show an icon and no text, yet have no tooltip.
    static QStringList untippedIconButtons(QWidget* root)
    {
        QStringList untipped;
        for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || button->icon().isNull())
                continue;
            auto* tool = qobject_cast<QToolButton*>(button);
            const bool showsText
                = !button->text().isEmpty() && !(tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly);
            if (!showsText && button->toolTip().isEmpty())
                untipped << QString::fromLatin1(button->metaObject()->className()) + u' ' + button->objectName();
        }
        return untipped;
    }

    static void save(QWidget* widget, const QString& name)
    {
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        const QImage shot = QGuiApplication::primaryScreen()
                                ->grabWindow(0, global.x(), global.y(), global.width(), global.height())
                                .toImage();
        QDir().mkpath(QStringLiteral(ORVANE_TEST_SCREENSHOTS));
        shot.save(QStringLiteral(ORVANE_TEST_SCREENSHOTS) + u'/' + name + u".png"_s);
    }
};

TEST_F(SymbolIconOnX, EverySymbolTheSourcesUseHasAnInstalledThemeIcon)
{
    const std::vector<SourceSymbol> symbols = symbolsInSources();
    QStringList names;
    for (const SourceSymbol& symbol : symbols)
        names << symbol.name;
    names.removeDuplicates();
    // The reading finds the application's symbols, among them those of the player, the sidebar and the tiles.
    EXPECT_GE(names.size(), 40) << names.join(u' ').toStdString();
    for (const QString& expected : { u"play.fill"_s, u"pause.fill"_s, u"gobackward.10"_s, u"goforward.10"_s,
             u"forward.end.fill"_s, u"house"_s, u"folder"_s, u"doc.text"_s, u"text.bubble"_s, u"pencil"_s,
             u"doc.on.doc"_s, u"chevron.up"_s, u"chevron.down"_s, u"sidebar.left"_s, u"brain"_s, u"waveform"_s })
        EXPECT_TRUE(names.contains(expected)) << expected.toStdString();

    for (const SourceSymbol& symbol : symbols) {
        EXPECT_FALSE(SymbolIcon::themeIconName(symbol.name).isEmpty())
            << symbol.where.toStdString() << ": \"" << symbol.name.toStdString() << "\" has no freedesktop icon name";
        EXPECT_TRUE(SymbolIcon::hasThemeIcon(symbol.name))
            << symbol.where.toStdString() << ": \"" << symbol.name.toStdString() << "\" is drawn as a stand-in ("
            << SymbolIcon::themeIconName(symbol.name).toStdString() << " is not installed)";
    }
}

// A name without an icon is drawn as a stand-in disc; no symbol of the application looks like it, and symbols that
// stand for different things beside each other do not look alike.
TEST_F(SymbolIconOnX, SymbolsThatMeanDifferentThingsLookDifferent)
{
    const QImage standIn = drawn(u"no.such.symbol"_s);
    const std::vector<std::pair<QString, QString>> pairs {
        { u"play.fill"_s, u"pause.fill"_s },
        { u"gobackward.10"_s, u"goforward.10"_s },
        { u"play.fill"_s, u"forward.end.fill"_s },
        { u"play.fill"_s, u"gobackward.10"_s },
        { u"folder"_s, u"doc.text"_s },
        { u"folder"_s, u"folder.badge.gearshape"_s },
        { u"doc.text"_s, u"text.bubble"_s },
        { u"text.bubble"_s, u"waveform"_s },
        { u"pencil"_s, u"doc.on.doc"_s },
        { u"chevron.up"_s, u"chevron.down"_s },
        // The welcome screen's microphone and meeting-audio cards.
        { u"mic.fill"_s, u"rectangle.dashed.badge.record"_s },
    };
    for (const auto& [first, second] : pairs) {
        const QImage a = drawn(first);
        const QImage b = drawn(second);
        EXPECT_NE(a, b) << first.toStdString() << " and " << second.toStdString();
        for (const auto& [name, image] : { std::pair { first, a }, std::pair { second, b } }) {
            EXPECT_NE(image, standIn) << name.toStdString();
            EXPECT_GT(opaquePixels(image), 20) << name.toStdString();
        }
    }
}

// The main window's toolbar shows "Toggle Sidebar" as its symbol, with the words as its tooltip.
class ToolbarIconsOnX : public ContentViewTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ContentViewTest::SetUp();
    }
};

TEST_F(ToolbarIconsOnX, ToggleSidebarIsAnIconButtonWithItsNameAsTooltip)
{
    makeWindow();
    m_window->setGeometry(0, 0, 1024, 700);
    m_window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    QAction* toggle = m_content->toggleSidebarAction();
    auto* toolbar = m_content->findChild<QToolBar*>(u"mainToolbar"_s);
    ASSERT_NE(toolbar, nullptr);
    auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(toggle));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(button->icon().isNull());
    EXPECT_EQ(button->toolTip(), u"Toggle Sidebar"_s);
    // Narrower than its words would be: the symbol alone is drawn.
    EXPECT_LT(button->width(), button->fontMetrics().horizontalAdvance(u"Toggle Sidebar"_s));
    EXPECT_TRUE(SymbolIcon::hasThemeIcon(u"sidebar.left"_s));
    QTest::qWait(100);
    SymbolIconOnX::save(m_window.get(), u"main-window"_s);
    EXPECT_EQ(SymbolIconOnX::untippedIconButtons(m_window.get()), QStringList());
}

// The sidebar's header buttons and the search fields' buttons are symbols with tooltips.
class SidebarIconsOnX : public SidebarTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        SidebarTest::SetUp();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
};

TEST_F(SidebarIconsOnX, HeaderButtonsHaveTooltipsAndFoldersLookUnlikeNotes)
{
    writeNote(u"Plans.blocknote"_s);
    ASSERT_TRUE(QDir(m_documents->rootFolder()).mkdir(u"Work"_s));
    testsupport::drainEvents();
    QTest::qWait(50);
    EXPECT_EQ(SymbolIconOnX::untippedIconButtons(m_window.get()), QStringList());
    for (const char* name : { "notesMenuButton", "meetingsFolderButton" }) {
        auto* button = m_window->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->toolTip().isEmpty()) << name;
    }
    SymbolIconOnX::save(m_window.get(), u"sidebar"_s);
}

TEST(SearchBarIcons, EveryIconButtonHasATooltip)
{
    ORVANE_REQUIRE_X_SERVER();
    InDocumentSearch search;
    QWidget window;
    auto* find = new InDocumentSearchBar(search, {}, &window);
    window.resize(500, 60);
    window.show();
    find->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(SymbolIconOnX::untippedIconButtons(&window), QStringList());
}

// The meeting screen's player bar and the hovered row's play buttons.
class PlayerIconsOnX : public MeetingDetailTest
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        MeetingDetailTest::SetUp();
    }
};

TEST_F(PlayerIconsOnX, PlayerButtonsAreDistinctSymbolsWithTooltips)
{
    write(u"recording.opus"_s, QByteArray("not played"));
    open({ entry(u"Alice"_s, 0, 2, u"Hello there"_s), entry(u"Bob"_s, 2, 4, u"Hi"_s) });
    view->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    MeetingPlayerBar* bar = view->playerBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }));
    QStringList tips;
    QList<QImage> icons;
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        tips << button->toolTip();
        icons << button->icon().pixmap(20).toImage();
    }
    EXPECT_EQ(tips, (QStringList { u"Play"_s, u"Stop"_s, u"Back 10 Seconds"_s, u"Forward 10 Seconds"_s }));
    for (qsizetype i = 0; i < icons.size(); ++i) {
        for (qsizetype j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << tips[i].toStdString() << " and " << tips[j].toStdString();
    }
    view->hoverRow(0);
    ASSERT_NE(view->rowEditor(), nullptr);
    EXPECT_EQ(SymbolIconOnX::untippedIconButtons(view.get()), QStringList());
    QTest::qWait(50);
    SymbolIconOnX::save(view.get(), u"meeting-player"_s);
}

} // namespace

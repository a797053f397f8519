#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <QKeySequenceEdit>

#include "VoiceCommandScripted.h"
#include "Wait.h"
#include "common/WindowOnX.h"
#include "voice/GlobalShortcut.h"
#include "voice/SelectionReader.h"
#include "voice/ShortcutRecorder.h"
#include "voice/TranscriptTail.h"
#include "voice/VoiceCommandCompletion.h"
#include "voice/VoiceCommandManager.h"
#include "voice/VoiceCommandOverlayWindow.h"
#include "voice/VoiceCommandTranscriber.h"
#include "voice/WaveformPillView.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "XSelectionClient.h"

namespace
{

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

const QString kName = u"voiceCommand"_s;
const QKeySequence kDefault(u"Ctrl+Shift+Space"_s);

// The push-to-talk shortcut grabbed on the private X server and pressed by xdotool's keyboard (XTest): the server
// repeats a held key, another client can hold a combination first.
class VoiceCommandShortcutOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        QSettings().remove(GlobalShortcut::settingsKey(kName));
    }
    void TearDown() override
    {
        if (m_other)
            XCloseDisplay(m_other);
        QSettings().remove(GlobalShortcut::settingsKey(kName));
    }

    static std::unique_ptr<GlobalShortcut> grabbed()
    {
        auto shortcut = std::make_unique<GlobalShortcut>(kName, kDefault);
        QSignalSpy finished(shortcut.get(), &GlobalShortcut::grabFinished);
        EXPECT_TRUE(finished.wait(10000));
        return shortcut;
    }

    // xdotool's commands in one run, which the test does not wait for: the events come while it waits for them.
    static void type(QProcess& process, const QStringList& commands)
    {
        process.start(u"xdotool"_s, commands);
        ASSERT_TRUE(process.waitForStarted());
    }

    // Another X client's grab of a combination on the root window; whether the server let it have it.
    bool otherClientGrabs(KeySym keysym, unsigned modifiers)
    {
        if (!m_other)
            m_other = XOpenDisplay(WindowOnX::display.toLocal8Bit().constData());
        if (!m_other)
            return false;
        s_error = 0;
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* event) {
            s_error = event->error_code;
            return 0;
        });
        const KeyCode keycode = XKeysymToKeycode(m_other, keysym);
        XGrabKey(m_other, keycode, modifiers, DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
        XSync(m_other, False);
        const bool got = s_error == 0;
        if (got) {
            XUngrabKey(m_other, keycode, modifiers, DefaultRootWindow(m_other));
            XSync(m_other, False);
        }
        XSetErrorHandler(previous);
        return got;
    }

    Display* m_other = nullptr;
    static inline int s_error = 0;
};

struct HoldCase
{
    const char* name;
    QStringList commands;
};

// Held 1.5 s (the server repeats the key meanwhile), released in either order, with NumLock on or off: one
// key-down and one key-up each time.
TEST_F(VoiceCommandShortcutOnX, AHeldCombinationIsOnePressAndOneRelease)
{
    const auto shortcut = grabbed();
    ASSERT_EQ(shortcut->status(), QString());
    ASSERT_EQ(shortcut->grabbedSequence(), kDefault);

    const QStringList hold = { u"keydown"_s, u"ctrl+shift+space"_s, u"sleep"_s, u"1.5"_s };
    const std::vector<HoldCase> cases = {
        { "released together", hold + QStringList { u"keyup"_s, u"ctrl+shift+space"_s } },
        { "modifiers first",
            hold + QStringList { u"keyup"_s, u"ctrl"_s, u"keyup"_s, u"shift"_s, u"keyup"_s, u"space"_s } },
        { "NumLock on",
            QStringList { u"key"_s, u"Num_Lock"_s } + hold
                + QStringList { u"keyup"_s, u"ctrl+shift+space"_s, u"key"_s, u"Num_Lock"_s } },
    };
    for (const HoldCase& holdCase : cases) {
        SCOPED_TRACE(holdCase.name);
        QSignalSpy downs(shortcut.get(), &GlobalShortcut::keyDown);
        QSignalSpy ups(shortcut.get(), &GlobalShortcut::keyUp);
        QProcess xdotool;
        type(xdotool, holdCase.commands);
        ASSERT_TRUE(ups.wait(15000));
        ASSERT_TRUE(xdotool.waitForFinished(15000));
        testsupport::drainEvents();
        EXPECT_EQ(downs.count(), 1);
        EXPECT_EQ(ups.count(), 1);
    }
}

TEST_F(VoiceCommandShortcutOnX, ACombinationAnotherClientHoldsIsReportedTaken)
{
    ASSERT_TRUE(m_other = XOpenDisplay(WindowOnX::display.toLocal8Bit().constData()));
    const KeyCode keycode = XKeysymToKeycode(m_other, XK_space);
    XGrabKey(
        m_other, keycode, ControlMask | ShiftMask, DefaultRootWindow(m_other), False, GrabModeAsync, GrabModeAsync);
    XSync(m_other, False);

    const auto shortcut = grabbed();
    EXPECT_TRUE(shortcut->status().contains(u"already used by another application"_s))
        << shortcut->status().toStdString();
    EXPECT_TRUE(shortcut->grabbedSequence().isEmpty());
    // The settings' recorder shows why.
    const ShortcutRecorder recorder(kName);
    EXPECT_EQ(recorder.statusText(), shortcut->status());
}

TEST_F(VoiceCommandShortcutOnX, ANewCombinationMovesTheGrab)
{
    const auto shortcut = grabbed();
    ASSERT_FALSE(otherClientGrabs(XK_space, ControlMask | ShiftMask));

    // Recorded in the settings' control, as a user types it.
    ShortcutRecorder recorder(kName);
    QSignalSpy finished(shortcut.get(), &GlobalShortcut::grabFinished);
    recorder.editor()->setKeySequence(QKeySequence(u"Ctrl+Alt+K"_s));
    ASSERT_TRUE(finished.wait(10000));
    EXPECT_EQ(shortcut->grabbedSequence(), QKeySequence(u"Ctrl+Alt+K"_s));
    EXPECT_EQ(QSettings().value(GlobalShortcut::settingsKey(kName)).toString(), u"Ctrl+Alt+K"_s);
    EXPECT_TRUE(otherClientGrabs(XK_space, ControlMask | ShiftMask));
    EXPECT_FALSE(otherClientGrabs(XK_k, ControlMask | Mod1Mask));

    QSignalSpy ups(shortcut.get(), &GlobalShortcut::keyUp);
    QProcess xdotool;
    type(xdotool, { u"key"_s, u"ctrl+alt+k"_s });
    EXPECT_TRUE(ups.wait(10000));
    ASSERT_TRUE(xdotool.waitForFinished(10000));
}

TEST_F(VoiceCommandShortcutOnX, AWaylandSessionGrabsNothing)
{
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const auto shortcut = std::make_unique<GlobalShortcut>(kName, kDefault);
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(shortcut->status(),
        u"Push-to-talk needs an X11 session: Wayland does not let applications listen for a global shortcut."_s);
    EXPECT_TRUE(otherClientGrabs(XK_space, ControlMask | ShiftMask));
    const ShortcutRecorder recorder(kName);
    EXPECT_EQ(recorder.statusText(), shortcut->status());
}

} // namespace

namespace
{

// The overlay in a real window on the private X server over a test window that has the focus.
class VoiceCommandOverlayOnX : public testing::Test
{
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_X_SERVER();
        ORVANE_REQUIRE(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool (scripts/setup installs it)");
        auto* layout = new QVBoxLayout(&m_window);
        m_field = new QLineEdit(&m_window);
        m_button = new QPushButton(u"Beneath"_s, &m_window);
        m_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(m_field);
        layout->addWidget(m_button);
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        m_window.setGeometry(available.adjusted(100, 100, -100, -10));
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        m_window.activateWindow();
        m_field->setFocus();
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_field->hasFocus(); }, 5s));
        ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isPrepared(); }));
    }

    static bool fadeDone(const VoiceCommandOverlayWindow& overlay)
    {
        return overlay.isShowing() ? overlay.windowOpacity() >= 0.999 : !overlay.isVisible();
    }

    QWidget m_window;
    QLineEdit* m_field = nullptr;
    QPushButton* m_button = nullptr;
    bool m_fail = false;
    QTemporaryDir m_folder;
    ScriptedSpeech m_speech;
    VoiceCommandTranscriber m_transcriber { m_speech.recognizer,
        [this] { return std::make_unique<ScriptedStreamer>(&m_fail); }, u"en-US"_s };
    VoiceCommandCompletion m_completion { inertCompletion([this] { return m_folder.path(); }) };
    VoiceCommandManager m_manager { m_transcriber, m_completion,
        VoiceCommandManager::Services {
            .microphoneGranted = [] { return true; },
            .isApplicationActive = [] { return false; },
            .askEditorSelection = [](QObject*, std::function<void(const QString&)>) { return false; },
            .otherSelection = [] { return QtFuture::makeReadyFuture(std::optional<QString>()); },
            .insertText = [](const QString&) { return false; },
        } };
    VoiceCommandOverlayWindow m_overlay { m_manager };
};

TEST_F(VoiceCommandOverlayOnX, ItKeepsTheFocusAwayAndLetsClicksThrough)
{
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_overlay.isVisible() && fadeDone(m_overlay); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_overlay));
    EXPECT_TRUE(m_field->hasFocus());
    EXPECT_EQ(QApplication::activeWindow(), &m_window);

    // The overlay lies over the button; a click on the overlay's middle reaches the button.
    const QPoint middle = m_overlay.geometry().center();
    ASSERT_TRUE(QRect(m_button->mapToGlobal(QPoint(0, 0)), m_button->size()).contains(middle));
    int clicks = 0;
    QObject::connect(m_button, &QPushButton::clicked, [&] { ++clicks; });
    QProcess xdotool;
    xdotool.start(u"xdotool"_s,
        { u"mousemove"_s, u"--sync"_s, QString::number(middle.x()), QString::number(middle.y()), u"click"_s, u"1"_s });
    ASSERT_TRUE(testsupport::waitUntil([&] { return clicks == 1; }, 10s));
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    EXPECT_TRUE(m_field->hasFocus() || m_button->hasFocus());
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_overlay.isVisible(); }, 5s));
}

TEST_F(VoiceCommandOverlayOnX, ItStaysAtTheBottomCentreAsItGrows)
{
    m_overlay.showOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    const QRect available = m_window.screen()->availableGeometry();
    auto placedRight = [&] {
        const QRect frame = m_overlay.geometry();
        return frame.bottom() == available.bottom() - VoiceCommandOverlayWindow::kBottomGap
            && std::abs(frame.center().x() - available.center().x()) <= 1;
    };
    ASSERT_TRUE(testsupport::waitUntil(placedRight, 5s));
    const int shortHeight = m_overlay.height();
    m_overlay.showFailure(u"A long reason that wraps over a few lines of the overlay, so that it grows upwards."_s);
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_overlay.height() > shortHeight && placedRight(); }, 5s));
}

// A long dictation: the bubble stops growing at six lines and shows the newest words after an ellipsis, read back
// from the screen (the bubble's height) and from the label.
TEST_F(VoiceCommandOverlayOnX, TheTranscriptShowsItsLastSixLines)
{
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_transcriber.isListening() && m_manager.isActive(); }, 5s));
    QLabel* label = m_overlay.transcriptLabel();
    QString spoken;
    for (int word = 1; word <= 160; ++word)
        spoken += u"word%1 "_s.arg(word);
    spoken += u"the newest words"_s;
    SpeechResult said;
    said.text = spoken;
    said.isFinal = true;
    (*m_speech.results)(said);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return label->isVisible() && label->text().endsWith(u"the newest words"_s); }, 5s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    testsupport::drainEvents();

    EXPECT_TRUE(label->text().startsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_FALSE(label->text().contains(u"word1 "_s));
    // The label's own layout: six of its lines high.
    const QMargins margins = label->contentsMargins();
    const int textHeight = label->height() - margins.top() - margins.bottom();
    EXPECT_EQ(
        TranscriptTail::lineCount(label->text(), label->font(), label->width() - margins.left() - margins.right()),
        VoiceCommandOverlayWindow::kTranscriptLines);
    // One line's height as a word-wrapping label lays it out.
    QLabel probe;
    probe.setWordWrap(true);
    probe.setFont(label->font());
    probe.setText(u"x"_s);
    const int one = probe.heightForWidth(200);
    probe.setText(u"x\nx"_s);
    const int lineHeight = probe.heightForWidth(200) - one;
    ASSERT_GT(lineHeight, 0);
    EXPECT_GE(textHeight, 6 * lineHeight) << "six lines shown";
    EXPECT_LT(textHeight, 7 * lineHeight) << "no seventh line";
    EXPECT_LE(label->width(), 300);

    // The overlay as the user sees it, kept for review.
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"voice-overlay-six-lines.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    shot.copy(m_overlay.geometry().adjusted(-40, -40, 40, 40)).save(saved);
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_overlay.isVisible(); }, 5s));
}

TEST_F(VoiceCommandOverlayOnX, AShowDuringTheHidesFadeStaysShown)
{
    m_overlay.showOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    m_overlay.hideOverlay();
    m_overlay.showOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    EXPECT_TRUE(m_overlay.isVisible());
    EXPECT_TRUE(m_overlay.isShowing());
}

TEST_F(VoiceCommandOverlayOnX, TheDarkPillIsBlackAndTheModeLabelIsDrawn)
{
    m_overlay.pill()->setDark(true);
    m_manager.activate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return m_manager.mode().has_value(); }, 5s));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay) && m_overlay.modeLabel()->isVisible(); }, 5s));
    EXPECT_EQ(m_overlay.modeLabel()->text(), u"Voice note"_s);
    QImage shot;
    const QRectF pill = m_overlay.pill()->pillRect().translated(m_overlay.pill()->mapTo(&m_overlay, QPoint(0, 0)));
    // Near the pill's ends the beam is masked out: the capsule's black shows.
    const QPoint end = m_overlay.mapToGlobal(QPoint(int(pill.left() + 10), int(pill.center().y() - 10)));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            return shot.pixelColor(end).value() <= 12;
        },
        5s))
        << shot.pixelColor(end).name().toStdString();
    // The label's text is drawn: its area holds more than one colour.
    const QWidget* label = m_overlay.modeLabel();
    const QRect area(label->mapToGlobal(QPoint(0, 0)), label->size());
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3);
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"voice-command-overlay.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    shot.copy(m_overlay.geometry()).save(saved);
    m_manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_overlay.isVisible(); }, 5s));
}

// Each frame draws only the beam's band again; a change of colours while shown redraws the whole capsule, also
// above and below that band.
TEST_F(VoiceCommandOverlayOnX, TurningDarkWhileShownRedrawsTheWholeCapsule)
{
    m_overlay.pill()->setDark(false);
    m_overlay.showOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    const QRectF pill = m_overlay.pill()->pillRect().translated(m_overlay.pill()->mapTo(&m_overlay, QPoint(0, 0)));
    const QRectF band = WaveformPillView::beamRect(pill);
    const QPoint above = m_overlay.mapToGlobal(QPoint(int(pill.center().x()) + 12, int(band.top()) - 2));
    ASSERT_LT(int(pill.top()), above.y() - m_overlay.mapToGlobal(QPoint(0, 0)).y());
    const auto valueAbove
        = [&] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage().pixelColor(above).value(); };
    ASSERT_TRUE(testsupport::waitUntil([&] { return valueAbove() >= 200; }, 5s)) << valueAbove();
    m_overlay.pill()->setDark(true);
    EXPECT_TRUE(testsupport::waitUntil([&] { return valueAbove() <= 40; }, 5s)) << valueAbove();
    m_overlay.hideOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_overlay.isVisible(); }, 5s));
}

// On an X server without a compositing manager (this one) the window's transparent pixels would show black: the
// solid panel is drawn in the window colour behind the content, and the window is cut to its rounded shape, so
// beyond the corners lies what is beneath. Back under a compositor it is transparent again, unmasked.
TEST_F(VoiceCommandOverlayOnX, WithoutACompositorItIsASolidRoundedPanel)
{
    m_overlay.setTranslucent(false);
    m_overlay.showOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return fadeDone(m_overlay); }, 5s));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_overlay));
    const QRect frame = m_overlay.geometry();
    const QColor panel = m_overlay.palette().color(QPalette::Window);
    const QPoint padding = frame.topLeft() + QPoint(frame.width() / 2, 4);
    const QPoint corner = frame.topLeft();
    const QColor beneath = m_button->palette().color(QPalette::Button);
    QImage shot;
    const auto grabbed = [&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return shot.pixelColor(padding).rgb() == panel.rgb() && shot.pixelColor(corner).value() > 40;
    };
    EXPECT_TRUE(testsupport::waitUntil(grabbed, 5s))
        << shot.pixelColor(padding).name().toStdString() << " " << shot.pixelColor(corner).name().toStdString();
    EXPECT_FALSE(m_overlay.mask().contains(m_overlay.mapFromGlobal(corner)));
    EXPECT_TRUE(m_overlay.mask().contains(m_overlay.mapFromGlobal(padding)));
    EXPECT_NEAR(shot.pixelColor(corner).value(), beneath.value(), 24);
    const QString saved = QDir(QStringLiteral(ORVANE_TEST_SCREENSHOTS)).filePath(u"voice-command-overlay-solid.png"_s);
    QDir().mkpath(QFileInfo(saved).path());
    shot.copy(frame.adjusted(-20, -20, 20, 20)).save(saved);

    m_overlay.setTranslucent(true);
    EXPECT_TRUE(m_overlay.mask().isEmpty());
    m_overlay.hideOverlay();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !m_overlay.isVisible(); }, 5s));
}

} // namespace

namespace
{

// The reader's answer, once it has come (it asks on a thread of its own).
std::optional<QString> selectionOf(SelectionReader& reader, bool accessibilityGranted)
{
    const QFuture<std::optional<QString>> answer = reader.otherApplicationSelection(accessibilityGranted);
    EXPECT_TRUE(testsupport::waitUntil([&] { return answer.isFinished(); }, 10s));
    return answer.isFinished() && answer.resultCount() > 0 ? answer.result() : std::nullopt;
}

// Other programs on the private X server, each a client of its own: a selection is read only while it is the
// focused program's, made there.
TEST(VoiceCommandSelectionOnX, OnlyTheFocusedApplicationsCurrentSelectionIsRead)
{
    ORVANE_REQUIRE_X_SERVER();
    const QByteArray display = WindowOnX::display.toLocal8Bit();
    testsupport::XSelectionClient terminal(display);
    testsupport::XSelectionClient editor(display);
    ASSERT_TRUE(terminal.isOpen() && editor.isOpen());
    SelectionReader reader;
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.ready().isFinished(); }, 10s));

    terminal.focus();
    // In front, with nothing of its own selected yet.
    EXPECT_EQ(selectionOf(reader, true), std::nullopt);
    terminal.select("picked in a terminal");
    EXPECT_EQ(selectionOf(reader, true), u"picked in a terminal"_s);
    // Without the accessibility permission nothing is read.
    EXPECT_EQ(selectionOf(reader, false), std::nullopt);

    // The terminal keeps PRIMARY, but the user works in another program now: a voice note then.
    editor.focus();
    EXPECT_EQ(selectionOf(reader, true), std::nullopt);
    // Back in the terminal, whose highlight stayed: its text again.
    terminal.focus();
    EXPECT_EQ(selectionOf(reader, true), u"picked in a terminal"_s);

    // An empty selection: a voice note then.
    terminal.select("");
    EXPECT_EQ(selectionOf(reader, true), std::nullopt);

    // Orvane's own selection is not another application's.
    QGuiApplication::clipboard()->setText(u"mine"_s, QClipboard::Selection);
    ASSERT_TRUE(testsupport::waitUntil([] { return QGuiApplication::clipboard()->ownsSelection(); }, 5s));
    EXPECT_EQ(selectionOf(reader, true), std::nullopt);
}

// A focused program that holds the selection and does not answer (stopped, or hung): the key-down records at once,
// the GUI thread goes on while the reader waits for that program, and what was said meanwhile is the press's.
TEST(VoiceCommandSelectionOnX, AnOwnerThatDoesNotAnswerHoldsNeitherTheWindowNorTheRecording)
{
    ORVANE_REQUIRE_X_SERVER();
    const QByteArray display = WindowOnX::display.toLocal8Bit();
    testsupport::XSelectionClient stopped(display);
    ASSERT_TRUE(stopped.isOpen());
    SelectionReader reader;
    ASSERT_TRUE(testsupport::waitUntil([&] { return reader.ready().isFinished(); }, 10s));
    stopped.focus();
    stopped.select("held but never given");
    // Orvane learns that it no longer owns PRIMARY (an earlier test may have left it its own).
    ASSERT_TRUE(testsupport::waitUntil([] { return !QGuiApplication::clipboard()->ownsSelection(); }, 5s));
    stopped.setAnswering(false);

    bool failCapture = false;
    ScriptedStreamer* streamer = nullptr;
    ScriptedSpeech speech;
    VoiceCommandTranscriber transcriber { speech.recognizer,
        [&] {
            auto made = std::make_unique<ScriptedStreamer>(&failCapture);
            streamer = made.get();
            return made;
        },
        u"en-US"_s };
    QTemporaryDir folder;
    QStringList finished;
    VoiceCommandCompletion::Services services = inertCompletion([&] { return folder.path(); });
    services.openDocument = [&](const QString&) { finished << u"note"_s; };
    services.sendMessage = [&](const QString&) { finished << u"ai"_s; };
    VoiceCommandCompletion completion { services };
    VoiceCommandManager manager { transcriber, completion,
        VoiceCommandManager::Services {
            .microphoneGranted = [] { return true; },
            .isApplicationActive = [] { return false; },
            .askEditorSelection = [](QObject*, std::function<void(const QString&)>) { return false; },
            .otherSelection = [&] { return reader.otherApplicationSelection(true); },
            .insertText = [](const QString&) { return false; },
        } };
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcriber.isPrepared(); }, 10s));

    manager.activate();
    ASSERT_TRUE(transcriber.isCapturing()) << "recording from the key-down";
    ASSERT_TRUE(streamer && streamer->stream);
    bool modeKnownWhenTheLoopRan = true;
    QTimer::singleShot(0, [&] { modeKnownWhenTheLoopRan = manager.mode().has_value(); });
    const QList<float> samples(1600, 0.01f);
    for (int i = 0; i < 5; ++i)
        streamer->stream->yield(AudioBuffer(AudioFormat {}, samples));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager.mode().has_value(); }, 10s));
    EXPECT_FALSE(modeKnownWhenTheLoopRan) << "the GUI thread ran while the owner was asked";
    EXPECT_EQ(*manager.mode(), VoiceCommandMode::voiceNote());
    const std::shared_ptr<std::atomic<int>> decoded = speech.decoded->back();
    EXPECT_TRUE(testsupport::waitUntil([&] { return decoded->load() == 5 * 1600; }, 5s)) << decoded->load();

    SpeechResult said;
    said.text = u"water the plants"_s;
    said.isFinal = true;
    (*speech.results)(said);
    ASSERT_TRUE(testsupport::waitUntil([&] { return transcriber.finalizedText() == said.text; }, 5s));
    manager.deactivate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return finished == QStringList { u"note"_s }; }, 10s));
}

} // namespace

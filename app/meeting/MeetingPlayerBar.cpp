/*
 * Drives a MeetingPlayer from a row of buttons, a slider and the Space key, and shows its state
 * back. Clicks and slider moves only call the player; the bar's display changes when the player's
 * signals, or the file length arriving from the pool, run refresh(). That method reads everything
 * again from the player, so the bar keeps no copy of the playing state. Both rows must be built
 * before refresh() first runs, because it touches widgets from each of them.
 */
#include "meeting/MeetingPlayerBar.h"

#include <algorithm>
#include <cmath>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include "base/BackgroundPool.h"
#include "meeting/TranscriptRowStyle.h"
#include "meetingaudio/MeetingPlayer.h"
#include "meetingaudio/OpusFileReader.h"
#include "widgets/SymbolIcon.h"

namespace
{

// The symbol's name is kept as a property on the button because an icon cannot be compared by
// name: refresh() reads it to tell whether the shown picture is already the right one. The colour
// is taken from the parent's palette once, when the button is made.
QToolButton* symbolButton(const QString& symbol, const QString& tip, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setIconSize({ size, size });
    button->setIcon(QIcon(SymbolIcon::pixmap(symbol, parent->palette().color(QPalette::Text), size)));
    button->setProperty("symbol", symbol);
    return button;
}

// Tells whether Space belongs to the focused widget instead of to the player. Each editor class
// needs its own cast, as QPlainTextEdit does not derive from QTextEdit. A read-only plain text
// editor still counts while its text can be selected by keyboard; a read-only QTextEdit does not.
bool textFieldHasFocus()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return false;
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus))
        return !plain->isReadOnly() || (plain->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    if (auto* rich = qobject_cast<QTextEdit*>(focus))
        return !rich->isReadOnly();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
}

} // namespace

MeetingPlayerBar::MeetingPlayerBar(MeetingPlayer& player, QString recordingPath, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
    , m_recordingPath(std::move(recordingPath))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 8);
    column->setSpacing(6);
    // The time row comes first: buildButtons() connects to m_slider, which buildTimeRow() creates.
    column->addLayout(buildTimeRow());
    column->addLayout(buildButtons());
    for (auto signal : { &MeetingPlayer::isPlayingChanged, &MeetingPlayer::isPausedChanged,
             &MeetingPlayer::currentTimeChanged, &MeetingPlayer::totalTimeChanged })
        connect(&m_player, signal, this, &MeetingPlayerBar::refresh);
    // The first call fills the labels and the slider's range without waiting for a signal from the
    // player.
    refresh();
    readFileLength();
}

QHBoxLayout* MeetingPlayerBar::buildTimeRow()
{
    QFont mono = font();
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    // One point below the widget's font but at least 6: a 10 pt font gives 9. A font sized in
    // pixels reports -1 point, which would give -2, and the floor turns that into 6.
    mono.setPointSizeF(std::max(6.0, mono.pointSizeF() - 1));
    QPalette secondary = palette();
    QColor grey = secondary.color(QPalette::WindowText);
    grey.setAlphaF(0.6F);
    secondary.setColor(QPalette::WindowText, grey);
    const auto timeLabel = [&](Qt::Alignment alignment) {
        auto* label = new QLabel(this);
        label->setFont(mono);
        label->setPalette(secondary);
        label->setFixedWidth(kLabelWidth);
        label->setAlignment(alignment | Qt::AlignVCenter);
        label->setTextFormat(Qt::PlainText);
        return label;
    };
    auto* timeRow = new QHBoxLayout;
    timeRow->setSpacing(8);
    m_current = timeLabel(Qt::AlignRight);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_total = timeLabel(Qt::AlignLeft);
    timeRow->addWidget(m_current);
    // The stretch gives the slider all the width the two fixed labels leave.
    timeRow->addWidget(m_slider, 1);
    timeRow->addWidget(m_total);
    return timeRow;
}

QHBoxLayout* MeetingPlayerBar::buildButtons()
{
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    m_playPause = symbolButton(QStringLiteral("play.fill"), tr("Play"), 20, this);
    m_stop = symbolButton(QStringLiteral("stop.fill"), tr("Stop"), 20, this);
    m_back = symbolButton(QStringLiteral("gobackward.10"), tr("Back 10 Seconds"), 16, this);
    m_forward = symbolButton(QStringLiteral("goforward.10"), tr("Forward 10 Seconds"), 16, this);
    buttons->addStretch();
    for (QToolButton* button : { m_playPause, m_stop, m_back, m_forward })
        buttons->addWidget(button);
    buttons->addStretch();
    connect(m_playPause, &QToolButton::clicked, this, &MeetingPlayerBar::togglePlayPause);
    connect(m_stop, &QToolButton::clicked, this, [this] { m_player.stop(); });
    // The player's position is read when the button is clicked, not when the connection is made,
    // so repeated clicks step on from wherever playback is then.
    connect(m_back, &QToolButton::clicked, this, [this] { m_player.seek(backTarget(m_player.currentTime())); });
    connect(m_forward, &QToolButton::clicked, this,
        [this] { m_player.seek(forwardTarget(m_player.currentTime(), shownTotal())); });
    // Only moves the user makes reach here: refresh() moves the slider under a blocker.
    connect(m_slider, &QSlider::valueChanged, this,
        [this](int value) { m_player.seek(static_cast<double>(value) / kSliderScale); });

    auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
    // With the window as its context the shortcut fires wherever the focus is in the bar's window,
    // which is why the handler has to look at the focused widget first.
    space->setContext(Qt::WindowShortcut);
    connect(space, &QShortcut::activated, this, [this] {
        if (!textFieldHasFocus())
            togglePlayPause();
    });
    return buttons;
}

// The player knows the length once it plays; the file's own, read from its pages, is shown until then.
void MeetingPlayerBar::readFileLength()
{
    // The watcher is a child of the bar, so closing the bar drops the handler with it. The job
    // itself may run on after that and therefore holds a copy of the path and nothing of the bar.
    auto* length = new QFutureWatcher<double>(this);
    connect(length, &QFutureWatcherBase::finished, this, [this, length] {
        m_fileTotal = length->result();
        length->deleteLater();
        refresh();
    });
    length->setFuture(QtConcurrent::run(&backgroundPool(), [path = m_recordingPath] {
        const auto reader = OpusFileReader::open(path);
        // A file that does not open counts as 0 seconds, the same value m_fileTotal starts with.
        return reader ? reader->durationSeconds() : 0.0;
    }));
}

double MeetingPlayerBar::shownTotal() const
{
    // Zero means the player does not know the length yet. With a file length of 95.2 the bar shows
    // 95.2 while the player reports 0, and the player's own figure as soon as that is above 0.
    return m_player.totalTime() > 0 ? m_player.totalTime() : m_fileTotal;
}

double MeetingPlayerBar::backTarget(double currentTime)
{
    // From 25 s this gives 15; from 7 s the difference is -3 and the result is 0.
    return std::max(currentTime - 10.0, 0.0);
}

double MeetingPlayerBar::forwardTarget(double currentTime, double totalTime)
{
    // In a recording of 100 s, 50 leads to 60 and 95 leads to 100.
    return std::min(currentTime + 10.0, totalTime);
}

void MeetingPlayerBar::togglePlayPause()
{
    // The path goes along with every toggle, as this is the one place where the bar names its
    // recording to the player.
    m_player.togglePlayPause(m_recordingPath);
}

void MeetingPlayerBar::refresh()
{
    const bool playing = m_player.isPlaying();
    const QString symbol = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    // This method runs at each change of the playing time, so the icon is drawn again only when
    // the symbol really changes.
    if (m_playPause->property("symbol").toString() != symbol) {
        m_playPause->setIcon(QIcon(SymbolIcon::pixmap(symbol, palette().color(QPalette::Text), 20)));
        m_playPause->setProperty("symbol", symbol);
        m_playPause->setToolTip(playing ? tr("Pause") : tr("Play"));
    }
    m_stop->setEnabled(playing || m_player.isPaused());
    m_current->setText(TranscriptRowStyle::formatTime(m_player.currentTime()));
    m_total->setText(TranscriptRowStyle::formatTime(shownTotal()));
    const QSignalBlocker blocker(m_slider);
    // The range is set before the value, since a slider clamps its value to the range it has. A
    // length of 83.27 s gives 833 steps; with a length of 0 the floor of one second still leaves a
    // range of 10 steps.
    m_slider->setRange(0, static_cast<int>(std::lround(std::max(shownTotal(), 1.0) * kSliderScale)));
    m_slider->setValue(static_cast<int>(std::lround(m_player.currentTime() * kSliderScale)));
}

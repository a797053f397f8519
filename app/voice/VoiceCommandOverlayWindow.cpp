/*
 * Shows a press's state in a small window driven by the manager's signals: a change runs
 * refresh(), which copies level, mode and transcript into the child widgets, and show and hide
 * requests run one shared opacity animation. m_showing holds the direction wanted, so a fade that
 * ends knows whether to hide the window. While m_failureTimer runs, the transcript label belongs
 * to the failure's reason: refresh() leaves it alone and hideOverlay() returns early. Each resize
 * cuts the window's shape again and moves it back to its place.
 */
#include "voice/VoiceCommandOverlayWindow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include "voice/TranscriptTail.h"
#include "voice/VoiceCommandManager.h"
#include "voice/WaveformPillView.h"
#include "widgets/SymbolIcon.h"

namespace
{

// The translucent backgrounds of the label and the transcript (a stand-in for a blurred material).
const char* const kStyle = "QWidget#voiceCommandModeRow { background: rgba(128, 128, 128, 70); border-radius: 10px; }"
                           "QLabel#voiceCommandTranscript { background: rgba(128, 128, 128, 70); border-radius: 10px;"
                           " padding: 8px 16px; }";

} // namespace

VoiceCommandOverlayWindow::VoiceCommandOverlayWindow(VoiceCommandManager& manager, QWidget* parent)
    : QWidget(parent,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint)
    , m_manager(manager)
{
    setObjectName(QStringLiteral("voiceCommandOverlay"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setStyleSheet(QString::fromLatin1(kStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20 - WaveformPillView::kShadowMargin / 2, 20 - WaveformPillView::kShadowMargin / 2,
        20 - WaveformPillView::kShadowMargin / 2, 20);
    layout->setSpacing(10 - WaveformPillView::kShadowMargin / 2);
    // The window follows its layout's size hint, so a label that grows or hides resizes it, and
    // resizeEvent() then shapes and places it again.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_pill = new WaveformPillView(this);
    layout->addWidget(m_pill, 0, Qt::AlignHCenter);

    m_modeRow = new QWidget(this);
    m_modeRow->setObjectName(QStringLiteral("voiceCommandModeRow"));
    m_modeRow->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_modeRow);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(5);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.8);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    m_modeIcon = new SymbolIcon(QStringLiteral("mic.fill"), secondary, 11, m_modeRow);
    m_modeText = new QLabel(m_modeRow);
    m_modeText->setFont(caption);
    m_modeText->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_modeIcon);
    row->addWidget(m_modeText);
    layout->addWidget(m_modeRow, 0, Qt::AlignHCenter);

    m_transcript = new QLabel(this);
    m_transcript->setObjectName(QStringLiteral("voiceCommandTranscript"));
    m_transcript->setWordWrap(true);
    m_transcript->setAlignment(Qt::AlignHCenter);
    // transcriptTextWidth() derives the wrapping width from this maximum.
    m_transcript->setMaximumWidth(300);
    QFont body = font();
    body.setPixelSize(13);
    m_transcript->setFont(body);
    // Spoken words and failure reasons are shown literally, even where they look like markup.
    m_transcript->setTextFormat(Qt::PlainText);
    layout->addWidget(m_transcript, 0, Qt::AlignHCenter);

    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(kFadeMs);
    // A fade that is stopped halfway does not emit finished, and one that ends after a show finds
    // m_showing true, so a hide overtaken by a show leaves the window up.
    connect(m_fade, &QPropertyAnimation::finished, this, [this] {
        if (!m_showing)
            hide();
    });
    m_failureTimer.setSingleShot(true);
    m_failureTimer.setInterval(2000);
    // A single-shot timer is already inactive here, so refresh() may write the label again and
    // hideOverlay() gets past its guard.
    connect(&m_failureTimer, &QTimer::timeout, this, [this] {
        m_transcript->clear();
        m_shownTranscript.reset();
        refresh();
        hideOverlay();
    });

    connect(&m_manager, &VoiceCommandManager::changed, this, &VoiceCommandOverlayWindow::refresh);
    connect(&m_manager, &VoiceCommandManager::overlayShowRequested, this, &VoiceCommandOverlayWindow::showOverlay);
    connect(&m_manager, &VoiceCommandManager::overlayHideRequested, this, &VoiceCommandOverlayWindow::hideOverlay);
    connect(&m_manager, &VoiceCommandManager::failed, this, &VoiceCommandOverlayWindow::showFailure);
    refresh();
}

QPoint VoiceCommandOverlayWindow::placement(const QRect& available, const QSize& size)
{
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A 300 x 100 overlay on
    // an available area of 1920 x 1040 at the origin goes to x = 1620 / 2 = 810 and y = 1039 + 1 -
    // 60 - 100 = 880.
    return QPoint(
        available.left() + (available.width() - size.width()) / 2, available.bottom() + 1 - kBottomGap - size.height());
}

void VoiceCommandOverlayWindow::place()
{
    // There is no active window while another application has the focus; the primary screen serves
    // then.
    const QWidget* active = QApplication::activeWindow();
    QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    move(placement(screen->availableGeometry(), size()));
}

void VoiceCommandOverlayWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask is cut from rect(), so an old one would clip a grown window. Placing again keeps
    // the bottom gap and the centring as the height and width change.
    applyShape();
    place();
}

void VoiceCommandOverlayWindow::setTranslucent(bool translucent)
{
    if (m_translucent == translucent)
        return;
    m_translucent = translucent;
    applyShape();
    update();
}

void VoiceCommandOverlayWindow::applyShape()
{
    if (m_translucent) {
        clearMask();
        return;
    }
    // A mask has no partial pixels: the panel is cut with hard edges, and painted solid up to them.
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
    setMask(QRegion(panel.toFillPolygon().toPolygon()));
}

void VoiceCommandOverlayWindow::paintEvent(QPaintEvent*)
{
    if (m_translucent)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void VoiceCommandOverlayWindow::refresh()
{
    m_pill->setAudioLevel(m_manager.audioLevel());
    m_pill->setRecording(m_manager.isActive());
    const auto mode = m_manager.mode();
    m_modeRow->setVisible(mode.has_value());
    // The manager says it changed 30 times a second while listening, mostly for the level: the icon is drawn and
    // the transcript laid out again only when they change.
    if (mode && mode->symbol() != m_modeIcon->symbolName())
        m_modeIcon->setSymbol(mode->symbol(), palette().color(QPalette::PlaceholderText));
    if (mode)
        m_modeText->setText(mode->label());
    if (!m_failureTimer.isActive()) {
        const QString& transcript = m_manager.transcript();
        // An empty optional differs from any string, even an empty one, so after a reset the label
        // is written again although the transcript has not changed.
        if (transcript != m_shownTranscript) {
            m_shownTranscript = transcript;
            const QString text
                = TranscriptTail::lastLines(transcript, m_transcript->font(), transcriptTextWidth(), kTranscriptLines);
            m_transcript->setText(text);
            m_transcript->setVisible(!text.isEmpty());
        }
    }
}

int VoiceCommandOverlayWindow::transcriptTextWidth() const
{
    // Inside the bubble's padding (its style sheet's, which Qt keeps as the label's contents margins).
    const QMargins margins = m_transcript->contentsMargins();
    // With 16 px of padding on either side and a label margin of 0, this gives 300 - 16 - 16 = 268
    // px.
    return m_transcript->maximumWidth() - margins.left() - margins.right() - 2 * m_transcript->margin();
}

void VoiceCommandOverlayWindow::showOverlay()
{
    // Stopped before refresh(), which would otherwise keep an earlier failure's reason in the
    // label.
    m_failureTimer.stop();
    m_showing = true;
    m_fade->stop();
    refresh();
    adjustSize();
    place();
    // A hidden window starts from nothing, set before show() so that it does not flash up opaque.
    // One still fading out keeps its opacity and brightens from there.
    if (!isVisible())
        setWindowOpacity(0);
    show();
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(1.0);
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    m_fade->start();
}

void VoiceCommandOverlayWindow::hideOverlay()
{
    // While a reason is on screen a hide request is dropped; the failure timer's timeout does the
    // hiding later.
    if (!m_showing || m_failureTimer.isActive())
        return;
    m_showing = false;
    m_fade->stop();
    m_fade->setStartValue(windowOpacity());
    m_fade->setEndValue(0.0);
    m_fade->setEasingCurve(QEasingCurve::InCubic);
    m_fade->start();
}

void VoiceCommandOverlayWindow::showFailure(const QString& reason)
{
    // Comes first, because it stops the timer and its refresh() writes the transcript, which would
    // replace a reason set earlier. Starting the timer last gives a second failure its full time
    // as well.
    showOverlay();
    m_transcript->setText(reason);
    m_shownTranscript.reset();
    m_transcript->setVisible(true);
    adjustSize();
    m_failureTimer.start();
}

/*
 * Derives the whole look of a round button from three flags read through Source. refresh() reads
 * them again, stores the Look, applies the enabled state, tooltip and spinner, and starts or ends
 * the pulse when isRecording has flipped. The animations write m_halo and ask for a repaint, and
 * paintEvent draws from m_look and m_halo. A click calls out through Source and leaves the look as
 * it is.
 */
#include "recording/RecordingToolbarButton.h"

#include <QPainter>
#include <QPainterPath>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include "live/ModelPreloader.h"
#include "recording/MeetingRecorderController.h"
#include "widgets/BusyIndicator.h"

RecordingToolbarButton::Look RecordingToolbarButton::lookFor(bool isStarting, bool isRecording, bool modelsReady)
{
    // A running recording stays stoppable whatever the models do.
    const bool enabled = !isStarting && (modelsReady || isRecording);
    // Full strength needs ready models or a recording that is not also starting: recording without
    // models gives 1.0, idle without models 0.4.
    const double opacity = modelsReady || (isRecording && !isStarting) ? 1.0 : kDimmedOpacity;
    // Starting is tested first, so it wins when both flags are set, and the button is then
    // disabled.
    if (isStarting)
        return { Glyph::starting, tr("Preparing..."), false, modelsReady ? 1.0 : kDimmedOpacity };
    if (isRecording)
        return { Glyph::recording, tr("Stop Recording"), enabled, opacity };
    return { Glyph::idle, tr("Start Recording"), enabled, opacity };
}

// m_wasRecording is read through m_source, which is declared before it and has taken over the
// moved argument. Being set ahead of refresh(), it makes that first call see no change, so no
// pulse starts here.
RecordingToolbarButton::RecordingToolbarButton(Source source, QWidget* parent)
    : QToolButton(parent)
    , m_source(std::move(source))
    , m_wasRecording(m_source.isRecording())
    , m_spinner(new BusyIndicator(this))
{
    setAutoRaise(true);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kSize, kSize);
    m_spinner->setFixedSize(kSpinner, kSpinner);
    // (20 - 14) / 2 leaves 3 pixels on each side.
    m_spinner->move((kSize - kSpinner) / 2, (kSize - kSpinner) / 2);
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(this, &QToolButton::clicked, this, &RecordingToolbarButton::onClicked);
    refresh();
}

RecordingToolbarButton* RecordingToolbarButton::make(
    MeetingRecorderController& controller, ModelPreloader* preloader, QWidget* parent)
{
    using C = MeetingRecorderController;
    auto* button = new RecordingToolbarButton(
        Source {
            .isRecording = [&controller] { return controller.isRecording(); },
            .isStarting = [&controller] { return controller.isStarting(); },
            .modelsReady = [preloader] { return !preloader || preloader->state().isReady(); },
            .startRecording = [&controller] { controller.startRecording(); },
            .stopRecording = [&controller] { controller.stopRecording(); },
        },
        parent);
    connect(&controller, &C::isRecordingChanged, button, &RecordingToolbarButton::refresh);
    connect(&controller, &C::isStartingChanged, button, &RecordingToolbarButton::refresh);
    // Without a preloader there is no signal to follow, and the modelsReady lambda above returns
    // true.
    if (preloader)
        connect(preloader, &ModelPreloader::stateChanged, button, &RecordingToolbarButton::refresh);
    return button;
}

bool RecordingToolbarButton::isPulsing() const
{
    return m_pulse && m_pulse->state() == QAbstractAnimation::Running;
}

void RecordingToolbarButton::refresh()
{
    const bool recording = m_source.isRecording();
    m_look = lookFor(m_source.isStarting(), recording, m_source.modelsReady());
    setEnabled(m_look.enabled);
    setToolTip(m_look.toolTip);
    m_spinner->setVisible(m_look.glyph == Glyph::starting);
    // std::exchange stores the new value and returns the old one, so a refresh caused by another
    // input while recording stays true does not restart the pulse.
    if (recording != std::exchange(m_wasRecording, recording)) {
        if (recording)
            startPulse();
        else
            endPulse();
    }
    update();
}

void RecordingToolbarButton::startPulse()
{
    // A fade still running would write m_halo at the same time as the pulse.
    if (m_fade)
        m_fade->stop();
    delete m_pulse;
    m_pulse = new QSequentialAnimationGroup(this);
    // 0.1 to 0.25 and back, 800 ms each way: a cycle of 1.6 seconds that ends at the value it
    // starts from, so the endless loop has no jump.
    for (const auto& [from, to] : { std::pair { kHaloLow, kHaloHigh }, std::pair { kHaloHigh, kHaloLow } }) {
        auto* half = new QVariantAnimation(m_pulse);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(kPulseHalfMs);
        half->setEasingCurve(QEasingCurve::InOutQuad);
        connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_halo = value.toDouble();
            update();
        });
        m_pulse->addAnimation(half);
    }
    m_pulse->setLoopCount(-1);
    m_pulse->start();
}

void RecordingToolbarButton::endPulse()
{
    // Deleting the group takes its two halves with it and clears the QPointer, so isPulsing()
    // turns false. m_halo keeps its last value, from which the fade starts.
    delete m_pulse;
    if (!m_fade) {
        m_fade = new QVariantAnimation(this);
        m_fade->setDuration(kPulseEndMs);
        m_fade->setEasingCurve(QEasingCurve::OutQuad);
        connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            m_halo = value.toDouble();
            update();
        });
    }
    m_fade->stop();
    m_fade->setStartValue(m_halo);
    m_fade->setEndValue(kHaloLow);
    m_fade->start();
}

// Asks the source at the moment of the click instead of going by m_look.
void RecordingToolbarButton::onClicked()
{
    // The controller's operations return futures at once; its own guards decide what a request does.
    if (m_source.isRecording())
        m_source.stopRecording();
    else
        m_source.startRecording();
}

bool RecordingToolbarButton::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    // The half pixel tests the middle of the pixel. With centre (10, 10) and radius 10, pixel (0,
    // 0) gives 180.5, more than 100, and is outside; pixel (0, 9) gives 90.5 and is inside.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    return d.x() * d.x() + d.y() * d.y() <= (kSize / 2.0) * (kSize / 2.0);
}

void RecordingToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_look.opacity);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    QPainterPath circle;
    circle.addEllipse(centre, kSize / 2.0, kSize / 2.0);
    painter.setClipPath(circle);
    const QColor red = QColor::fromRgba(kRed);
    auto square = [&centre](double side) { return QRectF(centre - QPointF(side / 2, side / 2), QSizeF(side, side)); };
    switch (m_look.glyph) {
    case Glyph::starting:
        break; // the spinner child draws itself
    case Glyph::idle:
        painter.setBrush(red);
        painter.drawEllipse(square(kIdleDot));
        break;
    case Glyph::recording: {
        QColor halo = red;
        halo.setAlphaF(float(m_halo));
        painter.setBrush(halo);
        painter.drawEllipse(square(kSize));
        painter.setBrush(red);
        painter.drawRoundedRect(square(kStopSquare), kStopCornerRadius, kStopCornerRadius);
        break;
    }
    }
}

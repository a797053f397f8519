#pragma once

#include <functional>

#include <QPointer>
#include <QToolButton>

class BusyIndicator;
class MeetingRecorderController;
class ModelPreloader;
class QSequentialAnimationGroup;
class QVariantAnimation;

// The toolbar's one-click record control: a 20 x 20 circle with no text, showing an idle red dot, a spinner while
// a start is under way, or a stop square on a pulsing red halo while recording; the tooltip names what a click
// does. A click stops a running recording, else starts one, and returns at once: every change of look comes back
// through the controller's published state.
//
// It is disabled while a start is under way, and before the models are ready (then drawn at 0.4 opacity), except
// while recording: a recording can always be stopped, even when the models leave ready mid-recording (a
// diarization engine change in settings).
//
// The halo pulses only after isRecording turns true while the button exists; a button made mid-recording shows a
// steady halo until isRecording next changes.
//
// Thread rule: GUI thread only. What the Source reads outlives the button.
class RecordingToolbarButton : public QToolButton
{
    Q_OBJECT

public:
    enum class Glyph { idle, starting, recording };

    /// What the button reads and calls; refresh() must be called on every change of the first three.
    struct Source
    {
        std::function<bool()> isRecording;
        std::function<bool()> isStarting;
        std::function<bool()> modelsReady;
        std::function<void()> startRecording;
        std::function<void()> stopRecording;
    };

    /// The look of one combination of the inputs.
    struct Look
    {
        Glyph glyph;
        QString toolTip;
        bool enabled;
        double opacity;
        friend bool operator==(const Look&, const Look&) = default;
    };

    static constexpr int kSize = 20;
    static constexpr int kIdleDot = 14;
    static constexpr int kStopSquare = 12;
    static constexpr double kStopCornerRadius = 3.0;
    static constexpr int kSpinner = 14;
    static constexpr double kDimmedOpacity = 0.4;
    static constexpr double kHaloLow = 0.1;
    static constexpr double kHaloHigh = 0.25;
    static constexpr int kPulseHalfMs = 800;
    static constexpr int kPulseEndMs = 200;
    /// The system red, as a fixed colour.
    static constexpr QRgb kRed = 0xffff3b30;

    static Look lookFor(bool isStarting, bool isRecording, bool modelsReady);

    explicit RecordingToolbarButton(Source source, QWidget* parent = nullptr);
    /// The button on `controller`, following it and `preloader` (none: the models count as ready).
    static RecordingToolbarButton* make(
        MeetingRecorderController& controller, ModelPreloader* preloader, QWidget* parent = nullptr);

    const Look& look() const { return m_look; }
    double haloOpacity() const { return m_halo; }
    bool isPulsing() const;

    QSize sizeHint() const override { return { kSize, kSize }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

public slots:
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void onClicked();
    void startPulse();
    void endPulse();

    Source m_source;
    Look m_look;
    bool m_wasRecording;
    double m_halo = kHaloLow;
    BusyIndicator* m_spinner;
    QPointer<QSequentialAnimationGroup> m_pulse;
    QPointer<QVariantAnimation> m_fade;
};

#pragma once

#include <optional>

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPropertyAnimation;
class SymbolIcon;
class VoiceCommandManager;
class WaveformPillView;

// The floating overlay of a push-to-talk press: the waveform pill, the mode's label and the live transcript, at
// the bottom centre of the screen the user works on (60 px above the bottom of its available area, placed again
// on every resize). The transcript grows to six lines; a longer one shows its newest words after an ellipsis. It never
// takes the focus and lets clicks through to what lies beneath; it fades in and out in 0.15 s, and a show during a
// hide's fade stays shown. A press that could not run shows its reason for 2 s.
//
// Its window is transparent around the pill and the text where a compositing manager runs. Without one
// (setTranslucent(false)) the transparent pixels would show black: it then draws a solid panel in the window
// colour behind them, cut to a rounded shape by a window mask (the X server's shape, which needs no compositor).
// The fades need a compositor too; without one it simply appears and goes.
//
// Thread rule: GUI thread only.
class VoiceCommandOverlayWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeMs = 150;
    static constexpr int kBottomGap = 60;
    /// The transcript shows its last this many lines, after an ellipsis when there is more.
    static constexpr int kTranscriptLines = 6;

    explicit VoiceCommandOverlayWindow(VoiceCommandManager& manager, QWidget* parent = nullptr);

    void showOverlay();
    void hideOverlay();
    /// Shows `reason` in place of the transcript for about 2 s, then hides.
    void showFailure(const QString& reason);

    WaveformPillView* pill() const { return m_pill; }
    QLabel* modeLabel() const { return m_modeText; }
    QLabel* transcriptLabel() const { return m_transcript; }
    /// True from a show until a hide's fade has ended.
    bool isShowing() const { return m_showing; }
    /// Whether the window is transparent around its content (the default); false draws the solid panel.
    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent);
    /// The corner radius of the solid panel.
    static constexpr int kPanelRadius = 16;

    /// Where the overlay of `size` goes on a screen whose available area is `available`.
    static QPoint placement(const QRect& available, const QSize& size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void place();
    int transcriptTextWidth() const;
    void applyShape();

    VoiceCommandManager& m_manager;
    WaveformPillView* m_pill = nullptr;
    QWidget* m_modeRow = nullptr;
    SymbolIcon* m_modeIcon = nullptr;
    QLabel* m_modeText = nullptr;
    QLabel* m_transcript = nullptr;
    QPropertyAnimation* m_fade = nullptr;
    QTimer m_failureTimer;
    /// The transcript the label shows the tail of; none while it shows something else.
    std::optional<QString> m_shownTranscript;
    bool m_showing = false;
    bool m_translucent = true;
};

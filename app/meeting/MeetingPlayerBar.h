#pragma once

#include <QString>
#include <QWidget>

class MeetingPlayer;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

// The meeting screen's player bar over its MeetingPlayer: the current time, a slider over [0, max(total, 1)] s
// and the total time in 48 px monospace labels, then play/pause (Space, unless a text field has the focus), stop
// (enabled only while playing or paused), back 10 s and forward 10 s, both clamped to the recording. The slider
// seeks only when the user moves it: the player's position updates move it under a signal blocker. Until the
// player knows the recording's length (it learns it by playing), the total is the Opus file's own, read once.
//
// Thread rule: GUI thread only; the file's length is read on the shared pool. The player outlives the bar.
class MeetingPlayerBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kLabelWidth = 48;
    /// The slider's steps per second.
    static constexpr int kSliderScale = 10;

    MeetingPlayerBar(MeetingPlayer& player, QString recordingPath, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    QToolButton* playPauseButton() const { return m_playPause; }
    QToolButton* stopButton() const { return m_stop; }
    QToolButton* backButton() const { return m_back; }
    QToolButton* forwardButton() const { return m_forward; }
    QLabel* currentLabel() const { return m_current; }
    QLabel* totalLabel() const { return m_total; }

    /// The position back 10 s leads to: never below 0.
    static double backTarget(double currentTime);
    /// The position forward 10 s leads to: never past `totalTime`.
    static double forwardTarget(double currentTime, double totalTime);

private:
    QHBoxLayout* buildTimeRow();
    QHBoxLayout* buildButtons();
    void readFileLength();
    void refresh();
    /// The player's total once it knows it, else the file's length (0 until read, or when it cannot be).
    double shownTotal() const;
    void togglePlayPause();

    MeetingPlayer& m_player;
    QString m_recordingPath;
    double m_fileTotal = 0;
    QLabel* m_current;
    QSlider* m_slider;
    QLabel* m_total;
    QToolButton* m_playPause;
    QToolButton* m_stop;
    QToolButton* m_back;
    QToolButton* m_forward;
};

#pragma once

#include <chrono>

#include <QObject>

class Clock;
class QLabel;
class QTimer;
class QWidget;

// What lies over the whole of a meeting's screen: the processing card (a busy indicator and what is being done)
// while the transcript is being worked on, and the toast at the bottom, which goes 2.5 s after it first appeared;
// a new text while it shows replaces the text and keeps the delay.
//
// Thread rule: GUI thread only. The clock outlives the overlays.
class MeetingDetailOverlays : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kToastTime { 2500 };

    /// The overlays of `screen`, made as its topmost children.
    MeetingDetailOverlays(QWidget& screen, Clock& clock);

    void showProcessing(bool shown, const QString& message);
    void showToast(const QString& text);
    /// Fits them to the screen again (after it was resized) and keeps them on top.
    void layOut();

    QWidget* processing() const { return m_processing; }
    QLabel* toast() const { return m_toast; }

signals:
    /// The toast has gone.
    void toastHidden();

private:
    void buildProcessing();
    void buildToast();

    QWidget& m_screen;
    Clock& m_clock;
    QWidget* m_processing = nullptr;
    QLabel* m_processingText = nullptr;
    QLabel* m_toast = nullptr;
    QTimer* m_toastTimer = nullptr;
};

#include "shell/RecordingFailureNotice.h"

#include <utility>

#include <QTimer>

#include "base/Clock.h"
#include "recording/MeetingRecorderController.h"

RecordingFailureNotice::RecordingFailureNotice(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_hold(new QTimer(this))
{
    m_hold->setSingleShot(true);
    connect(m_hold, &QTimer::timeout, this, [this] { setText(std::nullopt); });
}

void RecordingFailureNotice::follow(const std::optional<QString>& errorMessage, bool isRecording, bool isStarting)
{
    const std::optional<QString> showable = isRecording || isStarting ? std::nullopt : errorMessage;
    if (showable == std::exchange(m_followed, showable))
        return;
    if (showable)
        m_hold->start(m_clock.timerInterval(MeetingRecorderController::kFailedResetDelay));
    else
        m_hold->stop();
    setText(showable);
}

void RecordingFailureNotice::setText(const std::optional<QString>& text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit changed();
}

#pragma once

#include <optional>

#include <QObject>
#include <QString>

class Clock;
class QTimer;

// What the status footer shows of the recording controller's error: the text while no recording runs or starts
// (a failed start, or a failure the recording that just ended met; while recording, the live banner shows it),
// from the moment it can show until the next start, or for as long as a failed refinement's outcome shows
// (MeetingRecorderController::kFailedResetDelay).
//
// Thread rule: GUI thread only. The clock outlives the notice.
class RecordingFailureNotice : public QObject
{
    Q_OBJECT

public:
    explicit RecordingFailureNotice(Clock& clock, QObject* parent = nullptr);

    /// Takes the controller's current values; changed() tells when text() changes.
    void follow(const std::optional<QString>& errorMessage, bool isRecording, bool isStarting);
    const std::optional<QString>& text() const { return m_text; }

signals:
    void changed();

private:
    void setText(const std::optional<QString>& text);

    Clock& m_clock;
    QTimer* m_hold;
    // The controller's error as last followed while it could show: a new one shows anew.
    std::optional<QString> m_followed;
    std::optional<QString> m_text;
};

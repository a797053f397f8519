#pragma once

#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

// What the window keeps on screen of the recording controller's errors: each error it published while no recording
// ran or started (a failed start, or what the recording that just ended met; while recording, the live banner shows
// it), oldest first, so that a save that failed after a full disk stopped the recording adds its line below the
// stop's. They stay until the user dismisses them or the next recording starts: a failure the user did not watch
// happen must still be there when they come back to the window.
//
// Thread rule: GUI thread only.
class RecordingFailureNotice : public QObject
{
    Q_OBJECT

public:
    explicit RecordingFailureNotice(QObject* parent = nullptr);

    /// Takes the controller's current values; changed() tells when lines() changes.
    void follow(const std::optional<QString>& errorMessage, bool isRecording, bool isStarting);
    /// The failures to show, oldest first; empty when there is nothing to show.
    const QStringList& lines() const { return m_lines; }
    /// The user is done with them: they go, and come back only with a new error.
    void dismiss();

signals:
    void changed();

private:
    // The controller's error as last followed while it could show: only a new one adds a line.
    std::optional<QString> m_followed;
    QStringList m_lines;
};

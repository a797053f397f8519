/*
 * Turns repeated snapshots of the controller's state into a list of distinct lines, emitting
 * changed() only when that list changes.
 */
#include "shell/RecordingFailureNotice.h"

#include <utility>

RecordingFailureNotice::RecordingFailureNotice(QObject* parent)
    : QObject(parent)
{ }

void RecordingFailureNotice::follow(const std::optional<QString>& errorMessage, bool isRecording, bool isStarting)
{
    if (isRecording || isStarting) {
        // A new recording: what the last one met is over.
        m_followed.reset();
        if (!m_lines.isEmpty()) {
            m_lines.clear();
            emit changed();
        }
        return;
    }
    // The exchange runs first, so even a null error is remembered: the same error followed twice
    // adds nothing, also after dismiss(), but error, null, error counts as new.
    if (errorMessage == std::exchange(m_followed, errorMessage) || !errorMessage || m_lines.contains(*errorMessage))
        return;
    m_lines.append(*errorMessage);
    emit changed();
}

void RecordingFailureNotice::dismiss()
{
    if (m_lines.isEmpty())
        return;
    m_lines.clear();
    emit changed();
}

#pragma once

#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QUrl>

// One meeting folder as the meetings list shows it. A plain value: safe to copy between threads. Two values are
// equal when they describe the same folder, whatever their names, dates or flags.
struct SavedMeeting
{
    QString id; // the folder's name
    QUrl folderURL; // the meeting folder (a local file URL)
    QString displayName;
    QDateTime date; // the folder's creation date; the distant past when unknown
    bool hasRecording = false;
    bool hasTranscript = false;

    /// The folder as a local path.
    QString folderPath() const { return folderURL.toLocalFile(); }
    QUrl recordingURL() const { return fileURL(QStringLiteral("recording.opus")); }
    QUrl localRecordingURL() const { return fileURL(QStringLiteral("local.opus")); }
    QUrl remoteRecordingURL() const { return fileURL(QStringLiteral("remote.opus")); }
    QUrl transcriptURL() const { return fileURL(QStringLiteral("transcript.json")); }
    QUrl wordTimingsURL() const { return fileURL(QStringLiteral("word_timings.json")); }

    /// A date earlier than any real one: the date of a folder whose creation date cannot be read.
    static QDateTime distantPast();

    friend bool operator==(const SavedMeeting& a, const SavedMeeting& b) { return a.folderURL == b.folderURL; }

private:
    QUrl fileURL(const QString& name) const;
};

inline size_t qHash(const SavedMeeting& meeting, size_t seed = 0)
{
    return qHash(meeting.folderURL, seed);
}

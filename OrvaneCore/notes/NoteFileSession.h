#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include "Expected.h"
#include "base/FileOps.h"
#include "notes/BlockNoteDocument.h"

class Clock;
class QFileSystemWatcher;

// The file of the note open in the editor: reading it, writing it, and keeping the user's text when the file
// cannot be written or changes underneath. Its rule: typed text is never dropped without the user's word.
//
// - A save writes only when the content differs from what the file held when it was last read or written, so
//   viewing a note leaves its bytes, date and mode alone.
// - A failed save keeps the text in memory, publishes a notice and tries again on the next change and on a
//   bounded timer (kMaxRetries tries, kRetryDelay apart); open() refuses to leave text that is in no file.
// - Before each save, and whenever the file or its folder changes, the file is compared with what was last read or
//   written (modification time and size, then a hash of the bytes). Changed outside with no local edits: the note
//   is reloaded. Changed with local edits: ours is written beside it as "<name> (conflict).blocknote", never over
//   either, and becomes the open file. Gone with no local edits: the note closes. Gone with local edits: the text
//   stays open without a file (removedWithUnsavedText) until saveAsNewNote() or close().
//
// Thread rule: GUI thread only. Reads and writes are synchronous on it (notes are small).
class NoteFileSession : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kRetryDelay { 5000 };
    static constexpr int kMaxRetries = 12;
    /// How long a change the watch reports settles before the file is compared: a sync tool finishes its write,
    /// and the editor page's last keystrokes (posted asynchronously) reach the document first.
    static constexpr std::chrono::milliseconds kSettleDelay { 500 };

    /// What the window shows about the open note's file.
    struct Notice
    {
        enum class Kind { SaveFailed, Reloaded, Conflict, Removed, Unopenable };
        Kind kind = Kind::SaveFailed;
        QString text; // ready to show, one line
        bool operator==(const Notice&) const = default;
    };

    enum class OpenError { Unreadable, UnsavedText };

    /// `clock` times the retries and outlives the session.
    explicit NoteFileSession(Clock& clock, QObject* parent = nullptr);
    ~NoteFileSession() override;

    /// The open note; replaced (not refilled) when another note opens, so hold it by QPointer.
    BlockNoteDocument& document() const { return *m_document; }
    /// The file the open note is saved to; none while it has none.
    const std::optional<QString>& path() const { return m_path; }
    /// The note's name as the user knows it: its file's name without extension, else its title.
    QString displayName() const;
    /// Whether the open note holds text that is in no file.
    bool hasUnsavedText() const;
    const std::optional<Notice>& notice() const { return m_notice; }

    /// Saves the open note, then reads the note at `path` into a new clean document. Refuses with UnsavedText, and
    /// changes nothing, while the open note's text could not be written; Unreadable for a file that is no note, is
    /// no regular file or is larger than BlockNoteFile::kMaxFileBytes: the open note stays and the notice
    /// (Unopenable) names the file and says why.
    Expected<void, OpenError> open(const QString& path);
    /// Writes the open note to its file when its content differs from the file's; checks the file first. Returns
    /// whether the note's text is in a file afterwards. With no file nothing is written.
    bool save();
    /// Closes the open note without writing: a new untitled document without a file.
    void close();
    /// After removedWithUnsavedText(): writes the text as a new note in the folder it was in (`fallbackFolder` when
    /// that is gone too), under a name no entry has, and makes it the open file.
    Expected<void, FileError> saveAsNewNote(const QString& fallbackFolder);
    /// Compares the file with what was last read or written and acts on a difference (see above).
    void checkFile();

    /// The notes tree renamed or moved `from` (the note or a folder above it) to `to`.
    void followMove(const QString& from, const QString& to);
    /// The notes tree is about to move `path` to the Trash: the open note at or below it is written first.
    void saveBeforeRemoval(const QString& path);
    /// The notes tree moved `path` to the Trash: the open note at or below it closes.
    void followRemoval(const QString& path);

signals:
    void documentReplaced();
    void pathChanged();
    void noticeChanged();
    /// The file went away outside Orvane while the note held text that is in no file.
    void removedWithUnsavedText();
    /// The open note was written to the file at `path`: a save, a copy beside a conflicting file, or a new note.
    void written(const QString& path);
    /// The open note's text went to a file this session made at `path` (a copy beside a conflicting file, or a new
    /// note), which the notes tree does not list yet.
    void noteCreated(const QString& path);

private:
    struct OnDisk
    {
        BlockNoteFile content;
        QByteArray hash;
        QDateTime modified;
        qint64 size = 0;
    };

    bool fileIsAsLastSeen();
    void replaceDocument(std::unique_ptr<BlockNoteDocument> document, const std::optional<QString>& path);
    void setPath(const std::optional<QString>& path);
    void setNotice(const std::optional<Notice>& notice);
    void remember(const QString& path, const BlockNoteFile& content, const QByteArray& bytes);
    void saveFailed(const QString& reason);
    void keepBothVersions();
    void fileVanished();
    void watch();

    Clock& m_clock;
    std::unique_ptr<BlockNoteDocument> m_document;
    std::optional<QString> m_path;
    std::optional<OnDisk> m_onDisk;
    std::optional<QString> m_removedPath; // the file that vanished under unsaved text
    std::optional<Notice> m_notice;
    QString m_failure; // why the last save failed
    QFileSystemWatcher* m_watcher;
    QTimer m_retry;
    QTimer m_settle;
    int m_retries = 0;
};

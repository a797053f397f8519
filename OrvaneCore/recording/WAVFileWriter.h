#pragma once

#include <span>
#include <vector>

#include <QByteArray>
#include <QString>

#include "Expected.h"
#include "SampleRate.h"
#include "base/FileOps.h"

// Writes a 16 kHz mono 16-bit PCM WAV file (the standard 44-byte header, then the data chunk) so that the file
// is a valid WAV after every append: each block goes straight to the kernel (no user-space buffer), then the
// header with both size fields is rewritten in one write. A process killed at any point leaves a file that opens,
// whose sizes agree, and that holds every block appended before (and maybe bytes past the data chunk that readers
// ignore).
//
// Thread rule: one writer is used by one thread at a time.
class WAVFileWriter
{
public:
    static constexpr int kHeaderBytes = 44;
    /// The data chunk's size field is 32 bits wide, and the RIFF size adds 36 to it.
    static constexpr quint64 kMaxDataBytes = 0xFFFFFFFFull - 36;

    /// Creates a new file at `path` (mode 0600) with an empty data chunk; never replaces an existing file
    /// (fails with FileError::Kind::Exists).
    static Expected<WAVFileWriter, FileError> create(const QString& path);

    WAVFileWriter(WAVFileWriter&&) noexcept;
    WAVFileWriter& operator=(WAVFileWriter&&) noexcept;
    ~WAVFileWriter();

    /// Appends samples, clipped to -1..1 and rounded to 16-bit integers, and updates the header's sizes. A failed
    /// append leaves the file as it was before it: a valid WAV of the blocks appended until then.
    Expected<void, FileError> append(std::span<const float> samples);

    /// Flushes the file to the disk and closes it.
    void close();

    quint32 framesWritten() const { return quint32(m_dataBytes / 2); }
    const QString& path() const { return m_path; }

    /// The 44-byte header of a 16 kHz mono 16-bit PCM file whose data chunk holds `dataBytes` bytes.
    static QByteArray header(quint32 dataBytes);

    /// Makes the sizes in the header of a file this writer made cover every whole sample the file holds (a
    /// process killed between a block and its header update leaves that block past the data chunk) and returns
    /// the frames it holds. Fails, changing nothing, when the file is not such a WAV file.
    static Expected<quint32, FileError> repairHeader(const QString& path);

private:
    WAVFileWriter(int fd, QString path);
    Expected<void, FileError> writeAll(const void* data, size_t bytes, off_t offset);

    int m_fd = -1;
    QString m_path;
    quint64 m_dataBytes = 0;
    std::vector<qint16> m_scratch;
};

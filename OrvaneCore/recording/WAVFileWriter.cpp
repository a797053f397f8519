/*
 * Keeps a growing WAV file on disk through a raw descriptor. create() opens a new file and writes
 * a header for zero data bytes; append() then converts samples into m_scratch, writes them behind
 * the existing data and rewrites the header at offset 0. m_dataBytes links the two steps: it gives
 * the offset of the next block and the sizes in the header, and it grows only once both writes
 * succeed. repairHeader() works without a writer object, deriving the sizes from the file's
 * length.
 */
#include "recording/WAVFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QtEndian>

#include "base/UniqueFd.h"

namespace
{

void putU32(char* at, quint32 value)
{
    qToLittleEndian(value, at);
}

} // namespace

QByteArray WAVFileWriter::header(quint32 dataBytes)
{
    QByteArray h(kHeaderBytes, '\0');
    char* p = h.data();
    std::memcpy(p, "RIFF", 4);
    // The RIFF size counts what follows its own field, so the first 8 of the 44 header bytes are
    // left out: 3200 data bytes give 3236.
    putU32(p + 4, 36 + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    putU32(p + 16, 16); // format chunk size
    qToLittleEndian<quint16>(1, p + 20); // PCM
    qToLittleEndian<quint16>(1, p + 22); // channels
    putU32(p + 24, kStreamSampleRate);
    putU32(p + 28, kStreamSampleRate * 2); // bytes per second
    qToLittleEndian<quint16>(2, p + 32); // block alignment
    qToLittleEndian<quint16>(16, p + 34); // bits per sample
    std::memcpy(p + 36, "data", 4);
    putU32(p + 40, dataBytes);
    return h;
}

Expected<WAVFileWriter, FileError> WAVFileWriter::create(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the open fail when the path exists, so the unlink() below can only concern a
    // file this call created.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("create")));
    WAVFileWriter writer(fd, path);
    const QByteArray h = header(0);
    if (auto written = writer.writeAll(h.constData(), size_t(h.size()), 0); !written) {
        writer.close();
        ::unlink(native.constData());
        return makeUnexpected(written.error());
    }
    return writer;
}

WAVFileWriter::WAVFileWriter(int fd, QString path)
    : m_fd(fd)
    , m_path(std::move(path))
{ }

// The source is left with descriptor -1, so its destructor closes nothing and one object owns the
// file.
WAVFileWriter::WAVFileWriter(WAVFileWriter&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_dataBytes(std::exchange(other.m_dataBytes, 0))
    , m_scratch(std::move(other.m_scratch))
{ }

WAVFileWriter& WAVFileWriter::operator=(WAVFileWriter&& other) noexcept
{
    // Without this test a self-move would close the very file it is meant to keep.
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_dataBytes = std::exchange(other.m_dataBytes, 0);
        m_scratch = std::move(other.m_scratch);
    }
    return *this;
}

WAVFileWriter::~WAVFileWriter()
{
    close();
}

Expected<void, FileError> WAVFileWriter::append(std::span<const float> samples)
{
    if (m_fd < 0)
        return makeUnexpected(FileError { FileError::Kind::Io, m_path, QStringLiteral("The file is closed.") });
    if (samples.empty())
        return {};
    // Checked before anything is written, so a refused block leaves the file alone; it also keeps
    // the cast to quint32 below from losing bits.
    if (m_dataBytes + samples.size() * 2 > kMaxDataBytes)
        return makeUnexpected(FileError {
            FileError::Kind::Io, m_path, QStringLiteral("The WAV file has reached its largest size (4 GB).") });

    m_scratch.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        // NaN counts as silence; anything beyond full scale is clipped rather than wrapped.
        const float s = std::isnan(samples[i]) ? 0.0f : std::clamp(samples[i], -1.0f, 1.0f);
        // Full scale is 32767 both ways: 1.0 gives 32767 and -1.0 gives -32767, so -32768 is not
        // produced.
        m_scratch[i] = qToLittleEndian(qint16(std::lrint(s * 32767.0f)));
    }
    // The whole header in one write after the block: a kill between two writes would leave the RIFF size and the
    // data size disagreeing. Until it lands, the block lies past the data chunk, where readers ignore it.
    const off_t end = off_t(kHeaderBytes + m_dataBytes);
    const QByteArray h = header(quint32(m_dataBytes + samples.size() * 2));
    auto written = writeAll(m_scratch.data(), m_scratch.size() * 2, end);
    if (written)
        written = writeAll(h.constData(), size_t(h.size()), 0);
    if (!written) {
        // A full disk takes part of a block: the file is cut back to where its header says it ends, which also
        // gives the space back.
        static_cast<void>(::ftruncate(m_fd, end));
        return written;
    }
    // Reached only when block and header are both written; after a failure the next append starts
    // at the same offset again.
    m_dataBytes += samples.size() * 2;
    return {};
}

void WAVFileWriter::close()
{
    // A second call does nothing, which lets the destructor run after an explicit close().
    if (m_fd < 0)
        return;
    ::fdatasync(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

Expected<void, FileError> WAVFileWriter::writeAll(const void* data, size_t bytes, off_t offset)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        // pwrite() may take fewer bytes than asked, so the loop moves on by what was taken. It
        // leaves the file position alone, which lets blocks and header writes alternate by offset.
        const ssize_t n = ::pwrite(m_fd, p, bytes, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return makeUnexpected(FileError::fromErrno(errno, m_path, QStringLiteral("write")));
        }
        p += n;
        bytes -= size_t(n);
        offset += n;
    }
    return {};
}

Expected<quint32, FileError> WAVFileWriter::repairHeader(const QString& path)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC));
    if (!fd)
        return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("open")));
    struct stat info
    { };
    QByteArray found(kHeaderBytes, '\0');
    if (::fstat(fd.get(), &info) != 0 || ::pread(fd.get(), found.data(), kHeaderBytes, 0) != kHeaderBytes)
        return makeUnexpected(FileError { FileError::Kind::Io, path, QStringLiteral("The file is not a WAV file.") });
    // Everything but the two sizes must be what create() writes.
    const QByteArray expected = header(0);
    // Compares bytes 0-3 and 8-39, stepping over the size fields at 4-7 and 40-43.
    if (found.left(4) != expected.left(4) || found.mid(8, 32) != expected.mid(8, 32))
        return makeUnexpected(FileError {
            FileError::Kind::Io, path, QStringLiteral("The file is not a 16 kHz mono WAV file of a recording.") });

    // The full 44-byte read above proves the file is at least that long, so the subtraction cannot
    // wrap. Clearing the lowest bit drops half a sample: a file of 3245 bytes has 3201 after the
    // header, giving 3200 data bytes and 1600 frames.
    const quint32 dataBytes = quint32(std::min<quint64>(quint64(info.st_size) - kHeaderBytes, kMaxDataBytes) & ~1ull);
    const QByteArray repaired = header(dataBytes);
    if (repaired != found) {
        if (::pwrite(fd.get(), repaired.constData(), kHeaderBytes, 0) != kHeaderBytes || ::fdatasync(fd.get()) != 0)
            return makeUnexpected(FileError::fromErrno(errno, path, QStringLiteral("write")));
    }
    return dataBytes / 2;
}

/*
 * Opens an Ogg Opus file through opusfile and decodes it from any frame. open() builds a reader
 * only once the file is open, recognised and seekable, so seek() and the total length can rely on
 * that. A caller then moves with seek() and calls read() until it delivers 0 frames. Failures
 * become text through errorText(), with the file's name in front.
 */
#include "meetingaudio/OpusFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <opus/opusfile.h>

#include <QFile>
#include <QFileInfo>

void OpusFileReader::Closer::operator()(OggOpusFile* file) const
{
    // Also closes the underlying stream, through the callbacks it was opened with.
    op_free(file);
}

// The channel count and length are read through m_file, so m_file must stay declared before them:
// members are initialised in declaration order. op_pcm_total() reports an error as a negative
// number, which becomes a length of 0.
OpusFileReader::OpusFileReader(std::unique_ptr<OggOpusFile, Closer> file, QString path)
    : m_file(std::move(file))
    , m_path(std::move(path))
    , m_channels(op_channel_count(m_file.get(), -1))
    , m_totalFrames(std::max<ogg_int64_t>(op_pcm_total(m_file.get(), -1), 0))
{ }

// A reader that was moved from has no handle left; it may only be destroyed or assigned to.
OpusFileReader::OpusFileReader(OpusFileReader&&) noexcept = default;
OpusFileReader& OpusFileReader::operator=(OpusFileReader&&) noexcept = default;
OpusFileReader::~OpusFileReader() = default;

Expected<OpusFileReader, QString> OpusFileReader::open(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    // The file is opened here rather than by op_open_file(), which reports every failed fopen() as OP_EFAULT:
    // "no such file" or "permission denied" are the reasons a user can act on.
    OpusFileCallbacks callbacks {};
    void* stream = op_fopen(&callbacks, QFile::encodeName(path).constData(), "rb");
    if (!stream) {
        return makeUnexpected(
            QStringLiteral("Cannot open %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    }
    int error = 0;
    // On success the handle owns the stream, and freeing the handle closes it.
    std::unique_ptr<OggOpusFile, Closer> file(op_open_callbacks(stream, &callbacks, nullptr, 0, &error));
    if (!file) {
        // On failure opusfile leaves the stream to its caller.
        callbacks.close(stream);
        return makeUnexpected(QStringLiteral("Cannot open %1: %2").arg(name, errorText(error)));
    }
    // Seeking and the total length both need a seekable stream, so any other is refused here;
    // returning frees the handle.
    if (!op_seekable(file.get()))
        return makeUnexpected(QStringLiteral("Cannot open %1: %2").arg(name, errorText(OP_ENOSEEK)));
    return OpusFileReader(std::move(file), path);
}

Expected<void, QString> OpusFileReader::seek(qint64 frame)
{
    // A target past the end lands on the end, where the next read delivers 0 frames.
    const int result = op_pcm_seek(m_file.get(), std::clamp<qint64>(frame, 0, m_totalFrames));
    if (result < 0)
        return makeUnexpected(failure("seek in", result));
    return {};
}

Expected<int, QString> OpusFileReader::read(float* interleaved, int maxFrames)
{
    // Only a hole repeats the loop; every other result returns.
    for (;;) {
        int link = -1;
        // The buffer size counts single values but the result counts frames: 960 stereo frames
        // need room for 1920 values and come back as 960 at most.
        const int frames = op_read_float(m_file.get(), interleaved, maxFrames * m_channels, &link);
        // A hole (a lost or damaged page) is skipped: the audio on either side still plays.
        if (frames == OP_HOLE)
            continue;
        if (frames < 0)
            return makeUnexpected(failure("decode", frames));
        // A chained file may change its channel count from link to link, while the caller lays out
        // its buffer for the first one. At the end of the file there are no samples to check.
        if (frames > 0 && op_channel_count(m_file.get(), link) != m_channels)
            return makeUnexpected(QStringLiteral("Cannot decode %1: its channel count changes part of the way "
                                                 "through")
                                      .arg(QFileInfo(m_path).fileName()));
        // Can be fewer than maxFrames well before the end; only 0 means the end.
        return frames;
    }
}

QString OpusFileReader::failure(const char* step, int code) const
{
    // The three parts are filled in one pass, so a "%1" in a file name stays as it is. For the
    // step "decode" and OP_EBADPACKET the text ends in "it holds a damaged audio packet".
    return QStringLiteral("Cannot %1 %2: %3").arg(QLatin1String(step), QFileInfo(m_path).fileName(), errorText(code));
}

QString OpusFileReader::errorText(int code)
{
    // Each text follows "Cannot open name: " or the like, hence the small first letter and no full
    // stop.
    switch (code) {
    case OP_FALSE:
        return QStringLiteral("the request did not succeed");
    case OP_EOF:
        return QStringLiteral("the file ended early");
    case OP_HOLE:
        return QStringLiteral("part of the file is missing or damaged");
    case OP_EREAD:
        return QStringLiteral("the file could not be read");
    case OP_EFAULT:
        return QStringLiteral("the decoder ran out of memory or failed inside");
    case OP_EIMPL:
        return QStringLiteral("the file uses an Opus feature this decoder does not support");
    case OP_EINVAL:
        return QStringLiteral("the decoder was asked something invalid");
    case OP_ENOTFORMAT:
        return QStringLiteral("it is not an Ogg Opus file");
    case OP_EBADHEADER:
        return QStringLiteral("its Opus header is damaged");
    case OP_EVERSION:
        return QStringLiteral("it uses an Opus version this decoder does not know");
    case OP_ENOTAUDIO:
        return QStringLiteral("it holds no audio");
    case OP_EBADPACKET:
        return QStringLiteral("it holds a damaged audio packet");
    case OP_EBADLINK:
        return QStringLiteral("its stream links are damaged");
    case OP_ENOSEEK:
        return QStringLiteral("it cannot be searched");
    case OP_EBADTIMESTAMP:
        return QStringLiteral("its time stamps are invalid");
    default:
        return QStringLiteral("opusfile error %1").arg(code);
    }
}

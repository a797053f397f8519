#include "refinement/RecordingCompressor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <opus/opusenc.h>
#include <opus/opusfile.h>
#include <sndfile.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtConcurrent>

#include "base/BackgroundPool.h"
#include "base/FileOps.h"
#include "base/Logging.h"
#include "base/UniqueFd.h"
#include "refinement/RefinementProgress.h"

namespace
{

// Processed in this order; the Opus name replaces ".wav" with ".opus".
constexpr std::array kRecordingNames { "recording.wav", "local.wav", "remote.wav" };
constexpr opus_int32 kBitrate = 32000;
constexpr opus_int32 kComplexity = 5;
// Opus always decodes at 48 kHz.
constexpr int kOpusRate = 48000;
constexpr int kChunkFrames = 4096;

struct SndFileCloser
{
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct EncoderDestroyer
{
    void operator()(OggOpusEnc* encoder) const { ope_encoder_destroy(encoder); }
};
struct CommentsDestroyer
{
    void operator()(OggOpusComments* comments) const { ope_comments_destroy(comments); }
};
struct OpusFileCloser
{
    void operator()(OggOpusFile* file) const { op_free(file); }
};

// The encoder writes through the temporary file we hold open, so the bytes land in the file we created.
int writeToFile(void* userData, const unsigned char* data, opus_int32 length)
{
    auto* file = static_cast<QFile*>(userData);
    return file->write(reinterpret_cast<const char*>(data), length) == length ? 0 : 1;
}
int closeFile(void* userData)
{
    return static_cast<QFile*>(userData)->flush() ? 0 : 1;
}

QString encoderError(const char* step, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromUtf8(ope_strerror(error)));
}

// The number of samples per channel the Opus file decodes to, or an error.
Expected<qint64, QString> decodedLength(const QString& path)
{
    int error = 0;
    std::unique_ptr<OggOpusFile, OpusFileCloser> file(op_open_file(QFile::encodeName(path).constData(), &error));
    if (!file)
        return makeUnexpected(QStringLiteral("the Opus file cannot be read back (error %1)").arg(error));
    std::vector<float> buffer(size_t(5760) * 2 * 8);
    qint64 total = 0;
    for (;;) {
        const int read = op_read_float(file.get(), buffer.data(), int(buffer.size()), nullptr);
        if (read == 0)
            return total;
        if (read < 0)
            return makeUnexpected(QStringLiteral("the Opus file does not decode (error %1)").arg(read));
        total += read;
    }
}

// Encodes `wav` into `output`, which the caller created; returns the WAV's length in frames and its rate.
Expected<std::pair<qint64, int>, QString> encode(const QString& wav, QFile& output)
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, SndFileCloser> source(sf_open(QFile::encodeName(wav).constData(), SFM_READ, &info));
    if (!source)
        return makeUnexpected(QString::fromUtf8(sf_strerror(nullptr)));
    if (info.channels < 1 || info.samplerate < 1)
        return makeUnexpected(QStringLiteral("the file holds no audio"));

    std::unique_ptr<OggOpusComments, CommentsDestroyer> comments(ope_comments_create());
    if (!comments)
        return makeUnexpected(encoderError("comments", OPE_ALLOC_FAIL));
    const OpusEncCallbacks callbacks { &writeToFile, &closeFile };
    int error = OPE_OK;
    // Family 0 carries one or two channels; more need the surround mapping.
    const int family = info.channels <= 2 ? 0 : 1;
    std::unique_ptr<OggOpusEnc, EncoderDestroyer> encoder(ope_encoder_create_callbacks(
        &callbacks, &output, comments.get(), info.samplerate, info.channels, family, &error));
    if (!encoder)
        return makeUnexpected(encoderError("cannot open the encoder", error));
    if (int set = ope_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate)); set != OPE_OK)
        return makeUnexpected(encoderError("cannot set the bitrate", set));
    if (int set = ope_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)); set != OPE_OK)
        return makeUnexpected(encoderError("cannot set the signal type", set));
    // A file, not a call: 120 ms packets and a middle complexity encode about twice as fast as the defaults
    // (20 ms, complexity 10) at this bitrate, with no audible loss on speech. Much of the cost per packet is the
    // codec's processor detection, which runs again for every packet.
    if (int set = ope_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(kComplexity)); set != OPE_OK)
        return makeUnexpected(encoderError("cannot set the complexity", set));
    if (int set = ope_encoder_ctl(encoder.get(), OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_120_MS)); set != OPE_OK)
        return makeUnexpected(encoderError("cannot set the frame duration", set));

    std::vector<float> chunk(size_t(kChunkFrames) * size_t(info.channels));
    qint64 frames = 0;
    for (;;) {
        const sf_count_t read = sf_readf_float(source.get(), chunk.data(), kChunkFrames);
        if (read <= 0)
            break;
        if (int written = ope_encoder_write_float(encoder.get(), chunk.data(), int(read)); written != OPE_OK)
            return makeUnexpected(encoderError("encoding failed", written));
        frames += read;
    }
    if (sf_error(source.get()) != SF_ERR_NO_ERROR)
        return makeUnexpected(QString::fromUtf8(sf_strerror(source.get())));
    // libopusenc 0.2.1 cannot always drain a stream that was given no audio: it may abort the process on an
    // assertion. A recording stopped at once holds none, and stays as it is.
    if (frames == 0)
        return makeUnexpected(QStringLiteral("the recording holds no audio"));
    // Draining writes the last pages and closes the stream: only its result says the file is complete.
    if (int drained = ope_encoder_drain(encoder.get()); drained != OPE_OK)
        return makeUnexpected(encoderError("finishing the Opus stream failed", drained));
    if (output.error() != QFileDevice::NoError || !output.flush())
        return makeUnexpected(output.errorString());
    return std::pair { frames, info.samplerate };
}

// Makes the folder's entries (a new name) durable.
Expected<void, QString> syncFolder(const QString& folder)
{
    const UniqueFd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0)
        return makeUnexpected(FileError::fromErrno(errno, folder, QStringLiteral("write")).message);
    return {};
}

} // namespace

QFuture<void> RecordingCompressor::convertWAVsToOpus(const QString& folder)
{
    RefinementProgress::shared().setState(RefinementProgress::State::compressingAudio());
    return QtConcurrent::run(&backgroundPool(), &RecordingCompressor::compressFolder, folder);
}

bool RecordingCompressor::hasUncompressed(const QString& folder)
{
    const QDir dir(folder);
    return std::any_of(kRecordingNames.cbegin(), kRecordingNames.cend(), [&dir](const char* name) {
        QString opus = QString::fromLatin1(name);
        const QString wav = dir.filePath(opus);
        opus.replace(QStringLiteral(".wav"), QStringLiteral(".opus"));
        return QFileInfo::exists(wav) && !QFileInfo::exists(dir.filePath(opus));
    });
}

void RecordingCompressor::compressFolder(const QString& folder)
{
    const QDir dir(folder);
    for (const char* name : kRecordingNames) {
        const QString sourceName = QString::fromLatin1(name);
        const QString source = dir.filePath(sourceName);
        if (!QFileInfo::exists(source))
            continue;
        QString outputName = sourceName;
        outputName.replace(QStringLiteral(".wav"), QStringLiteral(".opus"));
        if (auto done = compressFile(source, dir.filePath(outputName)); !done) {
            qCCritical(
                lcRefiner, "[OPUS] Failed to convert %s: %s", qUtf8Printable(sourceName), qUtf8Printable(done.error()));
            continue;
        }
        qCInfo(lcRefiner, "[OPUS] Converted %s → %s", qUtf8Printable(sourceName), qUtf8Printable(outputName));
    }
}

Expected<void, QString> RecordingCompressor::compressFile(const QString& wav, const QString& opus)
{
    // Encoded under a temporary name of the same folder, so a failure or a crash never leaves a partial file
    // under the Opus name and never harms one that is there already.
    // Checked first only to spare a pointless encode; the rename below is what guards the older file.
    if (FileOps::entryExists(opus))
        return makeUnexpected(FileError::fromErrno(EEXIST, opus, QStringLiteral("create")).message);
    const QFileInfo target(opus);
    QTemporaryFile output(target.dir().filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".XXXXXX")));
    if (!output.open())
        return makeUnexpected(output.errorString());

    auto encoded = encode(wav, output);
    if (!encoded)
        return makeUnexpected(encoded.error());
    // The WAV is deleted below: the Opus file's bytes, and then its name, must be on the disk before, or a power
    // loss could leave the folder with an empty Opus file and no WAV.
    if (::fsync(output.handle()) != 0)
        return makeUnexpected(FileError::fromErrno(errno, output.fileName(), QStringLiteral("write")).message);
    output.close();

    const auto [frames, rate] = encoded.value();
    auto decoded = decodedLength(output.fileName());
    if (!decoded)
        return makeUnexpected(decoded.error());
    // The end trimming of the last page makes the decoded length exact up to the resampling to 48 kHz.
    const qint64 expected = std::llround(double(frames) * kOpusRate / rate);
    const qint64 tolerance = (kOpusRate + rate - 1) / rate;
    if (std::llabs(decoded.value() - expected) > tolerance) {
        return makeUnexpected(
            QStringLiteral("the Opus file decodes to %1 samples, not %2").arg(decoded.value()).arg(expected));
    }

    if (auto moved = FileOps::renameNoReplace(output.fileName(), opus); !moved)
        return makeUnexpected(moved.error().message);
    output.setAutoRemove(false);
    if (auto synced = syncFolder(target.absolutePath()); !synced) {
        QFile::remove(opus);
        return makeUnexpected(synced.error());
    }

    if (::unlink(QFile::encodeName(wav).constData()) != 0) {
        const FileError error = FileError::fromErrno(errno, wav, QStringLiteral("delete"));
        // Only one copy of the audio is kept: the WAV, which nothing has changed.
        QFile::remove(opus);
        return makeUnexpected(error.message);
    }
    return {};
}
